#pragma once
// The features of one layer of a vector file GDAL/OGR reads, as the engine takes them:
// polygons as parts, points as plane points, with the attribute values --each names.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "geometry/polygon.hpp"
#include "las/expected.hpp"

namespace vantrel::cli {

struct ShapeFeature {
    std::int64_t fid = 0;
    // A polygon or multipolygon feature has parts, a point or multipoint feature points.
    std::vector<core::PolygonPart> parts;
    std::vector<core::PlanePoint> points;
    // Aligned with the attribute names asked for; "fid" is the feature id.
    std::vector<std::string> values;
};

struct ShapeRequest {
    std::string path;
    std::optional<std::string> layer;  // by name; the first layer when none
    // Reproject into the CRS of this tile index's feature layer (see read_shape_features).
    std::optional<std::string> index_path;
    std::vector<std::string> attributes;
};

// The features of the requested layer, in the layer's order; features without a
// geometry are left out. With `index_path`: when both the layer and the tile index's
// feature layer have a CRS, coordinates are reprojected from the one into the other
// (traditional x = easting or longitude order on both sides); when only one has a CRS
// the read fails naming it; when neither has, coordinates are taken as they are.
// Fails on an attribute the layer lacks (naming those it has), a null value of an
// asked attribute, and a feature that is neither a polygon, a point nor a multi of one.
las::Expected<std::vector<ShapeFeature>, std::string> read_shape_features(const ShapeRequest& request);

}  // namespace vantrel::cli
