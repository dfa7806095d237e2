#pragma once
// A decoded chunk tested against many geometries. Points of a chunk lie in scan order,
// so runs of consecutive points stay close together: the chunk is cut into blocks of
// kBlockPoints points, each with the rectangle of its x/y, and a geometry tests the
// points of a block only when its footprint test meets that rectangle. Every kind's
// footprint test is conservative, so a block it misses holds no point it contains.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "geometry/traits.hpp"
#include "las/header.hpp"
#include "las/record_xyz.hpp"

namespace vantrel::core {

inline constexpr std::size_t kBlockPoints = 256;

// The x/y rectangle of each block of `count` records, in `blocks` (its old contents
// discarded). Only for finite coordinates: a NaN would escape every rectangle.
inline void measure_blocks(const las::Transforms& transforms, std::size_t record_length, const uint8_t* records,
                           std::size_t count, std::vector<Rect>& blocks) {
    blocks.clear();
    for (std::size_t first = 0; first < count; first += kBlockPoints) {
        const std::size_t end = std::min(count, first + kBlockPoints);
        const las::Vector3 p = las::scaled_xyz(records + first * record_length, transforms);
        Rect rect{p.x, p.y, p.x, p.y};
        for (std::size_t i = first + 1; i < end; ++i) {
            const las::Vector3 q = las::scaled_xyz(records + i * record_length, transforms);
            rect.min_x = std::min(rect.min_x, q.x);
            rect.max_x = std::max(rect.max_x, q.x);
            rect.min_y = std::min(rect.min_y, q.y);
            rect.max_y = std::max(rect.max_y, q.y);
        }
        blocks.push_back(rect);
    }
}

// Appends to `rows` the places, in file order, of the records that `filter` keeps and
// that lie inside `geometry`: the records compact_inside would keep. `blocks` are the
// records' block rectangles, or empty to test every record; the points of a block are
// tested only where `gate` (a conservative footprint test of the geometry) lets its
// rectangle through.
template <ExtractGeometry G, typename Filter, typename Gate>
void select_inside(const G& geometry, const Filter& filter, const Gate& gate, const las::Transforms& transforms,
                   std::size_t record_length, const uint8_t* records, std::size_t count, std::span<const Rect> blocks,
                   std::vector<uint32_t>& rows) {
    const auto test = [&](std::size_t first, std::size_t end) {
        for (std::size_t i = first; i < end; ++i) {
            const uint8_t* record = records + i * record_length;
            if (!filter.keeps(record)) continue;
            const las::Vector3 p = las::scaled_xyz(record, transforms);
            if (geometry.contains_xyz(p.x, p.y, p.z)) rows.push_back(static_cast<uint32_t>(i));
        }
    };
    if (blocks.empty()) return test(0, count);
    for (std::size_t block = 0; block < blocks.size(); ++block) {
        if (!gate(blocks[block])) continue;
        const std::size_t first = block * kBlockPoints;
        test(first, std::min(count, first + kBlockPoints));
    }
}

}  // namespace vantrel::core
