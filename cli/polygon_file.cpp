#include "polygon_file.hpp"

#include <fstream>
#include <sstream>

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include "geometry/polygon_text.hpp"

namespace vantrel::cli {

namespace {

bool has_wkt_extension(const std::string& path) {
    const auto dot = path.rfind('.');
    if (dot == std::string::npos) return false;
    std::string extension = path.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == "wkt";
}

las::Expected<std::vector<core::PolygonPart>, std::string> read_wkt_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return las::fail("cannot open polygon file \"" + path + "\"");
    std::ostringstream text;
    text << file.rdbuf();
    auto parts = core::parse_polygon_wkt(text.str());
    if (!parts) return las::fail("\"" + path + "\": " + parts.error());
    return parts;
}

// The feature's geometry into `parts` by way of WKB; false when it is no polygon.
las::Expected<void, std::string> append_feature(const OGRGeometry& geometry, std::vector<core::PolygonPart>& parts) {
    std::vector<unsigned char> wkb(geometry.WkbSize());
    if (geometry.exportToWkb(wkbNDR, wkb.data(), wkbVariantIso) != OGRERR_NONE) {
        return las::fail(std::string("cannot export a feature's geometry"));
    }
    auto read = core::parse_polygon_wkb(wkb);
    if (!read) return las::fail(std::move(read).error());
    for (core::PolygonPart& part : *read) parts.push_back(std::move(part));
    return {};
}

las::Expected<std::vector<core::PolygonPart>, std::string> read_vector_file(const std::string& path) {
    GDALAllRegister();
    GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
    if (!dataset) return las::fail("cannot open polygon file \"" + path + "\" as a vector data set");
    if (dataset->GetLayerCount() == 0) return las::fail("\"" + path + "\" has no layer");
    OGRLayer* layer = dataset->GetLayer(0);
    std::vector<core::PolygonPart> parts;
    for (const OGRFeatureUniquePtr& feature : *layer) {
        const OGRGeometry* geometry = feature->GetGeometryRef();
        if (geometry == nullptr) continue;
        if (auto ok = append_feature(*geometry, parts); !ok) {
            return las::fail("\"" + path + "\" feature " + std::to_string(feature->GetFID()) + ": " + ok.error());
        }
    }
    if (parts.empty()) return las::fail("\"" + path + "\" holds no polygon");
    return parts;
}

}  // namespace

las::Expected<std::vector<core::PolygonPart>, std::string> read_polygon_file(const std::string& path) {
    if (has_wkt_extension(path)) return read_wkt_file(path);
    return read_vector_file(path);
}

}  // namespace vantrel::cli
