#pragma once
// One LAZ chunk decoded on its own, under the item lists that real LAZ files carry
// (pointwise formats 0-3 with and without extra bytes, the early single-stream
// version 1 items, layered formats 6, 7, 8 with extra bytes, and 10 with waves).
//
// Input: byte 0 picks the item list, bytes 1-2 (little-endian) the number of points
// to decode, the rest is the chunk.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "las/laz/chunks.hpp"
#include "las/laz/laszip_vlr.hpp"
#include "las/point_format.hpp"
#include "check.hpp"

namespace vantrel::fuzz {

struct ChunkItemList {
    uint8_t format;
    uint16_t extra_bytes;
    uint16_t compressor;
    uint32_t chunk_size;
    std::vector<las::laz::LazItem> items;
};

inline const std::vector<ChunkItemList>& chunk_item_lists() {
    static const std::vector<ChunkItemList> lists = {
        {0, 0, 2, 50000, {{6, 20, 2}}},
        {1, 0, 2, 50000, {{6, 20, 2}, {7, 8, 2}}},
        {2, 0, 2, 50000, {{6, 20, 2}, {8, 6, 2}}},
        {3, 0, 2, 50000, {{6, 20, 2}, {7, 8, 2}, {8, 6, 2}}},
        {3, 27, 2, 50000, {{6, 20, 2}, {7, 8, 2}, {8, 6, 2}, {0, 27, 2}}},
        {3, 0, 1, 0, {{6, 20, 1}, {7, 8, 1}, {8, 6, 1}}},
        {6, 0, 3, 50000, {{10, 30, 3}}},
        {7, 0, 3, 0xFFFFFFFFu, {{10, 30, 3}, {11, 6, 3}}},
        {8, 3, 3, 50000, {{10, 30, 3}, {12, 8, 3}, {14, 3, 3}}},
        {10, 0, 3, 50000, {{10, 30, 3}, {12, 8, 3}, {13, 29, 3}}},
    };
    return lists;
}

// Keeps every run short: a long chunk teaches the fuzzer nothing a short one does not.
constexpr uint16_t kMaxFuzzPoints = 4096;

inline int laz_chunk_one_input(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const auto& lists = chunk_item_lists();
    const ChunkItemList& list = lists[data[0] % lists.size()];
    const uint16_t points = static_cast<uint16_t>((data[1] | (data[2] << 8)) % (kMaxFuzzPoints + 1));
    const std::span<const uint8_t> chunk(data + 3, size - 3);

    las::Result<las::PointFormat> format = las::PointFormat::from_number(list.format);
    VANTREL_FUZZ_CHECK(format.has_value());
    format->extra_bytes = list.extra_bytes;
    format->is_compressed = true;
    las::laz::LaszipVlr vlr;
    vlr.compressor = list.compressor;
    vlr.chunk_size = list.chunk_size;
    vlr.items = list.items;
    if (list.compressor == 1) vlr.version_major = 1, vlr.version_minor = 2;
    las::Result<las::laz::ChunkDecoder> decoder = las::laz::ChunkDecoder::create(vlr, *format);
    VANTREL_FUZZ_CHECK(decoder.has_value());  // every list here comes from a real file

    // Guard bytes after the records catch a decoder that writes past its span even
    // without a sanitizer.
    const size_t record_length = format->record_length();
    std::vector<uint8_t> out(points * record_length + 64, 0xA5);
    las::Result<void> decoded =
        decoder->decode(chunk, points, std::span<uint8_t>(out).first(points * record_length));
    for (size_t i = points * record_length; i < out.size(); ++i) VANTREL_FUZZ_CHECK(out[i] == 0xA5);
    if (!decoded) VANTREL_FUZZ_CHECK(!decoded.error().message.empty());
    return 0;
}

}  // namespace vantrel::fuzz
