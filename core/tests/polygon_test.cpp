// The prepared polygon against the plain crossing test over every edge (the same exact
// orientation, no grid), on random concave polygons with holes at survey coordinates,
// at random points and at the points where a grid's shortcuts could go wrong: every
// vertex, points along every edge and the doubles next to each vertex. And the WKB
// reader on every truncation and many corruptions of valid input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "geometry/orientation.hpp"
#include "geometry/polygon.hpp"
#include "geometry/polygon_text.hpp"

namespace vantrel::test {
namespace {

using core::PlanePoint;
using core::Polygon;
using core::PolygonPart;

constexpr double kPi = 3.141592653589793;

// Inside or on the boundary, by crossings over every ring (even-odd, which equals the
// polygon's winding rule for one valid part).
bool reference_contains(const PolygonPart& part, double x, double y) {
    bool inside = false;
    std::vector<const std::vector<PlanePoint>*> rings{&part.exterior};
    for (const auto& hole : part.holes) rings.push_back(&hole);
    for (const auto* ring : rings) {
        for (std::size_t k = 0; k < ring->size(); ++k) {
            const PlanePoint& a = (*ring)[k];
            const PlanePoint& b = (*ring)[(k + 1) % ring->size()];
            const bool in_box = std::min(a.x, b.x) <= x && x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= y &&
                                y <= std::max(a.y, b.y);
            const int side = core::orientation(a.x, a.y, b.x, b.y, x, y);
            if (in_box && side == 0) return true;
            if ((a.y <= y) != (b.y <= y) && (side > 0) == (a.y < b.y)) inside = !inside;
        }
    }
    return inside;
}

PolygonPart random_part(std::mt19937_64& random, int vertices, int holes) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double cx = 515000.0 + 1000 * unit(random), cy = 4918000.0 + 1000 * unit(random);
    PolygonPart part;
    for (int k = 0; k < vertices; ++k) {
        const double r = 100.0 * (0.55 + 0.45 * unit(random));
        const double a = 2 * kPi * k / vertices;
        part.exterior.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    for (int h = 0; h < holes; ++h) {
        const double a = 2 * kPi * h / holes;
        const double hx = cx + 30 * std::cos(a), hy = cy + 30 * std::sin(a);
        std::vector<PlanePoint> hole;
        const int n = 3 + h;
        for (int k = 0; k < n; ++k) {
            const double r = 8.0 * (0.5 + 0.5 * unit(random));
            hole.push_back({hx + r * std::cos(-2 * kPi * k / n), hy + r * std::sin(-2 * kPi * k / n)});
        }
        part.holes.push_back(std::move(hole));
    }
    return part;
}

std::vector<PlanePoint> probe_points(const PolygonPart& part, std::mt19937_64& random) {
    std::vector<PlanePoint> points;
    std::vector<const std::vector<PlanePoint>*> rings{&part.exterior};
    for (const auto& hole : part.holes) rings.push_back(&hole);
    double min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
    for (const auto* ring : rings) {
        for (std::size_t k = 0; k < ring->size(); ++k) {
            const PlanePoint& a = (*ring)[k];
            const PlanePoint& b = (*ring)[(k + 1) % ring->size()];
            min_x = std::min(min_x, a.x), max_x = std::max(max_x, a.x);
            min_y = std::min(min_y, a.y), max_y = std::max(max_y, a.y);
            points.push_back(a);
            for (int t = 1; t < 8; ++t) points.push_back({a.x + (b.x - a.x) * t / 8, a.y + (b.y - a.y) * t / 8});
            for (const double dx : {-INFINITY, INFINITY}) {
                points.push_back({std::nextafter(a.x, dx), a.y});
                points.push_back({a.x, std::nextafter(a.y, dx)});
            }
        }
    }
    std::uniform_real_distribution<double> ux(min_x - 5, max_x + 5), uy(min_y - 5, max_y + 5);
    for (int i = 0; i < 5000; ++i) points.push_back({ux(random), uy(random)});
    // Points on the horizontal and vertical lines through vertices, where rows and
    // columns of the grid meet the edges' ends.
    for (std::size_t i = 0; i < part.exterior.size(); i += 3) {
        points.push_back({ux(random), part.exterior[i].y});
        points.push_back({part.exterior[i].x, uy(random)});
    }
    return points;
}

TEST(PolygonGrid, AgreesWithTheCrossingTestOverEveryEdge) {
    std::mt19937_64 random(5);
    std::size_t inside = 0, checked = 0;
    struct Size {
        int vertices, holes, trials;
    };
    for (const Size size : {Size{3, 0, 4}, Size{7, 1, 4}, Size{60, 3, 3}, Size{400, 6, 1}, Size{1000, 10, 1}}) {
        const int vertices = size.vertices, holes = size.holes;
        for (int trial = 0; trial < size.trials; ++trial) {
            const PolygonPart part = random_part(random, vertices, holes);
            auto polygon = Polygon::create({part}, std::nullopt, std::nullopt);
            ASSERT_TRUE(polygon) << polygon.error();
            for (const PlanePoint& p : probe_points(part, random)) {
                const bool want = reference_contains(part, p.x, p.y);
                ASSERT_EQ(polygon->contains_xy(p.x, p.y), want) << vertices << " " << p.x << " " << p.y;
                inside += want;
                ++checked;
            }
        }
    }
    EXPECT_GT(inside, checked / 5);
    EXPECT_LT(inside, checked - checked / 5);
}

// Polygons of 16 edges whose bounds are 64 units square get a grid of 16 x 16 cells of
// 4 units: every vertex below is a cell corner, the axis-parallel edges run along cell
// lines and the diagonals pass through corners. The lattice of half units then holds
// every vertex, points along every edge, and points on every cell line and corner,
// where a point's cell, an edge's cells and a step's height all meet their limits.
// The parts of the last polygon overlap, three deep in one place, and one part's
// boundary passes downward through a vertex, (12, 40), within another part: there only
// counting each edge's y range closed below and open above keeps the count right.
struct AlignedCase {
    const char* name;
    std::vector<PolygonPart> parts;
};

std::vector<PlanePoint> ring(std::initializer_list<PlanePoint> units) {
    std::vector<PlanePoint> points;
    for (const PlanePoint& p : units) points.push_back({515000.0 + p.x, 4918000.0 + p.y});
    return points;
}

TEST(PolygonGrid, CellLinesThroughVerticesAndAlongEdges) {
    const std::vector<AlignedCase> cases{
        {"notches and diagonals",
         {{ring({{0, 0}, {64, 0}, {64, 16}, {48, 16}, {56, 24}, {64, 24}, {64, 64}, {40, 64}, {40, 40}, {32, 48},
                 {24, 40}, {24, 64}, {0, 64}, {0, 44}, {16, 32}, {0, 20}}),
           {}}}},
        {"square with a hole on the cell lines",
         {{ring({{0, 0}, {64, 0}, {64, 64}, {0, 64}}),
           {ring({{8, 8}, {8, 56}, {20, 56}, {28, 44}, {36, 56}, {56, 56}, {56, 36}, {44, 28}, {56, 20}, {56, 8},
                  {32, 8}, {28, 12}})}}}},
        {"overlapping parts",
         {{ring({{0, 0}, {48, 0}, {48, 48}, {0, 48}}), {}},
          {ring({{16, 16}, {64, 16}, {64, 64}, {16, 64}, {12, 40}}), {}},
          {ring({{20, 20}, {40, 20}, {30, 36}}), {}},
          {ring({{0, 64}, {8, 52}, {16, 64}, {8, 60}}), {}}}},
    };
    for (const AlignedCase& c : cases) {
        auto polygon = Polygon::create(c.parts, std::nullopt, std::nullopt);
        ASSERT_TRUE(polygon) << c.name << ": " << polygon.error();
        const auto layout = polygon->grid_layout();
        ASSERT_EQ(layout.columns, 16u) << c.name;  // the premise: cells of 4 units
        ASSERT_EQ(layout.rows, 16u) << c.name;
        std::vector<double> offsets;
        for (int k = -2; k <= 130; ++k) offsets.push_back(k * 0.5);
        std::vector<PlanePoint> points;
        for (const double dx : offsets) {
            for (const double dy : offsets) points.push_back({515000.0 + dx, 4918000.0 + dy});
        }
        // And the doubles either side of each cell line, along a line through the cells.
        for (int k = 0; k <= 16; ++k) {
            for (const double towards : {-INFINITY, INFINITY}) {
                const double line_x = std::nextafter(515000.0 + 4 * k, towards);
                const double line_y = std::nextafter(4918000.0 + 4 * k, towards);
                for (const double along : offsets) {
                    points.push_back({line_x, 4918000.0 + along});
                    points.push_back({515000.0 + along, line_y});
                }
            }
        }
        std::size_t inside = 0;
        for (const PlanePoint& p : points) {
            bool want = false;
            for (const PolygonPart& part : c.parts) want = want || reference_contains(part, p.x, p.y);
            ASSERT_EQ(polygon->contains_xy(p.x, p.y), want) << c.name << " at " << p.x - 515000.0 << " "
                                                            << p.y - 4918000.0;
            inside += want;
        }
        EXPECT_GT(inside, points.size() / 4) << c.name;
    }
}

TEST(PolygonWkb, EveryTruncationAndCorruptionFailsCleanly) {
    std::mt19937_64 random(9);
    const std::vector<PolygonPart> parts{random_part(random, 12, 2), random_part(random, 5, 0)};
    const std::vector<std::uint8_t> wkb = core::polygon_wkb(parts);
    auto whole = core::parse_polygon_wkb(wkb);
    ASSERT_TRUE(whole) << whole.error();
    ASSERT_EQ(whole->size(), 2u);
    for (std::size_t length = 0; length < wkb.size(); ++length) {
        auto cut = core::parse_polygon_wkb(std::span(wkb).first(length));
        ASSERT_FALSE(cut) << length;
    }
    std::uniform_int_distribution<std::size_t> at(0, wkb.size() - 1);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int trial = 0; trial < 5000; ++trial) {
        std::vector<std::uint8_t> corrupt = wkb;
        for (int flips = 0; flips < 3; ++flips) corrupt[at(random)] = static_cast<std::uint8_t>(byte(random));
        auto read = core::parse_polygon_wkb(corrupt);  // either outcome; never a crash or a huge allocation
        if (read) (void)Polygon::create(std::move(*read), std::nullopt, std::nullopt);
    }
}

}  // namespace
}  // namespace vantrel::test
