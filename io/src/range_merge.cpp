/*
 * Coalesces sorted, non-overlapping byte ranges into fewer requests in one pass, by extending the
 * last request while the gap and the total length allow it.
 */
#include "range_merge.hpp"

#include <algorithm>

namespace vantrel::io {

std::vector<MergedRange> merge_ranges(std::span<const las::ByteRange> ranges, uint64_t size, uint64_t max_gap,
                                      uint64_t max_length) {
    std::vector<MergedRange> merged;
    for (const las::ByteRange& range : ranges) {
        if (range.offset >= size) continue;
        // offset < size here, so size - offset cannot underflow.
        const uint64_t length = std::min(range.length, size - range.offset);
        if (length == 0) continue;
        if (!merged.empty()) {
            MergedRange& last = merged.back();
            const uint64_t last_end = last.offset + last.length;
            // The first test also keeps the subtraction unsigned-safe. For example, with last =
            // [0,100), a range at 150 of length 50 and max_gap 64, the gap is 50, so last becomes
            // [0,200) with wanted 150.
            if (range.offset >= last_end && range.offset - last_end <= max_gap &&
                range.offset + length - last.offset <= max_length) {
                last.length = range.offset + length - last.offset;
                last.wanted += length;
                continue;
            }
        }
        // A new request covers no gap yet, so its wanted count equals its length.
        merged.push_back({range.offset, length, length});
    }
    return merged;
}

}  // namespace vantrel::io
