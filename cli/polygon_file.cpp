#include "polygon_file.hpp"

#include <cctype>
#include <fstream>
#include <filesystem>
#include <optional>
#include <utility>
#include <sstream>

#include "geometry/polygon_text.hpp"
#include "shape_layer.hpp"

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

}  // namespace

las::Expected<std::vector<core::PolygonPart>, std::string> read_polygon_file(const std::string& path) {
    if (has_wkt_extension(path)) return read_wkt_file(path);
    auto features = read_shape_features({path, std::nullopt, std::nullopt, {}});
    if (!features) return las::fail(std::move(features).error());
    std::vector<core::PolygonPart> parts;
    for (ShapeFeature& feature : *features) {
        if (!feature.points.empty()) {
            return las::fail("\"" + path + "\" feature " + std::to_string(feature.fid) +
                             ": a point is not a polygon (--shapes with --radius takes points)");
        }
        for (core::PolygonPart& part : feature.parts) parts.push_back(std::move(part));
    }
    return parts;
}

}  // namespace vantrel::cli
