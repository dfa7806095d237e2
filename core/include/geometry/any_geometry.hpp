#pragma once
// Any one of the extraction geometries, for callers that hold shapes of several kinds
// side by side (a list of jobs). The pipeline dispatches on it once per job and chunk
// with std::visit, so each kind's per-point test stays inlined.
#include <variant>

#include "geometry/box.hpp"
#include "geometry/cylinder.hpp"
#include "geometry/frustum.hpp"
#include "geometry/polygon.hpp"

namespace vantrel::core {

using AnyGeometry = std::variant<BoundingBox, VerticalCylinder, Frustum, Polygon>;

}  // namespace vantrel::core
