// BoundingBox: inclusive faces, half-open z slabs, NaN handling, and rectangle
// contact down to one unit in the last place.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "geometry/box.hpp"

namespace vantrel::core {
namespace {

// A quiet NaN compares false with every number, so each case that uses it shows which comparison a
// bound applies.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// below() and above() return the neighbouring double one unit in the last place away, which is
// used to step just off a face.
double below(double v) { return std::nextafter(v, -kInf); }
double above(double v) { return std::nextafter(v, kInf); }

// The BoundingBox initialiser order is min_x, max_x, min_y, max_y, then the lower and upper z
// limits; a nullopt z limit leaves that side unbounded.
const BoundingBox kBox2d{10, 20, 30, 40, std::nullopt, std::nullopt};
const BoundingBox kBox3d{10, 20, 30, 40, 5.0, 6.0};
// kFloor has only a lower z limit and kCeiling only an upper one, so each checks one z comparison
// on its own.
const BoundingBox kFloor{10, 20, 30, 40, 10.0, std::nullopt};
const BoundingBox kCeiling{10, 20, 30, 40, std::nullopt, 10.0};

// The faces at 10, 20, 30, 40, 5 and 6 all count as inside, while the next double beyond any face
// is outside. Since "3D box, NaN z passes both limits" expects true but NaN x or y expects false,
// the z limits may reject only on a comparison that holds, and x and y must require theirs to
// hold.
TEST(BoundingBox, ContainsXyz) {
    struct Case {
        const char* name;
        // Each case holds a reference to one of the namespace-level boxes, which outlive the
        // vector.
        const BoundingBox& box;
        double x, y, z;
        bool inside;
    };
    const std::vector<Case> cases = {
        {"min_x face", kBox3d, 10, 35, 5.5, true},
        {"max_x face", kBox3d, 20, 35, 5.5, true},
        {"min_y face", kBox3d, 15, 30, 5.5, true},
        {"max_y face", kBox3d, 15, 40, 5.5, true},
        {"min_z face", kBox3d, 15, 35, 5, true},
        {"max_z face", kBox3d, 15, 35, 6, true},
        {"corner", kBox3d, 20, 40, 6, true},
        {"just below min_x", kBox3d, below(10), 35, 5.5, false},
        {"just above max_x", kBox3d, above(20), 35, 5.5, false},
        {"just below min_y", kBox3d, 15, below(30), 5.5, false},
        {"just above max_y", kBox3d, 15, above(40), 5.5, false},
        {"just below min_z", kBox3d, 15, 35, below(5), false},
        {"just above max_z", kBox3d, 15, 35, above(6), false},
        {"2D box, huge z", kBox2d, 15, 35, 1e300, true},
        {"2D box, negative z", kBox2d, 15, 35, -1e300, true},
        {"2D box, infinite z", kBox2d, 15, 35, -kInf, true},
        {"2D box, NaN z", kBox2d, 15, 35, kNaN, true},
        {"3D box, NaN z passes both limits", kBox3d, 15, 35, kNaN, true},
        {"NaN x", kBox2d, kNaN, 35, 0, false},
        {"NaN y", kBox2d, 15, kNaN, 0, false},
        {"NaN x, 3D", kBox3d, kNaN, 35, 5.5, false},
        {"floor: on it", kFloor, 15, 35, 10, true},
        {"floor: far above", kFloor, 15, 35, 1e9, true},
        {"floor: below", kFloor, 15, 35, 9.999, false},
        {"ceiling: far below", kCeiling, 15, 35, -1e9, true},
        {"ceiling: on it", kCeiling, 15, 35, 10, true},
        {"ceiling: above", kCeiling, 15, 35, 10.001, false},
    };
    // The case name is streamed into the failure message, so a failing row names itself.
    for (const auto& c : cases) {
        EXPECT_EQ(c.box.contains_xyz(c.x, c.y, c.z), c.inside) << c.name;
    }
}

// The rectangle's edges are closed: sharing an edge, touching a corner, or a zero-size rectangle
// on a face all meet the box. A gap of one ulp does not meet it.
TEST(BoundingBox, IntersectsRect) {
    struct Case {
        const char* name;
        // Rect lists both minimums before both maximums, unlike BoundingBox, which lists x's pair
        // before y's.
        Rect rect;  // min_x, min_y, max_x, max_y
        bool meets;
    };
    const std::vector<Case> cases = {
        {"overlapping", {15, 35, 25, 45}, true},
        {"inside", {12, 32, 18, 38}, true},
        {"enclosing", {0, 0, 100, 100}, true},
        {"shares left edge", {0, 30, 10, 40}, true},
        {"shares right edge", {20, 30, 25, 40}, true},
        {"shares bottom edge", {10, 25, 20, 30}, true},
        {"shares top edge", {10, 40, 20, 45}, true},
        {"touches a corner", {20, 40, 25, 45}, true},
        {"degenerate point on a face", {10, 35, 10, 35}, true},
        {"one ulp short on the left", {0, 30, below(10), 40}, false},
        {"one ulp short on the right", {above(20), 30, 25, 40}, false},
        {"one ulp short below", {10, 25, 20, below(30)}, false},
        {"one ulp short above", {10, above(40), 20, 45}, false},
        {"far away", {100, 100, 200, 200}, false},
        {"x overlaps, y apart", {12, 50, 18, 60}, false},
        {"NaN min_x", {kNaN, 0, 100, 100}, false},
        {"NaN min_y", {0, kNaN, 100, 100}, false},
        {"NaN max_x", {0, 0, kNaN, 100}, false},
        {"NaN max_y", {0, 0, 100, kNaN}, false},
        {"all NaN", {kNaN, kNaN, kNaN, kNaN}, false},
        {"infinite", {-kInf, -kInf, kInf, kInf}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kBox2d.intersects_rect(c.rect), c.meets) << c.name;
        // z plays no part: a 3D box, or one whose z range lies above everything, selects alike.
        EXPECT_EQ(kBox3d.intersects_rect(c.rect), c.meets) << c.name << " (3D)";
        // The z range from 1e6 to 2e6 sits above every case's concern, and the expectations must
        // still match the 2D results.
        const BoundingBox high{10, 20, 30, 40, 1e6, 2e6};
        EXPECT_EQ(high.intersects_rect(c.rect), c.meets) << c.name << " (high 3D)";
    }
}

// A NaN in any one of the four horizontal bounds makes the box meet no rectangle and contain no
// point.
TEST(BoundingBox, NaNInTheBoxMeetsAndContainsNothing) {
    for (int field = 0; field < 4; ++field) {
        BoundingBox box = kBox2d;
        // The pointer array follows BoundingBox's own member order, so index 0..3 picks min_x,
        // max_x, min_y, max_y in turn.
        double* fields[] = {&box.min_x, &box.max_x, &box.min_y, &box.max_y};
        *fields[field] = kNaN;
        // The field index is added to every failure message in this iteration.
        SCOPED_TRACE(field);
        EXPECT_FALSE(box.intersects_rect({0, 0, 100, 100}));
        EXPECT_FALSE(box.contains_xyz(15, 35, 0));
    }
}

}  // namespace
}  // namespace vantrel::core
