#include "vantrel_io/stored_layout.hpp"

#include <cstring>

namespace vantrel::io {
namespace {

void put_u64(std::vector<uint8_t>& out, uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint64_t get_u64(const uint8_t* at) {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value |= static_cast<uint64_t>(at[i]) << (8 * i);
    return value;
}

}  // namespace

uint64_t StoredLayout::stored_bytes() const {
    uint64_t total = 0;
    for (const StoredRange& range : ranges) total += range.bytes.size();
    return total;
}

std::vector<uint8_t> encode_ranges(std::span<const StoredRange> ranges) {
    std::vector<uint8_t> blob;
    for (const StoredRange& range : ranges) {
        put_u64(blob, range.offset);
        put_u64(blob, range.bytes.size());
        blob.insert(blob.end(), range.bytes.begin(), range.bytes.end());
    }
    return blob;
}

std::optional<std::vector<StoredRange>> decode_ranges(std::span<const uint8_t> blob, uint64_t size) {
    std::vector<StoredRange> ranges;
    uint64_t end_of_last = 0;
    std::size_t at = 0;
    while (at < blob.size()) {
        if (blob.size() - at < 16) return std::nullopt;
        const uint64_t offset = get_u64(blob.data() + at);
        const uint64_t length = get_u64(blob.data() + at + 8);
        at += 16;
        if (length == 0 || length > blob.size() - at) return std::nullopt;
        if (offset > size || length > size - offset) return std::nullopt;
        if (!ranges.empty() && offset <= end_of_last) return std::nullopt;
        ranges.push_back({offset, std::vector<uint8_t>(blob.begin() + static_cast<std::ptrdiff_t>(at),
                                                       blob.begin() + static_cast<std::ptrdiff_t>(at + length))});
        end_of_last = offset + length;
        at += length;
    }
    return ranges;
}

}  // namespace vantrel::io
