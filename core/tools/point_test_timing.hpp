#pragma once
// What the point-test benchmarks share: test points drawn uniformly over a rectangle
// and the same points in scan order, and the rate of a point test on this thread.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <ctime>
#include <random>
#include <vector>

#include "geometry/polygon.hpp"

namespace vantrel::tools {

struct TestPoints {
    std::vector<core::PlanePoint> uniform;
    // The same points sorted into 1 m rows, as a survey's points come.
    std::vector<core::PlanePoint> scan;
};

inline TestPoints draw_test_points(std::size_t count, double min_x, double min_y, double max_x, double max_y) {
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> ux(min_x, max_x);
    std::uniform_real_distribution<double> uy(min_y, max_y);
    TestPoints points;
    points.uniform.resize(count);
    for (core::PlanePoint& p : points.uniform) p = {ux(random), uy(random)};
    points.scan = points.uniform;
    std::sort(points.scan.begin(), points.scan.end(), [](const core::PlanePoint& a, const core::PlanePoint& b) {
        const double ra = std::floor(a.y), rb = std::floor(b.y);
        return ra < rb || (ra == rb && a.x < b.x);
    });
    return points;
}

// The calling thread's CPU time: on a machine shared with other work, time spent
// descheduled is not counted against either side.
inline double thread_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// Tests per second of `test(x, y)` over `points`: the median of `rounds` rounds after a
// warm-up round. `kept` receives how many points the test accepted.
template <typename Test>
double median_rate(const std::vector<core::PlanePoint>& points, Test&& test, int rounds, std::size_t& kept) {
    std::vector<double> rates;
    for (int round = 0; round < rounds + 1; ++round) {
        const double start = thread_seconds();
        std::size_t inside = 0;
        for (const core::PlanePoint& p : points) inside += test(p.x, p.y);
        // The count must exist before the clock is read again: without this, the
        // compiler may move the loop past the call, and the round measures nothing.
        asm volatile("" : : "r"(inside) : "memory");
        const double seconds = thread_seconds() - start;
        kept = inside;
        if (round > 0) rates.push_back(static_cast<double>(points.size()) / seconds);
    }
    std::sort(rates.begin(), rates.end());
    return rates[rates.size() / 2];
}

}  // namespace vantrel::tools
