#pragma once
// Where a reader's bytes come from: a local file read by position, or a remote object
// read by ranges. The reader above asks for bytes by offset and length only, so every
// line of it is shared by both. Implementations must allow reads from several threads
// at once.
#include <cstdint>
#include <span>

#include "las/error.hpp"

namespace las {

// [offset, offset + length) of the source.
struct ByteRange {
    uint64_t offset = 0;
    uint64_t length = 0;
};

class ByteSource {
public:
    virtual ~ByteSource() = default;

    virtual uint64_t size() const noexcept = 0;

    // Fills `out` from `offset`; "failed to fill whole buffer" if the source ends first.
    virtual Result<void> read_exact_at(uint64_t offset, std::span<uint8_t> out) const = 0;

    // A hint that `ranges` (sorted by offset, not overlapping) will be read next, in
    // that order, each at most once. A remote source fetches them ahead, many at a time;
    // a local file ignores it. Reads outside the ranges stay valid.
    virtual void will_read(std::span<const ByteRange> ranges) const { (void)ranges; }

protected:
    ByteSource() = default;
    ByteSource(const ByteSource&) = default;
    ByteSource& operator=(const ByteSource&) = default;
};

}  // namespace las
