// Point-in-polygon throughput on one thread: a concave polygon of VERTICES vertices
// with HOLES polygonal holes (a star with teeth as narrow as the vertex count makes
// them, and a smoother outline waving seven times around the centre), tested at POINTS points drawn uniformly over its
// bounds, and the same points in scan order (sorted into 1 m rows, as a survey's points
// come). Prints the prepared test's rate (tests per second of this thread's CPU time,
// median of 5 rounds after a warm-up) and, as the peer in the same run, the rate of
// the plain crossing test over every edge with the same exact orientation.
//
//   point_in_polygon_bench [VERTICES [HOLES [POINTS]]]    (defaults 1000 10 4000000)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "geometry/polygon.hpp"
#include "point_test_timing.hpp"

namespace {

using vantrel::core::PlanePoint;
using vantrel::core::Polygon;
using vantrel::core::PolygonPart;
using vantrel::tools::median_rate;

constexpr double kPi = 3.141592653589793;
constexpr double kX0 = 515000.0;
constexpr double kY0 = 4918000.0;
constexpr double kOuter = 500.0;

PolygonPart make_part(int vertices, int holes, bool star) {
    PolygonPart part;
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> jitter(0.0, 1.0);
    for (int k = 0; k < vertices; ++k) {
        const double wave = 0.85 + 0.15 * std::sin(7 * 2 * kPi * k / vertices);
        const double r = (star ? (k % 2 == 0 ? kOuter : kOuter * 0.8) : kOuter * wave) * (0.97 + 0.03 * jitter(random));
        const double a = 2 * kPi * k / vertices;
        part.exterior.push_back({kX0 + r * std::cos(a), kY0 + r * std::sin(a)});
    }
    for (int h = 0; h < holes; ++h) {
        const double a = 2 * kPi * h / holes;
        const double cx = kX0 + 0.5 * kOuter * std::cos(a);
        const double cy = kY0 + 0.5 * kOuter * std::sin(a);
        std::vector<PlanePoint> hole;
        for (int k = 0; k < 24; ++k) {
            const double b = -2 * kPi * k / 24;
            hole.push_back({cx + 0.1 * kOuter * std::cos(b), cy + 0.1 * kOuter * std::sin(b)});
        }
        part.holes.push_back(std::move(hole));
    }
    return part;
}

// The reference: crossings over every edge of every ring, boundary inside.
bool naive_contains(const PolygonPart& part, double x, double y) {
    bool inside = false;
    auto ring_test = [&](const std::vector<PlanePoint>& ring) {
        for (std::size_t k = 0; k < ring.size(); ++k) {
            const PlanePoint& a = ring[k];
            const PlanePoint& b = ring[(k + 1) % ring.size()];
            if ((a.y <= y) == (b.y <= y)) continue;
            const int side = vantrel::core::orientation(a.x, a.y, b.x, b.y, x, y);
            if (side == 0) return true;
            if ((side > 0) == (a.y < b.y)) inside = !inside;
        }
        return false;
    };
    if (ring_test(part.exterior)) return true;
    for (const auto& hole : part.holes) {
        if (ring_test(hole)) return true;
    }
    return inside;
}

}  // namespace

int main(int argc, char** argv) {
    const int vertices = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int holes = argc > 2 ? std::atoi(argv[2]) : 10;
    const std::size_t count = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 4000000;

    const auto [uniform, scan] =
        vantrel::tools::draw_test_points(count, kX0 - kOuter, kY0 - kOuter, kX0 + kOuter, kY0 + kOuter);

    for (const bool star : {true, false}) {
        const PolygonPart part = make_part(vertices, holes, star);
        const auto build_start = std::chrono::steady_clock::now();
        auto polygon = Polygon::create({part}, std::nullopt, std::nullopt);
        const double build_seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - build_start).count();
        if (!polygon) {
            std::fprintf(stderr, "%s\n", polygon.error().c_str());
            return 1;
        }
        const auto layout = polygon->grid_layout();
        const std::size_t all_vertices = polygon->vertex_count();
        std::printf("%s: %d vertices, %d holes of 24 vertices; prepared in %.2f ms: %zu x %zu cells, %.0f%% "
                    "settled, %zu edge entries, %zu steps; %zu bytes, %.0f per vertex\n",
                    star ? "star" : "wavy", vertices, holes, build_seconds * 1e3, layout.columns, layout.rows,
                    100.0 * layout.settled_cells / (layout.columns * layout.rows), layout.cell_edges, layout.steps,
                    layout.bytes, static_cast<double>(layout.bytes) / all_vertices);
        const auto prepared = [&](double x, double y) { return polygon->contains_xy(x, y); };
        const auto naive = [&](double x, double y) { return naive_contains(part, x, y); };
        std::size_t kept_prepared = 0, kept_naive = 0;
        for (const auto& [name, points] : {std::pair{"uniform", &uniform}, std::pair{"scan order", &scan}}) {
            const double rate = median_rate(*points, prepared, 5, kept_prepared);
            std::vector<PlanePoint> sample(points->begin(),
                                           points->begin() + std::min<std::size_t>(points->size(), 200000));
            const double naive_rate = median_rate(sample, naive, 3, kept_naive);
            std::size_t agree = 0;
            for (const PlanePoint& p : sample) agree += prepared(p.x, p.y) == naive(p.x, p.y);
            std::printf("  %-10s prepared grid %7.1f M tests/s   every-edge crossing test %6.2f M tests/s   "
                        "ratio %6.1fx   (%zu of %zu inside; %zu of %zu sample points agree)\n",
                        name, rate / 1e6, naive_rate / 1e6, rate / naive_rate, kept_prepared, points->size(), agree,
                        sample.size());
        }
    }
    return 0;
}
