#pragma once
// Whether a geometry's point test looks at z: a reader can then leave z undecoded for
// the points it only tests. A geometry not listed here is taken to read it.
#include "geometry/box.hpp"
#include "geometry/cylinder.hpp"
#include "geometry/frustum.hpp"
#include "geometry/geometry_union.hpp"
#include "geometry/polygon.hpp"
#include "geometry/traits.hpp"

namespace vantrel::core {

template <ExtractGeometry G>
constexpr bool reads_z(const G& /*geometry*/) noexcept {
    return true;
}

// Without z bounds a box is a vertical prism.
inline bool reads_z(const BoundingBox& box) noexcept { return box.min_z.has_value() || box.max_z.has_value(); }

inline constexpr bool reads_z(const VerticalCylinder& /*cylinder*/) noexcept { return false; }

inline bool reads_z(const Polygon& polygon) noexcept {
    return polygon.min_z().has_value() || polygon.max_z().has_value();
}

inline bool reads_z(const GeometryUnion& geometry_union) noexcept { return geometry_union.reads_z(); }

}  // namespace vantrel::core
