#pragma once
// The orientation of three points in the plane, with an exact sign: is c left of,
// right of, or on the directed line a→b? A floating-point estimate settles almost
// every call; only when it lies within its proven rounding bound of zero is the
// determinant summed exactly (error-free products and sums), so points on an edge or
// a vertex are never judged by rounding.
//
// Exact whenever no product of two coordinates overflows or falls below the normal
// range (every coordinate zero or of magnitude between about 1e-150 and 1e150); the
// polygon refuses vertices beyond 1e90 and tests only points inside its bounds.
#include <cmath>

namespace vantrel::core {

namespace orientation_detail {

// The determinant's sign from exact arithmetic; called only when the estimate is too
// close to zero to decide.
int exact_orientation(double ax, double ay, double bx, double by, double cx, double cy) noexcept;

// The relative error bound of the estimate below, (3 + 16u)u with u = 2^-53, as
// published for this very expression.
inline constexpr double kEstimateErrorBound = (3.0 + 16.0 * 0x1p-53) * 0x1p-53;

}  // namespace orientation_detail

// +1 when c lies to the left of a→b (a, b, c counterclockwise), -1 to its right, 0 on
// the line through a and b.
inline int orientation(double ax, double ay, double bx, double by, double cx, double cy) noexcept {
    const double left = (ax - cx) * (by - cy);
    const double right = (ay - cy) * (bx - cx);
    const double estimate = left - right;
    const double bound = orientation_detail::kEstimateErrorBound * (std::fabs(left) + std::fabs(right));
    if (estimate > bound) return 1;
    if (-estimate > bound) return -1;
    return orientation_detail::exact_orientation(ax, ay, bx, by, cx, cy);
}

}  // namespace vantrel::core
