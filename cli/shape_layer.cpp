#include "shape_layer.hpp"

#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include "geometry/polygon_text.hpp"
#include "index/reader.hpp"
#include "index/sqlite_handle.hpp"

namespace vantrel::cli {

namespace {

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

using Transform = std::unique_ptr<OGRCoordinateTransformation, decltype(&OCTDestroyCoordinateTransformation)>;

// The transformation from the layer's CRS into the index's; null when coordinates are
// taken as they are.
las::Expected<Transform, std::string> transform_into_index(const std::string& path, OGRLayer& layer,
                                                           const std::string& index_path) {
    Transform none(nullptr, OCTDestroyCoordinateTransformation);
    auto target = index_crs(index_path);
    if (!target) return las::fail(std::move(target).error());
    const OGRSpatialReference* source = layer.GetSpatialRef();
    if (source == nullptr && *target == nullptr) return none;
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
    if (from.IsSame(target->get())) return none;
    Transform transform(OGRCreateCoordinateTransformation(&from, target->get()), OCTDestroyCoordinateTransformation);
    if (!transform) {
        return las::fail("cannot reproject the shapes from " + describe(from) + " into " + describe(**target));
    }
    return transform;
}

// The field index of each asked attribute; -1 for the feature id.
las::Expected<std::vector<int>, std::string> attribute_fields(const std::string& path, OGRLayer& layer,
                                                              const std::vector<std::string>& attributes) {
    OGRFeatureDefn* definition = layer.GetLayerDefn();
    std::vector<int> fields;
    for (const std::string& name : attributes) {
        if (name == "fid") {
            fields.push_back(-1);
            continue;
        }
        const int field = definition->GetFieldIndex(name.c_str());
        if (field < 0) {
            std::string known = "fid";
            for (int i = 0; i < definition->GetFieldCount(); ++i) {
                known += std::string(", ") + definition->GetFieldDefn(i)->GetNameRef();
            }
            return las::fail("the layer \"" + std::string(layer.GetName()) + "\" of \"" + path +
                             "\" has no attribute \"" + name + "\" (it has " + known + ")");
        }
        fields.push_back(field);
    }
    return fields;
}

las::Expected<void, std::string> append_polygon(const OGRGeometry& geometry, ShapeFeature& feature) {
    std::vector<unsigned char> wkb(geometry.WkbSize());
    if (geometry.exportToWkb(wkbNDR, wkb.data(), wkbVariantIso) != OGRERR_NONE) {
        return las::fail(std::string("cannot export the geometry"));
    }
    auto read = core::parse_polygon_wkb(wkb);
    if (!read) return las::fail(std::move(read).error());
    for (core::PolygonPart& part : *read) feature.parts.push_back(std::move(part));
    return {};
}

las::Expected<void, std::string> append_point(const OGRPoint& point, ShapeFeature& feature) {
    if (point.IsEmpty()) return las::fail(std::string("an empty point"));
    feature.points.push_back({point.getX(), point.getY()});
    return {};
}

las::Expected<void, std::string> append_geometry(const OGRGeometry& geometry, ShapeFeature& feature) {
    const OGRwkbGeometryType type = wkbFlatten(geometry.getGeometryType());
    if (type == wkbPolygon || type == wkbMultiPolygon) return append_polygon(geometry, feature);
    if (type == wkbPoint) return append_point(*geometry.toPoint(), feature);
    if (type == wkbMultiPoint) {
        const OGRMultiPoint& points = *geometry.toMultiPoint();
        if (points.IsEmpty()) return las::fail(std::string("an empty multipoint"));
        for (const OGRPoint* point : points) {
            if (auto ok = append_point(*point, feature); !ok) return ok;
        }
        return {};
    }
    return las::fail("a " + std::string(OGRGeometryTypeToName(type)) + " is neither a polygon nor a point");
}

}  // namespace

las::Expected<std::vector<ShapeFeature>, std::string> read_shape_features(const ShapeRequest& request) {
    const std::string& path = request.path;
    GDALDatasetUniquePtr dataset = open_vector(path);
    if (!dataset) return las::fail("cannot open shapes file \"" + path + "\" as a vector data set");
    OGRLayer* layer = request.layer ? dataset->GetLayerByName(request.layer->c_str())
                                    : (dataset->GetLayerCount() > 0 ? dataset->GetLayer(0) : nullptr);
    if (layer == nullptr) {
        return las::fail("\"" + path + "\" has no layer" + (request.layer ? " named \"" + *request.layer + "\"" : ""));
    }
    auto fields = attribute_fields(path, *layer, request.attributes);
    if (!fields) return las::fail(std::move(fields).error());
    Transform transform(nullptr, OCTDestroyCoordinateTransformation);
    if (request.index_path) {
        auto made = transform_into_index(path, *layer, *request.index_path);
        if (!made) return las::fail(std::move(made).error());
        transform = std::move(*made);
    }

    std::vector<ShapeFeature> features;
    for (const OGRFeatureUniquePtr& feature : *layer) {
        const OGRGeometry* geometry = feature->GetGeometryRef();
        if (geometry == nullptr) continue;
        ShapeFeature read;
        read.fid = feature->GetFID();
        const std::string where = "\"" + path + "\" feature " + std::to_string(read.fid) + ": ";
        std::unique_ptr<OGRGeometry> moved(geometry->clone());
        if (transform && moved->transform(transform.get()) != OGRERR_NONE) {
            return las::fail(where + "cannot be reprojected");
        }
        if (auto ok = append_geometry(*moved, read); !ok) return las::fail(where + ok.error());
        for (std::size_t n = 0; n < fields->size(); ++n) {
            const int field = (*fields)[n];
            if (field < 0) {
                read.values.push_back(std::to_string(read.fid));
            } else if (!feature->IsFieldSetAndNotNull(field)) {
                return las::fail(where + "has no value for " + request.attributes[n]);
            } else {
                read.values.emplace_back(feature->GetFieldAsString(field));
            }
        }
        features.push_back(std::move(read));
    }
    if (features.empty()) return las::fail("\"" + path + "\" holds no shape");
    return features;
}

}  // namespace vantrel::cli
