#pragma once
// Which requests cover the ranges a reader will need: ranges closer than a gap are
// fetched in one request (the bytes between cost less than another round trip),
// up to a size beyond which a request would hold too much in memory at once.
#include <cstdint>
#include <span>
#include <vector>

#include "las/byte_source.hpp"

namespace vantrel::io {

struct MergedRange {
    uint64_t offset = 0;
    uint64_t length = 0;
    uint64_t wanted = 0;  // bytes of the listed ranges inside it (the gaps not counted)
};

// `ranges` sorted by offset, not overlapping. Each is first clipped to [0, size) and
// dropped when nothing is left. A range starts a new request when the gap before it
// exceeds `max_gap` or when adding it would pass `max_length`; a range longer than
// `max_length` is one request alone.
std::vector<MergedRange> merge_ranges(std::span<const las::ByteRange> ranges, uint64_t size, uint64_t max_gap,
                                      uint64_t max_length);

}  // namespace vantrel::io
