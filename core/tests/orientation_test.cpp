// The orientation sign against integer arithmetic: coordinates are multiples of 2^-20
// below 2^30 (survey-sized values with many fractional bits), so every determinant is
// an exact 128-bit integer. Triples are built near one line, where the floating-point
// estimate is inconclusive and its sign would often be wrong.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "geometry/orientation.hpp"

namespace vantrel::test {
namespace {

constexpr double kUnit = 0x1p-20;
__extension__ using Wide = __int128;  // a GCC and Clang extension, named so -Wpedantic accepts it

int integer_sign(std::int64_t ax, std::int64_t ay, std::int64_t bx, std::int64_t by, std::int64_t cx,
                 std::int64_t cy) {
    const Wide det = static_cast<Wide>(ax - cx) * (by - cy) - static_cast<Wide>(ay - cy) * (bx - cx);
    return det > 0 ? 1 : (det < 0 ? -1 : 0);
}

TEST(Orientation, SignIsExactNearALine) {
    std::mt19937_64 random(3);
    std::uniform_int_distribution<std::int64_t> coordinate(std::int64_t{1} << 48, std::int64_t{1} << 49);
    std::uniform_int_distribution<std::int64_t> nudge(-3, 3);
    std::uniform_int_distribution<int> step(1, 64);
    int collinear = 0, decided_by_exact = 0;
    for (int trial = 0; trial < 200000; ++trial) {
        const std::int64_t ax = coordinate(random), ay = coordinate(random);
        const std::int64_t dx = coordinate(random) >> 20, dy = coordinate(random) >> 20;
        const int t = step(random);
        // c on the line through a and b = a + d, then moved a few units off it (or not).
        const std::int64_t cx = ax + dx * t + nudge(random);
        const std::int64_t cy = ay + dy * t + nudge(random);
        const std::int64_t bx = ax + dx, by = ay + dy;
        const int want = integer_sign(ax, ay, bx, by, cx, cy);
        const int got = core::orientation(ax * kUnit, ay * kUnit, bx * kUnit, by * kUnit, cx * kUnit, cy * kUnit);
        ASSERT_EQ(got, want) << trial;
        collinear += want == 0;
        const double left = (ax * kUnit - cx * kUnit) * (by * kUnit - cy * kUnit);
        const double right = (ay * kUnit - cy * kUnit) * (bx * kUnit - cx * kUnit);
        decided_by_exact += (left - right > 0) - (left - right < 0) != want;
    }
    EXPECT_GT(collinear, 1000);
    // Some of these the rounded determinant alone gets wrong.
    EXPECT_GT(decided_by_exact, 0);
}

TEST(Orientation, ExactPathHandlesCancellationAndZero) {
    // Points on y = x at magnitudes where the differences round.
    const double a = 0.5, b = 12.0, c = 24.0;
    EXPECT_EQ(core::orientation(a, a, b, b, c, c), 0);
    EXPECT_EQ(core::orientation(a, a, b, b, c, std::nextafter(c, 100.0)), 1);
    EXPECT_EQ(core::orientation(a, a, b, b, c, std::nextafter(c, 0.0)), -1);
    EXPECT_EQ(core::orientation(0, 0, 0, 0, 1, 1), 0);
    const double big = 4918000.123456789;
    EXPECT_EQ(core::orientation(big, big, big + 1, big + 1, std::nextafter(big, 0.0), big), 1);
}

}  // namespace
}  // namespace vantrel::test
