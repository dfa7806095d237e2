/*
 * Tests Frustum. create() takes an origin, two bearings in degrees clockwise from north, two
 * elevations in degrees, and near and far distances. It stores the bearings as a folded radian
 * range with a flag for crossing north, and the elevations in ascending order. It refuses only bad
 * distances, each with a message. contains_xyz judges a point by its bearing, elevation and
 * distance from the origin. intersects_rect tests a rectangle against the horizontal envelope from
 * compute_bounding_box, and a randomised test checks that the envelope encloses every contained
 * point.
 */
#include "geometry/frustum.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace vantrel::core {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// kDeg is pi divided by 180, used to turn degrees into radians.
constexpr double kTwoPi = 6.283185307179586;
constexpr double kDeg = 0.017453292519943295;

struct Angles {
    double phi1, theta1, phi2, theta2;
    double min_distance = 0.0;
    double max_distance = 100.0;
};

// make places the frustum at the origin. If creation fails it reports the message and returns a
// default Frustum, so the case fails without stopping the test.
Frustum make(const Angles& a) {
    auto created = Frustum::create(0.0, 0.0, 0.0, a.phi1, a.theta1, a.phi2, a.theta2, a.min_distance, a.max_distance);
    EXPECT_TRUE(created.has_value()) << (created ? "" : created.error());
    return created ? *created : Frustum{};
}

// A point on the horizontal at `bearing` degrees clockwise from north.
struct Point {
    double x, y, z;
};
// x = d sin b and y = d cos b, so bearing 0 points along +y (north) and bearing 90 along +x
// (east).
Point at_bearing(double bearing_degrees, double distance, double z = 0.0) {
    double a = bearing_degrees * kDeg;
    return {distance * std::sin(a), distance * std::cos(a), z};
}

// Each bearing is folded into [0, 2pi), with 2pi added to negative ones. The pair is ordered so
// that the arc from start to end is the shorter one, wrapping across north when needed; for
// example, 0 and 270 become 270..0. An exact half turn takes the non-wrapping side. Raw values
// within a tenth of a degree of each other, or of a whole turn apart (10 and 369.95), give the
// full range 0..2pi.
TEST(FrustumCreate, NormalisesTheAzimuthRange) {
    struct Case {
        const char* name;
        double phi1, phi2;
        double start, end;
        bool wraps;
    };
    const Case cases[] = {
        {"direct arc", 0, 90, 0.0, 90 * kDeg, false},
        {"given backwards", 90, 0, 0.0, 90 * kDeg, false},
        {"across north", 350, 10, std::fmod(350 * kDeg, kTwoPi), 10 * kDeg, true},
        {"across north, backwards", 10, 350, std::fmod(350 * kDeg, kTwoPi), 10 * kDeg, true},
        {"0 and 270 is the short quarter", 0, 270, 270 * kDeg, 0.0, true},
        {"negative bearing folds", -90, 0, -90 * kDeg + kTwoPi, 0.0, true},
        {"half turn stays clear of north", 0, 180, 0.0, 180 * kDeg, false},
        {"half turn, backwards", 180, 0, 0.0, 180 * kDeg, false},
        {"bearings beyond a turn fold", 370, 400, std::fmod(370 * kDeg, kTwoPi), std::fmod(400 * kDeg, kTwoPi), false},
        {"equal bearings", 45, 45, 0.0, kTwoPi, false},
        {"within a tenth of a degree", 45, 45.05, 0.0, kTwoPi, false},
        {"just over a tenth of a degree", 45, 45.2, 45 * kDeg, 45.2 * kDeg, false},
        {"whole turn", 0, 360, 0.0, kTwoPi, false},
        {"whole turn around south", -180, 180, 0.0, kTwoPi, false},
        {"difference on the raw values", 10, 369.95, 0.0, kTwoPi, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frustum f = make({c.phi1, -10, c.phi2, 10});
        EXPECT_EQ(f.phi_start, c.start);
        EXPECT_EQ(f.phi_end, c.end);
        EXPECT_EQ(f.phi_wraps, c.wraps);
    }
}

TEST(FrustumCreate, OrdersElevationsAndKeepsOriginAndDistances) {
    // The elevations 30 and -20 are stored as -20..30 in radians, while the origin and distances
    // are kept unchanged.
    auto created = Frustum::create(1.5, -2.5, 3.5, 0, 30, 90, -20, 5, 50);
    ASSERT_TRUE(created.has_value());
    EXPECT_EQ(created->theta_min, -20 * kDeg);
    EXPECT_EQ(created->theta_max, 30 * kDeg);
    EXPECT_EQ(created->origin_x, 1.5);
    EXPECT_EQ(created->origin_y, -2.5);
    EXPECT_EQ(created->origin_z, 3.5);
    EXPECT_EQ(created->min_distance, 5.0);
    EXPECT_EQ(created->max_distance, 50.0);
    // Elevations are not clamped to a quarter turn.
    Frustum steep = make({0, 120, 90, -100});
    EXPECT_EQ(steep.theta_min, -100 * kDeg);
    EXPECT_EQ(steep.theta_max, 120 * kDeg);
}

// A NaN distance is refused by the same check as an out-of-range one. Numbers are printed in short
// form, such as -0.5, 10.25 and NaN. The near-distance check runs first.
TEST(FrustumCreate, RefusesBadDistancesWithMessages) {
    struct Case {
        double min_distance, max_distance;
        std::string message;
    };
    const Case cases[] = {
        {-1, 10, "min_distance must be non-negative, got -1"},
        {-0.5, 10, "min_distance must be non-negative, got -0.5"},
        {kNaN, 10, "min_distance must be non-negative, got NaN"},
        {10, 5, "max_distance (5) must be >= min_distance (10)"},
        {10.5, 10.25, "max_distance (10.25) must be >= min_distance (10.5)"},
        {0, kNaN, "max_distance (NaN) must be >= min_distance (0)"},
        // The first check wins when both distances are wrong.
        {-1, -2, "min_distance must be non-negative, got -1"},
    };
    for (const Case& c : cases) {
        auto created = Frustum::create(0, 0, 0, 0, 0, 90, 10, c.min_distance, c.max_distance);
        ASSERT_FALSE(created.has_value()) << c.message;
        EXPECT_EQ(created.error(), c.message);
    }
    // Equal distances and a zero near limit are accepted; angles are never refused.
    EXPECT_TRUE(Frustum::create(0, 0, 0, 0, 0, 90, 10, 7, 7).has_value());
    // Angles are never refused, even when they are NaN or huge.
    EXPECT_TRUE(Frustum::create(0, 0, 0, kNaN, kNaN, 1e300, -1e300, 0, 0).has_value());
}

// From (10, 10, 5), the elevation is atan(5 / 14.14), about 19.5 degrees, which is outside a band
// of -10..10. Both distance limits are inclusive. A point straight above or below the origin, and
// the origin itself, take bearing north and elevation zero. A NaN z leaves only the bearing check,
// so even a point at distance 707 passes. A NaN elevation opens the band on that side.
TEST(FrustumContains, Cases) {
    struct Case {
        const char* name;
        Angles angles;
        Point point;
        bool inside;
    };
    const Case cases[] = {
        {"bearing 45 within 0..90", {0, -10, 90, 10}, {10, 10, 0}, true},
        {"bearing 315 outside 0..90", {0, -10, 90, 10}, {-10, 10, 0}, false},
        {"elevation 19.5 above the band", {0, -10, 90, 10}, {10, 10, 5}, false},
        {"elevation below the band", {0, -10, 90, 10}, {10, 10, -5}, false},
        {"350..10: north inside", {350, -10, 10, 10}, {0, 50, 0}, true},
        {"350..10: bearing 355 inside", {350, -10, 10, 10}, at_bearing(355, 50), true},
        {"350..10: bearing 5 inside", {350, -10, 10, 10}, at_bearing(5, 50), true},
        {"350..10: south outside", {350, -10, 10, 10}, {0, -50, 0}, false},
        {"350..10: bearing 20 outside", {350, -10, 10, 10}, at_bearing(20, 50), false},
        {"10..350 is the same sector", {10, -10, 350, 10}, {0, -50, 0}, false},
        {"0..270: east outside", {0, -10, 270, 10}, {50, 0, 0}, false},
        {"0..270: bearing 315 inside", {0, -10, 270, 10}, at_bearing(315, 50), true},
        {"-90..0: bearing 315 inside", {-90, -10, 0, 10}, at_bearing(315, 50), true},
        {"-90..0: east outside", {-90, -10, 0, 10}, {50, 0, 0}, false},
        {"0..180: east inside", {0, -10, 180, 10}, {50, 0, 0}, true},
        {"0..180: south bound inside", {0, -10, 180, 10}, {0, -50, 0}, true},
        {"0..180: west outside", {0, -10, 180, 10}, {-50, 0, 0}, false},
        {"180..0: west outside", {180, -10, 0, 10}, {-50, 0, 0}, false},
        {"45..45.2: bearing 45.1 inside", {45, -10, 45.2, 10}, at_bearing(45.1, 50), true},
        {"45..45.2: bearing 46 outside", {45, -10, 45.2, 10}, at_bearing(46, 50), false},
        {"45..45.05 is every bearing", {45, -10, 45.05, 10}, at_bearing(225, 50), true},
        {"10..369.95 is every bearing", {10, -10, 369.95, 10}, at_bearing(190, 50), true},
        {"-180..180 is every bearing", {-180, -10, 180, 10}, at_bearing(90, 50), true},
        {"exactly max_distance", {0, -10, 90, 10}, {0, 100, 0}, true},
        {"just beyond max_distance", {0, -10, 90, 10}, {0, 100.000001, 0}, false},
        {"exactly min_distance", {0, -10, 90, 10, 10, 100}, {10, 0, 0}, true},
        {"just inside min_distance", {0, -10, 90, 10, 10, 100}, {9.999999, 0, 0}, false},
        {"straight up with theta 90, north in range", {0, 0, 90, 90}, {0, 0, 50}, true},
        {"straight up, north not in range", {10, 0, 90, 90}, {0, 0, 50}, false},
        {"straight down counts as north", {350, -90, 10, 0}, {0, 0, -50}, true},
        {"origin: all conditions met", {0, -10, 90, 10}, {0, 0, 0}, true},
        {"origin: min_distance above 0", {0, -10, 90, 10, 1, 100}, {0, 0, 0}, false},
        {"origin: band above horizontal", {0, 5, 90, 10}, {0, 0, 0}, false},
        {"origin: north not in range", {10, -10, 90, 10}, {0, 0, 0}, false},
        {"NaN z judged by bearing, inside", {0, -10, 90, 10}, {10, 10, kNaN}, true},
        {"NaN z judged by bearing, outside", {0, -10, 90, 10}, {-10, 10, kNaN}, false},
        {"NaN z beyond max_distance still inside", {0, -10, 90, 10}, {500, 500, kNaN}, true},
        {"NaN x, sector", {0, -10, 90, 10}, {kNaN, 10, 0}, false},
        {"NaN y, sector across north", {350, -10, 10, 10}, {0, kNaN, 0}, false},
        {"NaN x, full circle", {0, -10, 360, 10}, {kNaN, 10, 0}, true},
        {"NaN bearing holds no direction", {kNaN, -10, 90, 10}, {10, 10, 0}, false},
        {"NaN elevation leaves the band open", {0, 10, 90, kNaN}, {10, 10, 80}, true},
        {"NaN elevation, either side", {0, kNaN, 90, 10}, {10, 10, -80}, true},
    };
    for (const Case& c : cases) {
        Frustum f = make(c.angles);
        EXPECT_EQ(f.contains_xyz(c.point.x, c.point.y, c.point.z), c.inside) << c.name;
    }
}

TEST(FrustumContains, MeasuresFromTheOrigin) {
    auto created = Frustum::create(1000, 2000, 50, 80, -5, 100, 5, 10, 20);
    ASSERT_TRUE(created.has_value());
    EXPECT_TRUE(created->contains_xyz(1015, 2000, 50));
    EXPECT_FALSE(created->contains_xyz(15, 0, 0));
    // Relative to the origin this point is 15 across and 10 up, and atan(10 / 15) is about 33.7
    // degrees, which is outside the band of -5..5.
    EXPECT_FALSE(created->contains_xyz(1015, 2000, 60));  // elevation about 33.7 degrees
    // This point is 25 from the origin, which is beyond the maximum distance of 20.
    EXPECT_FALSE(created->contains_xyz(1025, 2000, 50));
}

TEST(FrustumEnvelope, Examples) {
    struct Case {
        const char* name;
        Angles angles;
        Rect expected;
    };
    // For a band that stays at or above 10 degrees, the farthest horizontal reach is 100 cos 10. A
    // band that crosses or touches the horizontal reaches the full 100. A sector across north
    // spans x from -100 sin 10 to +100 sin 10 and y from the origin to 100.
    const double r10 = 100 * std::cos(10 * kDeg);
    const double s10 = 100 * std::sin(10 * kDeg);
    const Case cases[] = {
        {"quarter, horizontal", {0, 0, 90, 0}, {0, 0, 100, 100}},
        {"band above the horizontal keeps the band reach", {0, 10, 360, 30}, {-r10, -r10, r10, r10}},
        {"band across the horizontal reaches max_distance", {0, -30, 360, 30}, {-100, -100, 100, 100}},
        {"band touching the horizontal from below", {0, -30, 360, 0}, {-100, -100, 100, 100}},
        {"across north samples north", {350, 0, 10, 0}, {-s10, 0, s10, 100}},
        {"open band reaches max_distance", {0, kNaN, 360, 30}, {-100, -100, 100, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rect env = make(c.angles).compute_bounding_box();
        EXPECT_NEAR(env.min_x, c.expected.min_x, 1e-9);
        EXPECT_NEAR(env.min_y, c.expected.min_y, 1e-9);
        EXPECT_NEAR(env.max_x, c.expected.max_x, 1e-9);
        EXPECT_NEAR(env.max_y, c.expected.max_y, 1e-9);
    }
    // The quarter's envelope is exact, origin corner included.
    EXPECT_EQ(make({0, 0, 90, 0}).compute_bounding_box(), (Rect{0, 0, 100, 100}));
}

TEST(FrustumEnvelope, FollowsTheOrigin) {
    // The sector from bearing 90 to 180 runs east to south with distances 10..20. Its envelope is
    // x 500..520 and y -320..-300, and it keeps the origin as a corner even though points nearer
    // than 10 are excluded.
    auto created = Frustum::create(500, -300, 7, 90, 0, 180, 0, 10, 20);
    ASSERT_TRUE(created.has_value());
    Rect env = created->compute_bounding_box();
    // The sector runs east to south; the origin itself is a corner.
    EXPECT_DOUBLE_EQ(env.min_x, 500);
    EXPECT_DOUBLE_EQ(env.max_x, 520);
    EXPECT_DOUBLE_EQ(env.min_y, -320);
    EXPECT_DOUBLE_EQ(env.max_y, -300);
}

TEST(FrustumIntersects, Rectangles) {
    Frustum quarter = make({0, 0, 90, 0});
    // Meets the envelope though no point of the frustum lies there.
    EXPECT_TRUE(quarter.intersects_rect({99, 99, 200, 200}));
    EXPECT_TRUE(quarter.intersects_rect({100, 100, 200, 200}));  // corner contact
    EXPECT_FALSE(quarter.intersects_rect({std::nextafter(100.0, 200.0), 0, 200, 200}));
    EXPECT_FALSE(quarter.intersects_rect({-50, -50, -1, -1}));
    EXPECT_TRUE(quarter.intersects_rect({-1000, -1000, 1000, 1000}));
    EXPECT_FALSE(quarter.intersects_rect({kNaN, 10, 20, 20}));

    // Points on the horizontal reach max_distance: their tiles must be opened.
    Frustum ring = make({0, -30, 0, 30});
    Rect far_tile{90, -1, 95, 1};
    EXPECT_TRUE(ring.contains_xyz(92, 0, 0));
    EXPECT_TRUE(ring.intersects_rect(far_tile));
    EXPECT_FALSE(ring.intersects_rect({101, -1, 110, 1}));
}

// Every point the frustum holds must lie in its envelope, or its tile could be skipped.
TEST(FrustumEnvelope, EnclosesEveryContainedPoint) {
    // The fixed seed makes every run draw the same shapes. Bearings up to ±400 and elevations up
    // to ±100 exercise folding and unclamped elevations, and about 30% of the shapes have a zero
    // near distance.
    std::mt19937_64 random(20261212);
    std::uniform_real_distribution<double> bearing(-400, 400);
    std::uniform_real_distribution<double> elevation(-100, 100);
    std::uniform_real_distribution<double> unit(0, 1);
    int contained = 0;
    for (int shape = 0; shape < 300; ++shape) {
        double min_distance = unit(random) < 0.3 ? 0.0 : 50 * unit(random);
        double max_distance = min_distance + 100 * unit(random);
        auto created = Frustum::create(10, -20, 5, bearing(random), elevation(random), bearing(random),
                                       elevation(random), min_distance, max_distance);
        ASSERT_TRUE(created.has_value());
        const Frustum& f = *created;
        Rect env = f.compute_bounding_box();
        for (int i = 0; i < 400; ++i) {
            // Points are drawn from a cube of half-width max_distance around the origin, and only
            // the contained ones are checked.
            double x = 10 + (unit(random) * 2 - 1) * max_distance;
            double y = -20 + (unit(random) * 2 - 1) * max_distance;
            double z = 5 + (unit(random) * 2 - 1) * max_distance;
            if (!f.contains_xyz(x, y, z)) continue;
            ++contained;
            ASSERT_TRUE(x >= env.min_x && x <= env.max_x && y >= env.min_y && y <= env.max_y)
                << "shape " << shape << " point " << x << ", " << y << ", " << z;
        }
    }
    // Requiring more than 1000 contained points keeps the check from passing with no points tested
    // at all.
    EXPECT_GT(contained, 1000);
}

}  // namespace
}  // namespace vantrel::core
