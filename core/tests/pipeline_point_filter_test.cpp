// The per-point filter over raw records: which records survive, in what order, and
// what NaN coordinates and the box's inclusive faces do to them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "geometry/box.hpp"
#include "geometry/cylinder.hpp"
#include "pipeline/point_filter.hpp"

namespace vantrel::test {
namespace {

using core::BoundingBox;

constexpr std::size_t kRecordLength = 20;  // point format 0
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Records of format 0 whose x, y, z are stored as given (scale 1, offset 0, or the
// transforms' NaN offset), each tagged with its position in byte 12.
std::vector<uint8_t> records_of(const std::vector<std::array<int32_t, 3>>& xyz) {
    std::vector<uint8_t> out(xyz.size() * kRecordLength, 0);
    for (std::size_t i = 0; i < xyz.size(); ++i) {
        std::memcpy(out.data() + i * kRecordLength, xyz[i].data(), 12);
        out[i * kRecordLength + 12] = static_cast<uint8_t>(i);
    }
    return out;
}

las::Transforms unit(double offset_z = 0.0) { return {{1.0, 0.0}, {1.0, 0.0}, {1.0, offset_z}}; }

std::vector<int> kept_tags(const std::vector<uint8_t>& records, std::size_t kept) {
    std::vector<int> tags;
    for (std::size_t i = 0; i < kept; ++i) tags.push_back(records[i * kRecordLength + 12]);
    return tags;
}

struct Case {
    const char* name;
    BoundingBox box;
    las::Transforms transforms;
    std::vector<std::array<int32_t, 3>> points;
    std::vector<int> kept;  // tags of the records that survive, in order
};

TEST(CompactInside, KeepsTheRecordsInsideInOrder) {
    const BoundingBox square{0, 10, 0, 10, std::nullopt, std::nullopt};
    const BoundingBox slab{0, 10, 0, 10, 0.0, 5.0};
    const Case cases[] = {
        {"all kept", square, unit(), {{1, 1, 0}, {2, 2, 0}, {3, 3, 0}}, {0, 1, 2}},
        {"none kept", square, unit(), {{-1, 1, 0}, {11, 2, 0}, {3, 30, 0}}, {}},
        {"no records", square, unit(), {}, {}},
        {"faces are inside", square, unit(), {{0, 0, 0}, {10, 10, 0}, {10, 11, 0}, {-1, 0, 0}}, {0, 1}},
        {"kept ones move up in order", square, unit(), {{20, 0, 0}, {5, 5, 0}, {20, 0, 0}, {6, 6, 0}, {7, 7, 0}},
         {1, 3, 4}},
        {"z faces of a slab", slab, unit(), {{1, 1, 0}, {1, 1, 5}, {1, 1, 6}, {1, 1, -1}}, {0, 1}},
        // A NaN x or y is never inside; a NaN z passes the z limits, which only reject
        // on a true comparison.
        {"NaN z passes a slab", slab, unit(kNaN), {{1, 1, 0}, {20, 1, 0}}, {0}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> records = records_of(c.points);
        const std::size_t kept =
            core::compact_inside(c.box, c.transforms, kRecordLength, records.data(), c.points.size());
        EXPECT_EQ(kept_tags(records, kept), c.kept) << c.name;
        // One past the last record kept, in the original order.
        EXPECT_EQ(core::end_of_inside(c.box, c.transforms, kRecordLength, records_of(c.points).data(), c.points.size()),
                  c.kept.empty() ? 0u : static_cast<std::size_t>(c.kept.back()) + 1)
            << c.name;
    }
}

TEST(CompactInside, NaNPositionsAreOutside) {
    const las::Transforms nan_x{{1.0, kNaN}, {1.0, 0.0}, {1.0, 0.0}};
    const las::Transforms nan_y{{1.0, 0.0}, {1.0, kNaN}, {1.0, 0.0}};
    const BoundingBox square{0, 10, 0, 10, std::nullopt, std::nullopt};
    const core::VerticalCylinder cylinder{5, 5, 10};
    for (const las::Transforms& transforms : {nan_x, nan_y}) {
        std::vector<uint8_t> records = records_of({{1, 1, 0}, {5, 5, 0}});
        EXPECT_EQ(core::compact_inside(square, transforms, kRecordLength, records.data(), 2), 0u);
        EXPECT_EQ(core::compact_inside(cylinder, transforms, kRecordLength, records.data(), 2), 0u);
    }
}

}  // namespace
}  // namespace vantrel::test
