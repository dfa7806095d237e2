// The union's point test on one thread: POLES cylinders of 1 m radius at random places
// over a 500 m square (poles over a survey), alone and beside a star polygon of 1,000
// vertices over the square's middle, tested at POINTS points drawn uniformly over the
// square and in scan order (sorted into 1 m rows, as a survey's points come). Prints the
// union's rate (tests per second of this thread's CPU time, median of 5 rounds after a
// warm-up) and, as the peer in the same run, the rate of testing every member in turn.
//
//   geometry_union_bench [POLES [POINTS]]    (defaults 1000 4000000)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <utility>
#include <vector>

#include "geometry/geometry_union.hpp"
#include "point_test_timing.hpp"

namespace {

using vantrel::core::GeometryUnion;
using vantrel::core::PlanePoint;
using vantrel::core::Polygon;
using vantrel::core::PolygonPart;
using vantrel::core::VerticalCylinder;
using vantrel::tools::median_rate;

constexpr double kPi = 3.141592653589793;
constexpr double kX0 = 515000.0;
constexpr double kY0 = 4918000.0;
constexpr double kSide = 500.0;

Polygon star_polygon() {
    PolygonPart part;
    for (int k = 0; k < 1000; ++k) {
        const double r = (k % 2 == 0 ? 150.0 : 120.0);
        const double a = 2 * kPi * k / 1000;
        part.exterior.push_back({kX0 + kSide / 2 + r * std::cos(a), kY0 + kSide / 2 + r * std::sin(a)});
    }
    return *Polygon::create({part}, std::nullopt, std::nullopt);
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t poles = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000;
    const std::size_t count = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 4000000;

    // Not the test points' seed: the poles stand apart from where the points fall.
    std::mt19937_64 random(13);
    std::uniform_real_distribution<double> ux(kX0, kX0 + kSide);
    std::uniform_real_distribution<double> uy(kY0, kY0 + kSide);
    std::vector<VerticalCylinder> cylinders(poles);
    for (VerticalCylinder& c : cylinders) c = {ux(random), uy(random), 1.0};
    const auto [uniform, scan] = vantrel::tools::draw_test_points(count, kX0, kY0, kX0 + kSide, kY0 + kSide);

    for (const bool with_polygon : {false, true}) {
        std::vector<Polygon> polygons;
        if (with_polygon) polygons.push_back(star_polygon());
        const GeometryUnion geometry_union = GeometryUnion::create(polygons, cylinders);
        const auto layout = geometry_union.layout();
        std::printf("%zu poles%s: %zu grids, %zu cells, at most %zu members tested per point\n", poles,
                    with_polygon ? " and a 1,000-vertex polygon" : "", layout.nodes, layout.cells,
                    layout.most_members);
        const auto grid = [&](double x, double y) { return geometry_union.contains_xyz(x, y, 0.0); };
        const auto every_member = [&](double x, double y) {
            for (const Polygon& polygon : polygons) {
                if (polygon.contains_xy(x, y)) return true;
            }
            for (const VerticalCylinder& c : cylinders) {
                if (c.contains_xyz(x, y, 0.0)) return true;
            }
            return false;
        };
        for (const auto& [name, points] : {std::pair{"uniform", &uniform}, std::pair{"scan order", &scan}}) {
            std::size_t kept = 0, kept_every = 0;
            const double rate = median_rate(*points, grid, 5, kept);
            std::vector<PlanePoint> sample(points->begin(),
                                           points->begin() + std::min<std::size_t>(points->size(), 200000));
            const double every_rate = median_rate(sample, every_member, 3, kept_every);
            std::size_t agree = 0;
            for (const PlanePoint& p : sample) agree += grid(p.x, p.y) == every_member(p.x, p.y);
            std::printf("  %-10s union grid %7.1f M tests/s   every member in turn %6.2f M tests/s   ratio %6.1fx   "
                        "(%zu of %zu inside; %zu of %zu sample points agree)\n",
                        name, rate / 1e6, every_rate / 1e6, rate / every_rate, kept, points->size(), agree,
                        sample.size());
        }
    }
    return 0;
}
