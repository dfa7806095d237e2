#pragma once
// What a tile index may keep of a remote tile so that an extraction can ask for its
// chunks in its first round trip: the bytes a reader reads before it can plan (the
// header and VLRs, the LAZ chunk table or the COPC hierarchy pages), with the object's
// validators seen when they were taken. An extraction trusts them only once the
// object's first response carries the same validators.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vantrel::io {

struct StoredRange {
    uint64_t offset = 0;
    std::vector<uint8_t> bytes;
};

struct StoredLayout {
    uint64_t size = 0;          // the object's size (a Content-Range total)
    std::string etag;           // empty: the server sent none
    std::string last_modified;  // empty: the server sent none
    std::vector<StoredRange> ranges;  // by offset, neither overlapping nor touching, inside `size`

    uint64_t stored_bytes() const;
};

// The ranges as one blob: per range its offset and length (little-endian 64-bit) and
// its bytes.
std::vector<uint8_t> encode_ranges(std::span<const StoredRange> ranges);
// The ranges of a blob encode_ranges wrote, checked against an object of `size` bytes:
// nothing for a blob that is cut short, holds ranges out of order or overlapping, or
// past `size`.
std::optional<std::vector<StoredRange>> decode_ranges(std::span<const uint8_t> blob, uint64_t size);

}  // namespace vantrel::io
