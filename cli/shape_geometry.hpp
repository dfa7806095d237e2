#pragma once
// Shapes read from a vector file as the engine's geometries: polygons as they are, and
// points as vertical cylinders of the --radius given.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "geometry/cylinder.hpp"
#include "geometry/geometry_union.hpp"
#include "geometry/polygon.hpp"
#include "las/expected.hpp"
#include "shape_layer.hpp"

namespace vantrel::cli {

// One shape: a polygon feature is a Polygon, a point a cylinder, a multipoint the
// union of its cylinders.
using ShapeGeometry = std::variant<core::Polygon, core::VerticalCylinder, core::GeometryUnion>;

// The geometry of one feature read from `path`. A point without `radius` fails, naming
// the feature.
las::Expected<ShapeGeometry, std::string> shape_geometry(const ShapeFeature& feature, std::optional<double> radius,
                                                         const std::string& path);

// Every feature at once: one Polygon holding all the polygon parts when there is no
// point, otherwise the union of that polygon and the points' cylinders.
las::Expected<ShapeGeometry, std::string> union_of_shapes(std::vector<ShapeFeature> features,
                                                          std::optional<double> radius, const std::string& path);

}  // namespace vantrel::cli
