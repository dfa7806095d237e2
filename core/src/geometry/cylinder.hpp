#pragma once
// A vertical cylinder of infinite height: every point within `radius` of the axis
// horizontally, whatever its z.
#include <algorithm>

#include "geometry/traits.hpp"

namespace vantrel::core {

struct VerticalCylinder {
    double center_x = 0.0;
    double center_y = 0.0;
    double radius = 0.0;

    // Squared distances, evaluated in this order, decide the boundary; no square root.
    bool contains_xyz(double x, double y, double /*z*/) const noexcept {
        double dx = x - center_x;
        double dy = y - center_y;
        return radius * radius >= dx * dx + dy * dy;
    }

    // Exact circle against rectangle through the rectangle's point nearest the axis.
    // A rectangle with a NaN bound meets no cylinder.
    bool intersects_rect(const Rect& rect) const noexcept {
        if (rect.min_x != rect.min_x || rect.max_x != rect.max_x || rect.min_y != rect.min_y ||
            rect.max_y != rect.max_y) {
            return false;
        }
        double nx = std::min(rect.max_x, std::max(rect.min_x, center_x));
        double ny = std::min(rect.max_y, std::max(rect.min_y, center_y));
        double dx = nx - center_x;
        double dy = ny - center_y;
        return radius * radius >= dx * dx + dy * dy;
    }
};

static_assert(ExtractGeometry<VerticalCylinder>);

}  // namespace vantrel::core
