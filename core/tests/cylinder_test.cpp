/*
 * Tests VerticalCylinder, which is built from an axis x, an axis y and a radius. Its containment
 * check uses only the horizontal distance from the axis, with the boundary included and z ignored
 * even when NaN. Its rectangle check is measured against the circle itself rather than the
 * circle's bounding square. A NaN in x, y, the radius or any rectangle bound yields false.
 */
#include "geometry/cylinder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vantrel::core {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(VerticalCylinder, ContainsByHorizontalDistanceOnly) {
    struct Case {
        const char* name;
        VerticalCylinder cylinder;
        double x, y, z;
        bool inside;
    };
    const VerticalCylinder five{0, 0, 5};
    // (3, 4) lies exactly 5 from the axis, since 9 + 16 = 25, so it tests the inclusive boundary.
    // (101.5, -201) is 1.5 and 1 from the axis at (100, -200), and 2.25 + 1 = 3.25 is no more than
    // 4, so it is inside radius 2. (1, 1) is measured from that axis, not from the origin, so it
    // is outside.
    const Case cases[] = {
        {"on the boundary", five, 3, 4, 0, true},
        {"on the boundary, high", five, 3, 4, 1e9, true},
        {"on the boundary, low", five, 3, 4, -1e9, true},
        {"just outside", five, 3, 4.000001, 0, false},
        {"axis", five, 0, 0, 0, true},
        {"NaN z judged by x and y", five, 1, 1, kNaN, true},
        {"NaN z does not rescue a far point", five, 10, 0, kNaN, false},
        {"NaN x", five, kNaN, 0, 0, false},
        {"NaN y", five, 0, kNaN, 0, false},
        {"off-centre axis", {100, -200, 2}, 101.5, -201, 0, true},
        {"off-centre, measured from the axis", {100, -200, 2}, 1, 1, 0, false},
        {"NaN radius holds nothing", {0, 0, kNaN}, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.cylinder.contains_xyz(c.x, c.y, c.z), c.inside) << c.name;
    }
}

TEST(VerticalCylinder, MeetsRectanglesExactly) {
    struct Case {
        const char* name;
        VerticalCylinder cylinder;
        Rect rect;
        bool meets;
    };
    const VerticalCylinder unit{0, 0, 1};
    // denorm_min is the smallest positive double, so these cylinders are nearly a point yet still
    // meet a rectangle that holds or touches their axis.
    const double tiny = std::numeric_limits<double>::denorm_min();
    // (0.8, 0.8) gives 0.64 + 0.64 = 1.28 > 1, so it lies outside the unit circle though inside
    // its bounding square. (0.5, 0.5) gives 0.5 and is inside. For axis (10, 10) with radius 3,
    // the nearest point of a rectangle topping out at y = 7 is exactly 3 away and meets the
    // circle. Topping out at 6.9 leaves it 3.1 away, so it does not meet.
    const Case cases[] = {
        {"corner of the bounding square, outside the circle", unit, {0.8, 0.8, 2, 2}, false},
        {"corner inside the circle", unit, {0.5, 0.5, 2, 2}, true},
        {"touching at (1, 0)", unit, {1, -3, 4, 3}, true},
        {"just clear of (1, 0)", unit, {std::nextafter(1.0, 2.0), -3, 4, 3}, false},
        {"axis inside, smallest radius", {0, 0, tiny}, {-1, -1, 1, 1}, true},
        {"axis on an edge", {0, 0, tiny}, {0, -1, 1, 1}, true},
        {"rectangle encloses the circle", unit, {-10, -10, 10, 10}, true},
        {"rectangle inside the circle", unit, {-0.1, -0.1, 0.1, 0.1}, true},
        {"far away", unit, {5, 5, 6, 6}, false},
        {"below the axis", {10, 10, 3}, {9, 4, 11, 7}, true},
        {"below the axis, out of reach", {10, 10, 3}, {9, 4, 11, 6.9}, false},
        {"NaN radius", {0, 0, kNaN}, {-1, -1, 1, 1}, false},
        {"NaN min_x", unit, {kNaN, -1, 1, 1}, false},
        {"NaN min_y", unit, {-1, kNaN, 1, 1}, false},
        {"NaN max_x", unit, {-1, -1, kNaN, 1}, false},
        {"NaN max_y", unit, {-1, -1, 1, kNaN}, false},
        {"infinite rectangle", unit, {-kInf, -kInf, kInf, kInf}, true},
    };
    // The failure message carries the case name.
    for (const Case& c : cases) {
        EXPECT_EQ(c.cylinder.intersects_rect(c.rect), c.meets) << c.name;
    }
}

}  // namespace
}  // namespace vantrel::core
