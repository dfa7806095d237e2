#include "polygon_file.hpp"

#include <cctype>
#include <fstream>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>

#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include "geometry/polygon_text.hpp"
#include "index/reader.hpp"
#include "index/sqlite_handle.hpp"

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

// GDAL's own messages stay off stderr: the command reports every failure itself, in
// one line.
GDALDatasetUniquePtr open_vector(const std::string& path) {
    GDALAllRegister();
    CPLSetErrorHandler(CPLQuietErrorHandler);
    return GDALDatasetUniquePtr(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
}

std::string describe(const OGRSpatialReference& crs) {
    const char* authority = crs.GetAuthorityName(nullptr);
    const char* code = crs.GetAuthorityCode(nullptr);
    if (authority != nullptr && code != nullptr) return std::string(authority) + ":" + code;
    const char* name = crs.GetName();
    return name != nullptr ? std::string(name) : std::string("a CRS without a name");
}

// One text column of the first row `sql` (with `table` bound to ?1) returns, or none.
las::Expected<std::optional<std::string>, std::string> query_text(sqlite3* db, const char* sql,
                                                                  const std::string& table, int column) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) return las::fail(std::string(sqlite3_errmsg(db)));
    core::sqlite::Statement statement(raw);
    sqlite3_bind_text(raw, 1, table.c_str(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
    const int step = sqlite3_step(raw);
    if (step == SQLITE_DONE) return std::optional<std::string>();
    if (step != SQLITE_ROW) return las::fail(std::string(sqlite3_errmsg(db)));
    const unsigned char* text = sqlite3_column_text(raw, column);
    if (text == nullptr) return std::optional<std::string>();
    return std::optional<std::string>(reinterpret_cast<const char*>(text));
}

// The CRS of the index's feature layer, the one extractions read (the core's choice of
// table); null when its srs_id is one of the GeoPackage's undefined systems, 0 and -1.
las::Expected<std::unique_ptr<OGRSpatialReference>, std::string> index_crs(const std::string& index_path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(index_path, error)) return las::fail("no such tile index: " + index_path);
    auto reader = core::TileIndexReader::open(index_path);
    if (!reader) return las::fail(reader.error().to_string());
    auto tables = reader->list_tables();
    if (!tables) return las::fail(tables.error().to_string());
    if (tables->empty()) return las::fail("the tile index \"" + index_path + "\" has no feature table");

    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(index_path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    core::sqlite::Connection db(raw);
    if (opened != SQLITE_OK) return las::fail("cannot read the tile index: " + std::string(sqlite3_errmsg(raw)));
    const std::string where = "cannot read the CRS of the tile index \"" + index_path + "\": ";
    auto srs_id = query_text(raw, "SELECT srs_id FROM gpkg_geometry_columns WHERE table_name = ?1", tables->front(), 0);
    if (!srs_id) return las::fail(where + srs_id.error());
    if (!*srs_id || **srs_id == "0" || **srs_id == "-1") return std::unique_ptr<OGRSpatialReference>();
    auto definition = query_text(raw,
                                 "SELECT definition FROM gpkg_spatial_ref_sys WHERE srs_id = "
                                 "(SELECT srs_id FROM gpkg_geometry_columns WHERE table_name = ?1)",
                                 tables->front(), 0);
    if (!definition) return las::fail(where + definition.error());
    if (!*definition) return las::fail(where + "srs_id " + **srs_id + " is not in gpkg_spatial_ref_sys");
    auto crs = std::make_unique<OGRSpatialReference>();
    if (crs->SetFromUserInput(definition->value().c_str()) != OGRERR_NONE) {
        return las::fail(where + "GDAL cannot read the definition of srs_id " + **srs_id);
    }
    return crs;
}

las::Expected<void, std::string> append_feature(const OGRGeometry& geometry, std::vector<core::PolygonPart>& parts) {
    std::vector<unsigned char> wkb(geometry.WkbSize());
    if (geometry.exportToWkb(wkbNDR, wkb.data(), wkbVariantIso) != OGRERR_NONE) {
        return las::fail(std::string("cannot export the geometry"));
    }
    auto read = core::parse_polygon_wkb(wkb);
    if (!read) return las::fail(std::move(read).error());
    for (core::PolygonPart& part : *read) parts.push_back(std::move(part));
    return {};
}

using Transform = std::unique_ptr<OGRCoordinateTransformation, decltype(&OCTDestroyCoordinateTransformation)>;

// Every polygon feature of `layer`, each transformed by `transform` when there is one.
las::Expected<std::vector<core::PolygonPart>, std::string> read_layer(const std::string& path, OGRLayer& layer,
                                                                      OGRCoordinateTransformation* transform) {
    std::vector<core::PolygonPart> parts;
    for (const OGRFeatureUniquePtr& feature : layer) {
        const OGRGeometry* geometry = feature->GetGeometryRef();
        if (geometry == nullptr) continue;
        const std::string where = "\"" + path + "\" feature " + std::to_string(feature->GetFID()) + ": ";
        const OGRwkbGeometryType type = wkbFlatten(geometry->getGeometryType());
        if (type != wkbPolygon && type != wkbMultiPolygon) {
            return las::fail(where + "a " + OGRGeometryTypeToName(type) + " is not a polygon");
        }
        std::unique_ptr<OGRGeometry> moved(geometry->clone());
        if (transform != nullptr && moved->transform(transform) != OGRERR_NONE) {
            return las::fail(where + "cannot be reprojected");
        }
        if (auto ok = append_feature(*moved, parts); !ok) return las::fail(where + ok.error());
    }
    if (parts.empty()) return las::fail("\"" + path + "\" holds no polygon");
    return parts;
}

}  // namespace

las::Expected<std::vector<core::PolygonPart>, std::string> read_polygon_file(const std::string& path) {
    if (has_wkt_extension(path)) return read_wkt_file(path);
    GDALDatasetUniquePtr dataset = open_vector(path);
    if (!dataset) return las::fail("cannot open polygon file \"" + path + "\" as a vector data set");
    if (dataset->GetLayerCount() == 0) return las::fail("\"" + path + "\" has no layer");
    return read_layer(path, *dataset->GetLayer(0), nullptr);
}

las::Expected<std::vector<core::PolygonPart>, std::string> read_shapes(const std::string& path,
                                                                       const std::optional<std::string>& layer_name,
                                                                       const std::string& index_path) {
    GDALDatasetUniquePtr dataset = open_vector(path);
    if (!dataset) return las::fail("cannot open shapes file \"" + path + "\" as a vector data set");
    OGRLayer* layer = layer_name ? dataset->GetLayerByName(layer_name->c_str())
                                 : (dataset->GetLayerCount() > 0 ? dataset->GetLayer(0) : nullptr);
    if (layer == nullptr) {
        return las::fail("\"" + path + "\" has no layer" + (layer_name ? " named \"" + *layer_name + "\"" : ""));
    }
    auto target = index_crs(index_path);
    if (!target) return las::fail(std::move(target).error());
    const OGRSpatialReference* source = layer->GetSpatialRef();
    if (source == nullptr && *target == nullptr) return read_layer(path, *layer, nullptr);
    if (source == nullptr) {
        return las::fail("the shapes in \"" + path + "\" have no CRS, but the tile index's layer is in " +
                         describe(**target) + ": give the shapes a CRS");
    }
    if (*target == nullptr) {
        return las::fail("the shapes in \"" + path + "\" are in " + describe(*source) +
                         ", but the tile index's layer has no CRS to reproject them into");
    }
    OGRSpatialReference from(*source);
    from.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    (*target)->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    if (from.IsSame(target->get())) return read_layer(path, *layer, nullptr);
    Transform transform(OGRCreateCoordinateTransformation(&from, target->get()), OCTDestroyCoordinateTransformation);
    if (!transform) {
        return las::fail("cannot reproject the shapes from " + describe(from) + " into " + describe(**target));
    }
    return read_layer(path, *layer, transform.get());
}

}  // namespace vantrel::cli
