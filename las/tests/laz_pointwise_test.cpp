// The pointwise LASzip codec (formats 0-5): encode/decode round trips of every item
// through the chunk API, and the failures of corrupt or unsupported input.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "las/laz/chunks.hpp"
#include "las/laz/laszip_vlr.hpp"
#include "las/point_format.hpp"

namespace las::laz {
namespace {

PointFormat format_of(uint8_t number, uint16_t extra_bytes = 0) {
    PointFormat format = *PointFormat::from_number(number);
    format.extra_bytes = extra_bytes;
    return format;
}

int32_t wrapping_add(int32_t a, int64_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

template <typename T>
void put(std::vector<uint8_t>& records, size_t at, T value) {
    std::memcpy(records.data() + at, &value, sizeof value);
}

// Records that look like a scan where it matters to the models: runs of near
// neighbours with rare long jumps, pulses with several returns, repeated and
// increasing GPS times with an occasional jump to a far time and back (several time
// sequences), NaN and negative times, colour runs with equal and unequal channels,
// wave packets both contiguous and scattered, extra bytes that mostly repeat.
std::vector<uint8_t> scan_records(const PointFormat& format, size_t count, uint64_t seed) {
    std::mt19937_64 rng(seed);
    const size_t length = format.record_length();
    std::vector<uint8_t> records(count * length);
    int32_t x = 1000000, y = -2000000, z = 5000;
    double time = 123456.789;
    uint16_t red = 100, green = 200, blue = 300;
    uint64_t wave_offset = 1000;
    uint32_t wave_size = 64;
    uint8_t returns = 1, ret = 1;
    for (size_t i = 0; i < count; ++i) {
        const size_t at = i * length;
        const uint64_t dice = rng() % 1000;
        if (dice == 0) {  // a long jump, beyond 32-bit differences
            x = wrapping_add(x, static_cast<int64_t>(rng() % 2000000000) - 1000000000);
        } else {
            x = wrapping_add(x, static_cast<int64_t>(rng() % 41) - 20);
        }
        y = wrapping_add(y, static_cast<int64_t>(rng() % 31) - 15);
        z = dice == 1 ? std::numeric_limits<int32_t>::min() : wrapping_add(z, static_cast<int64_t>(rng() % 11) - 5);
        if (ret >= returns) {
            returns = static_cast<uint8_t>(1 + (rng() % 8 == 0 ? rng() % 7 : 0));
            ret = 1;
        } else {
            ++ret;
        }
        put(records, at, x);
        put(records, at + 4, y);
        put(records, at + 8, z);
        put(records, at + 12, static_cast<uint16_t>(rng() % 4 == 0 ? rng() % 65536 : 1200 + rng() % 5));
        const uint8_t flags = static_cast<uint8_t>((ret & 7) | ((returns & 7) << 3) | ((rng() % 50 == 0) << 6) |
                                                   ((rng() % 200 == 0) << 7));
        records[at + 14] = flags;
        records[at + 15] = static_cast<uint8_t>(rng() % 10 == 0 ? rng() % 32 : 2);
        records[at + 16] = static_cast<uint8_t>(static_cast<int8_t>(rng() % 181) - 90);
        records[at + 17] = static_cast<uint8_t>(rng() % 100 == 0 ? rng() % 256 : 0);
        put(records, at + 18, static_cast<uint16_t>(rng() % 500 == 0 ? rng() % 65536 : 17));
        size_t field = at + 20;
        if (format.has_gps_time) {
            const uint64_t t = rng() % 100;
            if (ret == 1) time += t < 60 ? 0.00001 : (t < 90 ? 0.00001 * static_cast<double>(rng() % 600) : 0.0);
            double stored = time;
            if (t == 97) stored = -time;                                   // another sequence, far away
            if (t == 98) stored = std::numeric_limits<double>::quiet_NaN();
            if (t == 99) stored = time + 1e9;                              // a jump and back
            put(records, field, stored);
            field += 8;
        }
        if (format.has_color) {
            if (rng() % 20 == 0) red = static_cast<uint16_t>(rng());
            if (rng() % 10 == 0) green = static_cast<uint16_t>(red + rng() % 300);
            if (rng() % 3 == 0) blue = rng() % 2 ? red : static_cast<uint16_t>(rng());
            const bool grey = rng() % 5 == 0;
            put(records, field, red);
            put(records, field + 2, grey ? red : green);
            put(records, field + 4, grey ? red : blue);
            field += 6;
        }
        if (format.has_waveform) {
            const uint64_t w = rng() % 10;
            if (w < 5) wave_offset += wave_size;                // contiguous packets
            else if (w < 8) wave_offset += rng() % 100000;       // a small gap
            else if (w == 8) wave_offset = rng();                // anywhere in the file
            if (rng() % 10 == 0) wave_size = static_cast<uint32_t>(rng() % 512);
            records[field] = static_cast<uint8_t>(rng() % 3);
            put(records, field + 1, wave_offset);
            put(records, field + 9, wave_size);
            put(records, field + 13, static_cast<float>(rng() % 1000) * 0.25f);
            put(records, field + 17, static_cast<float>(rng() % 7) * -0.001f);
            put(records, field + 21, 0.5f);
            put(records, field + 25, static_cast<float>(i));
            field += 29;
        }
        for (size_t b = 0; b < format.extra_bytes; ++b)
            records[field + b] = static_cast<uint8_t>(rng() % 8 == 0 ? rng() : b * 3);
    }
    return records;
}

struct FormatCase {
    uint8_t number;
    uint16_t extra_bytes;
};

class PointwiseRoundTrip : public ::testing::TestWithParam<FormatCase> {};

// Every item codec of formats 0-5: what encode_chunk writes, ChunkDecoder reads back
// bit for bit, whatever the chunk length (one point is raw only).
TEST_P(PointwiseRoundTrip, ChunksDecodeToTheEncodedRecords) {
    const PointFormat format = format_of(GetParam().number, GetParam().extra_bytes);
    const LaszipVlr vlr = LaszipVlr::for_format(format);
    auto decoder = ChunkDecoder::create(vlr, format);
    ASSERT_TRUE(decoder) << decoder.error().message;
    for (const size_t count : {size_t{1}, size_t{2}, size_t{5000}}) {
        const auto records = scan_records(format, count, GetParam().number * 100 + count);
        auto chunk = encode_chunk(format, records);
        ASSERT_TRUE(chunk) << chunk.error().message;
        std::vector<uint8_t> decoded(records.size());
        auto result = decoder->decode(*chunk, count, decoded);
        ASSERT_TRUE(result) << result.error().message;
        ASSERT_EQ(decoded, records) << "count " << count;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, PointwiseRoundTrip,
                         ::testing::Values(FormatCase{0, 0}, FormatCase{1, 0}, FormatCase{2, 0}, FormatCase{3, 0},
                                           FormatCase{4, 0}, FormatCase{5, 0}, FormatCase{1, 1}, FormatCase{3, 7},
                                           FormatCase{5, 12}),
                         [](const auto& info) {
                             return "format" + std::to_string(info.param.number) + "_extra" +
                                    std::to_string(info.param.extra_bytes);
                         });

// The intensity of an unchanged point is the last one coded for its return pattern,
// which is 0 right after the raw first point, not the first point's intensity.
TEST(PointwiseChunk, UnchangedPointAfterTheFirstTakesTheCodedIntensity) {
    const PointFormat format = format_of(0);
    std::vector<uint8_t> records(4 * 20, 0);
    const uint16_t intensities[] = {500, 0, 0, 7};
    for (size_t i = 0; i < 4; ++i) {
        records[i * 20 + 14] = 0x09;  // return 1 of 1
        put(records, i * 20 + 12, intensities[i]);
    }
    const auto chunk = *encode_chunk(format, records);
    std::vector<uint8_t> decoded(records.size());
    ASSERT_TRUE(ChunkDecoder::create(LaszipVlr::for_format(format), format)->decode(chunk, 4, decoded));
    EXPECT_EQ(decoded, records);
}

// A chunk cut anywhere after its raw first record fails with the short-read text,
// and a decoder never writes past the records it was asked for.
TEST(PointwiseChunk, CutChunkFailsWithShortRead) {
    const PointFormat format = format_of(3, 2);
    const auto records = scan_records(format, 3000, 5);
    const auto chunk = *encode_chunk(format, records);
    auto decoder = *ChunkDecoder::create(LaszipVlr::for_format(format), format);
    for (const size_t keep : {size_t{0}, size_t{10}, size_t{40}, chunk.size() / 2, chunk.size() - 1}) {
        std::vector<uint8_t> cut(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(keep));
        std::vector<uint8_t> out(records.size() + 64, 0xAB);
        auto result = decoder.decode(cut, 3000, std::span<uint8_t>(out).first(records.size()));
        ASSERT_FALSE(result) << "kept " << keep;
        EXPECT_EQ(result.error().message, "failed to fill whole buffer");
        for (size_t i = records.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0xAB);
    }
}

// Flipped bits in a chunk: decoding ends in a result or a short read, never outside
// the spans (a sanitizer build turns any stray access into a failure here).
TEST(PointwiseChunk, FlippedBitsNeverEscapeTheBuffers) {
    for (const uint8_t number : {1, 3, 4, 5}) {
        const PointFormat format = format_of(number, 3);
        const auto records = scan_records(format, 800, number);
        const auto chunk = *encode_chunk(format, records);
        auto decoder = *ChunkDecoder::create(LaszipVlr::for_format(format), format);
        std::mt19937_64 rng(number);
        size_t failures = 0;
        for (int round = 0; round < 300; ++round) {
            std::vector<uint8_t> damaged = chunk;
            for (int flips = 0; flips < 1 + round % 4; ++flips) damaged[rng() % damaged.size()] ^= uint8_t(1u << (rng() % 8));
            std::vector<uint8_t> out(records.size());
            auto result = decoder.decode(damaged, 800, out);
            if (!result) {
                ++failures;
                EXPECT_EQ(result.error().message, "failed to fill whole buffer");
            }
        }
        // Garbage usually makes the decoder want more bytes than the chunk holds.
        EXPECT_GT(failures, 0u) << "format " << int(number);
    }
}

// Extra bytes split over several byte items code each byte with its own model, just
// like one item does, so the same chunk decodes through the general item path.
TEST(PointwiseChunk, SplitByteItemsDecodeLikeOne) {
    const PointFormat format = format_of(3, 7);
    const auto records = scan_records(format, 2000, 9);
    const auto chunk = *encode_chunk(format, records);
    LaszipVlr vlr = LaszipVlr::for_format(format);
    vlr.items.back().size = 3;
    vlr.items.push_back({0, 4, 2});
    auto decoder = ChunkDecoder::create(vlr, format);
    ASSERT_TRUE(decoder) << decoder.error().message;
    std::vector<uint8_t> decoded(records.size());
    ASSERT_TRUE(decoder->decode(chunk, 2000, decoded));
    EXPECT_EQ(decoded, records);
}

TEST(LaszipVlr, ItemsFollowThePointFormat) {
    struct Case {
        uint8_t format;
        uint16_t extra;
        uint16_t compressor;
        std::vector<LazItem> items;
    };
    const std::vector<Case> cases = {
        {0, 0, 2, {{6, 20, 2}}},
        {1, 0, 2, {{6, 20, 2}, {7, 8, 2}}},
        {2, 4, 2, {{6, 20, 2}, {8, 6, 2}, {0, 4, 2}}},
        {3, 0, 2, {{6, 20, 2}, {7, 8, 2}, {8, 6, 2}}},
        {4, 0, 2, {{6, 20, 2}, {7, 8, 2}, {9, 29, 1}}},
        {5, 2, 2, {{6, 20, 2}, {7, 8, 2}, {8, 6, 2}, {9, 29, 1}, {0, 2, 2}}},
        {6, 0, 3, {{10, 30, 3}}},
        {7, 1, 3, {{10, 30, 3}, {11, 6, 3}, {14, 1, 3}}},
        {8, 0, 3, {{10, 30, 3}, {12, 8, 3}}},
        {9, 0, 3, {{10, 30, 3}, {13, 29, 3}}},
        {10, 5, 3, {{10, 30, 3}, {12, 8, 3}, {13, 29, 3}, {14, 5, 3}}},
    };
    for (const Case& c : cases) {
        const LaszipVlr vlr = LaszipVlr::for_format(format_of(c.format, c.extra));
        EXPECT_EQ(vlr.compressor, c.compressor) << "format " << int(c.format);
        EXPECT_EQ(vlr.items, c.items) << "format " << int(c.format);
        uint32_t total = 0;
        for (const LazItem& item : vlr.items) total += item.size;
        EXPECT_EQ(total, format_of(c.format, c.extra).record_length()) << "format " << int(c.format);
    }
}

TEST(LaszipVlr, SerializedBytesAndParseRoundTrip) {
    const LaszipVlr vlr = LaszipVlr::for_format(format_of(3, 2));
    const std::vector<uint8_t> bytes = vlr.serialize();
    const std::vector<uint8_t> expected = {
        2, 0, 0, 0, 2, 2, 0, 0,                          // compressor, coder, version 2.2 r0
        0, 0, 0, 0, 0x50, 0xC3, 0, 0,                    // options, chunk size 50000
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // special EVLRs: -1
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // and their offset: -1
        4, 0,                                            // items
        6, 0, 20, 0, 2, 0, 7, 0, 8, 0, 2, 0, 8, 0, 6, 0, 2, 0, 0, 0, 2, 0, 2, 0};
    EXPECT_EQ(bytes, expected);
    auto parsed = LaszipVlr::parse(bytes);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->items, vlr.items);
    EXPECT_EQ(parsed->chunk_size, 50000u);
    EXPECT_EQ(parsed->offset_to_special_evlrs, -1);
}

TEST(LaszipVlr, MalformedRecordsFail) {
    auto bytes = LaszipVlr::for_format(format_of(1)).serialize();
    const std::vector<uint8_t> short_items(bytes.begin(), bytes.end() - 1);
    const std::vector<uint8_t> short_fixed(bytes.begin(), bytes.begin() + 20);
    EXPECT_EQ(LaszipVlr::parse(short_items).error().message, "laszip error: IoError: failed to fill whole buffer");
    EXPECT_EQ(LaszipVlr::parse(short_fixed).error().message, "laszip error: IoError: failed to fill whole buffer");
    bytes[0] = 4;
    EXPECT_EQ(LaszipVlr::parse(bytes).error().message, "laszip error: Compressor type 4 is not valid");
}

TEST(ChunkDecoder, UnsupportedItemListsFailWithTheirText) {
    struct Case {
        uint16_t compressor;
        std::vector<LazItem> items;
        uint8_t format;
        const char* text;
    };
    const std::vector<Case> cases = {
        {2, {{6, 20, 2}, {15, 8, 2}}, 1, "laszip error: Item with type code: 15 is unknown"},
        {2, {{6, 20, 2}, {3, 8, 2}}, 1, "laszip error: Item with type code: 3 is unknown"},
        {2, {{6, 20, 3}}, 0, "laszip error: Item Point10 with compression version: 3 is not supported"},
        {2, {{6, 20, 2}, {7, 8, 0}}, 1, "laszip error: Item GpsTime with compression version: 0 is not supported"},
        {2, {{6, 20, 2}, {7, 8, 2}, {9, 29, 3}}, 4,
         "laszip error: Item WavePacket13 with compression version: 3 is not supported"},
        {2, {{10, 30, 3}}, 6, "laszip error: Item Point14 with compression version: 3 is not supported"},
        {0, {{6, 20, 2}}, 0, "laszip error: Compressor type 0 is not supported"},
        {7, {{6, 20, 2}}, 0, "laszip error: Compressor type 7 is not valid"},
        {2, {{6, 20, 2}, {7, 8, 2}}, 0, "laszip error: Point format 0 is not supported"},
        {2, {{6, 20, 2}}, 1, "laszip error: Point format 1 is not supported"},
        {2, {{6, 20, 2}, {8, 6, 2}, {7, 8, 2}}, 3, "laszip error: Point format 3 is not supported"},
        {3, {{6, 20, 2}}, 0, "laszip error: Point format 0 is not supported"},
    };
    for (const Case& c : cases) {
        LaszipVlr vlr;
        vlr.compressor = c.compressor;
        vlr.items = c.items;
        auto decoder = ChunkDecoder::create(vlr, format_of(c.format));
        ASSERT_FALSE(decoder) << c.text;
        EXPECT_EQ(decoder.error().message, c.text);
    }
}

}  // namespace
}  // namespace las::laz
