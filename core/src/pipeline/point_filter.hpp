#pragma once
// The per-point test over raw LAS records: the geometry's, bound at compile time per
// geometry kind, and the attribute filter's where there is one. No allocation, no
// virtual call, no decoding beyond x, y, z and the fields the filter reads.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "geometry/traits.hpp"
#include "las/header.hpp"
#include "las/record_xyz.hpp"

namespace vantrel::core {

// The record predicate of an extraction without an attribute filter.
struct KeepsEveryRecord {
    constexpr bool keeps(const uint8_t* /*record*/) const noexcept { return true; }
};

// One past the last of `count` records that lies inside `geometry` and that `filter`
// keeps, or 0 when none does: the test compact_inside makes, from the last record back.
// Reads only what the geometry's test and the filter read.
template <ExtractGeometry G, typename Filter = KeepsEveryRecord>
std::size_t end_of_inside(const G& geometry, const las::Transforms& transforms, std::size_t record_length,
                          const uint8_t* records, std::size_t count, const Filter& filter = {}) noexcept {
    for (std::size_t end = count; end > 0; --end) {
        const uint8_t* record = records + (end - 1) * record_length;
        if (!filter.keeps(record)) continue;
        const las::Vector3 p = las::scaled_xyz(record, transforms);
        if (geometry.contains_xyz(p.x, p.y, p.z)) return end;
    }
    return 0;
}

// Moves the records of `records` (`count` records of `record_length` bytes) that
// `filter` keeps and whose scaled x, y, z lie inside `geometry` to the front, keeping
// their order, and returns how many there are. Records past the returned count are
// left unspecified.
template <ExtractGeometry G, typename Filter = KeepsEveryRecord>
std::size_t compact_inside(const G& geometry, const las::Transforms& transforms, std::size_t record_length,
                           uint8_t* records, std::size_t count, const Filter& filter = {}) noexcept {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const uint8_t* record = records + i * record_length;
        if (!filter.keeps(record)) continue;
        const las::Vector3 p = las::scaled_xyz(record, transforms);
        if (geometry.contains_xyz(p.x, p.y, p.z)) {
            // kept < i here, so source and destination never overlap.
            if (kept != i) std::memcpy(records + kept * record_length, record, record_length);
            ++kept;
        }
    }
    return kept;
}

}  // namespace vantrel::core
