#pragma once
// Any one of the extraction geometries, for callers that hold shapes of several kinds
// side by side (a list of jobs). The pipeline dispatches on it once per job and chunk
// with std::visit, so each kind's per-point test stays inlined.
#include <variant>

#include "geometry/box.hpp"
#include "geometry/cylinder.hpp"
#include "geometry/frustum.hpp"
#include "geometry/geometry_union.hpp"
#include "geometry/polygon.hpp"

namespace vantrel::core {

// GeometryUnion: one job of several shapes (the cylinders of a multipoint feature).
using AnyGeometry = std::variant<BoundingBox, VerticalCylinder, Frustum, Polygon, GeometryUnion>;

}  // namespace vantrel::core
