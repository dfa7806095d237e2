// The union of polygons and cylinders against the plain any-of over every member, on
// layouts that exercise its grid: poles spread out, poles clustered in one metre of a
// union kilometres wide (divided cells), identical poles (a cell that dividing
// cannot thin), large polygons over many poles (the entry budget), and members whose
// window is not finite. Points are random, on the members' boundaries and on the
// doubles next to them; rectangles are random and degenerate.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "geometry/geometry_union.hpp"

namespace vantrel::test {
namespace {

using core::GeometryUnion;
using core::PlanePoint;
using core::Polygon;
using core::PolygonPart;
using core::Rect;
using core::VerticalCylinder;

constexpr double kPi = 3.141592653589793;
constexpr double kX0 = 515000.0;
constexpr double kY0 = 4918000.0;

struct Members {
    std::vector<Polygon> polygons;
    std::vector<VerticalCylinder> cylinders;
};

bool any_contains(const Members& members, double x, double y, double z) {
    for (const auto& polygon : members.polygons) {
        if (polygon.contains_xyz(x, y, z)) return true;
    }
    for (const auto& cylinder : members.cylinders) {
        if (cylinder.contains_xyz(x, y, z)) return true;
    }
    return false;
}

bool any_meets(const Members& members, const Rect& rect) {
    for (const auto& polygon : members.polygons) {
        if (polygon.intersects_rect(rect)) return true;
    }
    for (const auto& cylinder : members.cylinders) {
        if (cylinder.intersects_rect(rect)) return true;
    }
    return false;
}

Polygon star(double cx, double cy, double outer, int points, std::optional<double> min_z = std::nullopt,
             std::optional<double> max_z = std::nullopt) {
    PolygonPart part;
    for (int k = 0; k < 2 * points; ++k) {
        const double r = k % 2 == 0 ? outer : outer * 0.4;
        const double a = kPi * k / points + 0.1;
        part.exterior.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    auto polygon = Polygon::create({part}, min_z, max_z);
    EXPECT_TRUE(polygon) << polygon.error();
    return *polygon;
}

// Random points over `area` (a margin around it included), and for every member points
// on its boundary and the doubles beside them.
std::vector<PlanePoint> probe_points(const Members& members, const Rect& area, std::mt19937_64& random) {
    std::vector<PlanePoint> points;
    const double margin = 0.1 * (area.max_x - area.min_x) + 1.0;
    std::uniform_real_distribution<double> x(area.min_x - margin, area.max_x + margin);
    std::uniform_real_distribution<double> y(area.min_y - margin, area.max_y + margin);
    for (int i = 0; i < 20000; ++i) points.push_back({x(random), y(random)});
    const auto with_neighbours = [&](double px, double py) {
        for (double nx : {std::nextafter(px, -1e300), px, std::nextafter(px, 1e300)}) {
            for (double ny : {std::nextafter(py, -1e300), py, std::nextafter(py, 1e300)}) points.push_back({nx, ny});
        }
    };
    for (const auto& c : members.cylinders) {
        for (int k = 0; k < 8; ++k) {
            const double angle = kPi * k / 4;
            with_neighbours(c.center_x + c.radius * std::cos(angle), c.center_y + c.radius * std::sin(angle));
        }
        with_neighbours(c.center_x + c.radius, c.center_y);  // exactly on the circle
        with_neighbours(c.center_x, c.center_y - c.radius);
    }
    for (const auto& polygon : members.polygons) {
        for (const PlanePoint& vertex : polygon.parts().front().exterior) with_neighbours(vertex.x, vertex.y);
        const Rect bounds = polygon.bounds();
        with_neighbours(bounds.min_x, bounds.min_y);
        with_neighbours(bounds.max_x, bounds.max_y);
    }
    return points;
}

std::vector<Rect> probe_rects(const Members& members, const Rect& area, std::mt19937_64& random) {
    std::vector<Rect> rects;
    std::uniform_real_distribution<double> x(area.min_x - 5, area.max_x + 5);
    std::uniform_real_distribution<double> y(area.min_y - 5, area.max_y + 5);
    std::exponential_distribution<double> side(0.5);
    for (int i = 0; i < 3000; ++i) {
        const double min_x = x(random), min_y = y(random);
        rects.push_back({min_x, min_y, min_x + side(random), min_y + side(random)});
    }
    // Rectangles touching a cylinder at one point, and just missing it.
    for (const auto& c : members.cylinders) {
        const double right = c.center_x + c.radius;
        rects.push_back({right, c.center_y - 1, right + 1, c.center_y + 1});
        rects.push_back({std::nextafter(right, 1e300), c.center_y - 1, right + 1, c.center_y + 1});
        rects.push_back({right, c.center_y, right, c.center_y});  // a point
    }
    rects.push_back(area);
    rects.push_back({-1e300, -1e300, 1e300, 1e300});
    return rects;
}

struct Case {
    const char* name;
    Members members;
    Rect area;  // where the members lie
};

std::vector<Case> cases() {
    std::mt19937_64 random(25);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<Case> all;

    Case spread{"a thousand poles spread out, two stars", {}, {kX0, kY0, kX0 + 500, kY0 + 500}};
    for (int i = 0; i < 1000; ++i) {
        spread.members.cylinders.push_back({kX0 + 500 * unit(random), kY0 + 500 * unit(random), 1.0});
    }
    spread.members.polygons.push_back(star(kX0 + 100, kY0 + 120, 40, 9));
    spread.members.polygons.push_back(star(kX0 + 130, kY0 + 120, 30, 5));  // overlapping the first
    all.push_back(std::move(spread));

    // 300 poles within a metre, others kilometres away: the crowded cells are divided.
    Case clustered{"poles clustered in one metre of five kilometres", {}, {kX0, kY0, kX0 + 5000, kY0 + 5000}};
    for (int i = 0; i < 300; ++i) {
        clustered.members.cylinders.push_back(
            {kX0 + 2500 + unit(random), kY0 + 2500 + unit(random), 0.001 + 0.001 * unit(random)});
    }
    for (int i = 0; i < 50; ++i) {
        clustered.members.cylinders.push_back({kX0 + 5000 * unit(random), kY0 + 5000 * unit(random), 2.0});
    }
    all.push_back(std::move(clustered));

    Case identical{"forty identical poles and a thin line of them", {}, {kX0, kY0, kX0 + 200, kY0 + 1}};
    for (int i = 0; i < 40; ++i) identical.members.cylinders.push_back({kX0 + 10, kY0 + 0.5, 0.25});
    for (int i = 0; i < 100; ++i) identical.members.cylinders.push_back({kX0 + 2.0 * i, kY0 + 0.5, 0.5});
    all.push_back(std::move(identical));

    Case covered{"large polygons over many poles", {}, {kX0 - 300, kY0 - 300, kX0 + 300, kY0 + 300}};
    for (int i = 0; i < 40; ++i) covered.members.polygons.push_back(star(kX0 + i, kY0 - i, 280, 7 + i % 5));
    for (int i = 0; i < 2000; ++i) {
        covered.members.cylinders.push_back({kX0 - 300 + 600 * unit(random), kY0 - 300 + 600 * unit(random), 0.7});
    }
    all.push_back(std::move(covered));

    Case z{"a polygon bounded in z beside poles", {}, {kX0, kY0, kX0 + 50, kY0 + 50}};
    z.members.polygons.push_back(star(kX0 + 20, kY0 + 20, 15, 6, 100.0, 110.0));
    for (int i = 0; i < 30; ++i) z.members.cylinders.push_back({kX0 + 50 * unit(random), kY0 + 50 * unit(random), 3.0});
    all.push_back(std::move(z));
    return all;
}

TEST(GeometryUnion, AgreesWithAnyOfItsMembersOnPointsAndRectangles) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const GeometryUnion geometry_union = GeometryUnion::create(c.members.polygons, c.members.cylinders);
        std::mt19937_64 random(7);
        std::size_t inside = 0;
        for (const PlanePoint& p : probe_points(c.members, c.area, random)) {
            for (double z : {95.0, 105.0}) {
                const bool want = any_contains(c.members, p.x, p.y, z);
                ASSERT_EQ(geometry_union.contains_xyz(p.x, p.y, z), want)
                    << std::hexfloat << p.x << " " << p.y << " " << z;
                inside += want ? 1 : 0;
            }
        }
        EXPECT_GT(inside, 100u);  // the probes reach inside, not only around
        std::size_t meeting = 0;
        for (const Rect& rect : probe_rects(c.members, c.area, random)) {
            const bool want = any_meets(c.members, rect);
            ASSERT_EQ(geometry_union.intersects_rect(rect), want)
                << std::hexfloat << rect.min_x << " " << rect.min_y << " " << rect.max_x << " " << rect.max_y;
            meeting += want ? 1 : 0;
        }
        EXPECT_GT(meeting, 10u);
    }
}

TEST(GeometryUnion, TestsAPointAgainstTheMembersNearItOnly) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const auto layout = GeometryUnion::create(c.members.polygons, c.members.cylinders).layout();
        const std::size_t members = c.members.polygons.size() + c.members.cylinders.size();
        const std::string name = c.name;
        if (name.starts_with("forty identical")) {
            // Forty poles on one spot are all tested there; nothing thins that cell.
            EXPECT_LE(layout.most_members, 48u);
        } else if (name.starts_with("large polygons")) {
            // The polygons reach every cell; the poles beside them stay few.
            EXPECT_LE(layout.most_members, c.members.polygons.size() + 16);
            EXPECT_LE(layout.cells, 4 * members);
        } else {
            EXPECT_LE(layout.most_members, 16u);
        }
        if (name.starts_with("poles clustered")) {
            EXPECT_GT(layout.nodes, 1u);  // the cluster's cell is divided
        }
        EXPECT_EQ(layout.unplaced_members, 0u);
    }
}

TEST(GeometryUnion, WindowIsTheUnionOfTheMembersWindows) {
    const std::vector<VerticalCylinder> cylinders{{kX0, kY0, 2.0}, {kX0 + 100, kY0 - 50, 1.0}};
    const Polygon polygon = star(kX0 + 30, kY0 + 300, 10, 5);
    const auto window = GeometryUnion::create({polygon}, cylinders).index_window();
    ASSERT_TRUE(window);
    const Rect a = *cylinders[0].index_window(), b = *cylinders[1].index_window(), p = polygon.bounds();
    EXPECT_EQ(*window, (Rect{a.min_x, b.min_y, b.max_x, p.max_y}));
}

TEST(GeometryUnion, EmptyNaNAndUnboundedMembers) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Rect everywhere{-1e300, -1e300, 1e300, 1e300};

    const GeometryUnion none = GeometryUnion::create({}, {});
    EXPECT_FALSE(none.index_window());
    EXPECT_FALSE(none.contains_xyz(kX0, kY0, 0));
    EXPECT_FALSE(none.intersects_rect(everywhere));

    // A cylinder with a NaN centre holds nothing and is left out.
    const GeometryUnion with_nan = GeometryUnion::create({}, {{nan, kY0, 1.0}, {kX0, kY0, 1.0}});
    EXPECT_EQ(with_nan.index_window(), VerticalCylinder({kX0, kY0, 1.0}).index_window());
    EXPECT_TRUE(with_nan.contains_xyz(kX0 + 1.0, kY0, 0));
    EXPECT_FALSE(with_nan.contains_xyz(nan, kY0, 0));
    EXPECT_FALSE(with_nan.contains_xyz(kX0, nan, 0));
    EXPECT_FALSE(with_nan.intersects_rect({nan, kY0, kX0, kY0}));

    // An infinite radius holds every point: it is tested for each, beside the grid.
    const GeometryUnion unbounded = GeometryUnion::create({}, {{kX0, kY0, inf}, {kX0 + 10, kY0, 1.0}});
    EXPECT_EQ(unbounded.layout().unplaced_members, 1u);
    EXPECT_EQ(unbounded.index_window(), core::kUnboundedWindow);
    EXPECT_TRUE(unbounded.contains_xyz(-1e200, 1e200, 0));
    EXPECT_TRUE(unbounded.intersects_rect({1e250, 1e250, 1e251, 1e251}));
}

TEST(GeometryUnion, ReadsZOnlyForAPolygonBoundedInZ) {
    const VerticalCylinder pole{kX0, kY0, 1.0};
    EXPECT_FALSE(GeometryUnion::create({star(kX0, kY0, 5, 5)}, {pole}).reads_z());
    const Polygon above_one = star(kX0, kY0, 5, 5, 1.0, std::nullopt);
    EXPECT_TRUE(GeometryUnion::create({star(kX0, kY0, 5, 5), above_one}, {pole}).reads_z());
}

}  // namespace
}  // namespace vantrel::test
