// The layered LASzip codec (formats 6-10): the shared layered files re-encode to their
// own chunk bytes, synthetic scans survive encode and decode, unchanged attributes
// leave their layers empty, and unsupported items, cut or damaged chunks fail with the
// codec's texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../src/laz/layered.hpp"
#include "las/input_file.hpp"
#include "las/laz/chunks.hpp"
#include "las/laz/laszip_vlr.hpp"
#include "las/point_format.hpp"

namespace las::laz {
namespace {

namespace fs = std::filesystem;

PointFormat format_of(uint8_t number, uint16_t extra_bytes = 0) {
    PointFormat format = *PointFormat::from_number(number);
    format.extra_bytes = extra_bytes;
    return format;
}

template <typename T>
T load(const std::vector<uint8_t>& bytes, size_t at) {
    T value;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

template <typename T>
void store(uint8_t* at, T value) {
    std::memcpy(at, &value, sizeof value);
}

bool is_codec_failure(const Error& error) {
    return error.message == "failed to fill whole buffer" || error.message.rfind("laszip error: ", 0) == 0;
}

// ---------------------------------------------------------------------------------
// Shared files: LAZ writers of several origins. Decoding a chunk and encoding the
// records again must give the very bytes that writer produced.

struct LayeredFile {
    PointFormat format;
    uint64_t points = 0;
    uint64_t point_data = 0;
    LaszipVlr vlr;
};

LayeredFile read_layout(const fs::path& path) {
    std::vector<uint8_t> head(fs::file_size(path));
    auto file = InputFile::open(path);
    EXPECT_TRUE(file.has_value());
    EXPECT_TRUE(file->read_exact_at(0, head).has_value());
    LayeredFile info;
    const auto header_size = load<uint16_t>(head, 94);
    info.point_data = load<uint32_t>(head, 96);
    const auto vlr_count = load<uint32_t>(head, 100);
    info.format = format_of(head[104] & 0x3F);
    info.format.extra_bytes = static_cast<uint16_t>(load<uint16_t>(head, 105) - info.format.base_record_length());
    info.points = load<uint32_t>(head, 107);
    if (info.points == 0 && header_size >= 375) info.points = load<uint64_t>(head, 247);
    size_t at = header_size;
    for (uint32_t i = 0; i < vlr_count; ++i) {
        const auto record_id = load<uint16_t>(head, at + 18);
        const auto length = load<uint16_t>(head, at + 20);
        if (record_id == 22204) {
            auto vlr = LaszipVlr::parse(std::span<const uint8_t>(head.data() + at + 54, length));
            EXPECT_TRUE(vlr.has_value());
            info.vlr = *vlr;
        }
        at += 54 + length;
    }
    return info;
}

class SharedLayeredFile : public ::testing::TestWithParam<const char*> {};

TEST_P(SharedLayeredFile, ChunksDecodeAndReencodeToTheFilesOwnBytes) {
    const fs::path path = fs::path(VANTREL_SHARED_DATA) / "laz" / GetParam();
    if (!fs::exists(path)) GTEST_SKIP() << "shared data file " << path << " is absent";
    const LayeredFile info = read_layout(path);
    ASSERT_EQ(info.vlr.compressor, 3);
    auto file = InputFile::open(path);
    ASSERT_TRUE(file.has_value());
    auto chunks = locate_chunks(*file, info.point_data, info.points, info.vlr);
    ASSERT_TRUE(chunks.has_value()) << chunks.error().message;

    const size_t record_length = info.format.record_length();
    uint64_t decoded = 0;
    for (const ChunkEntry& chunk : *chunks) {
        std::vector<uint8_t> bytes(chunk.byte_size);
        ASSERT_TRUE(file->read_exact_at(chunk.offset, bytes).has_value());
        std::vector<uint8_t> records(chunk.point_count * record_length);
        auto done = decode_layered_chunk(info.vlr.items, info.format, bytes, chunk.point_count, records);
        ASSERT_TRUE(done.has_value()) << done.error().message;
        auto again = encode_layered_chunk(info.format, records);
        ASSERT_TRUE(again.has_value()) << again.error().message;
        ASSERT_EQ(*again, bytes) << "chunk at offset " << chunk.offset;
        decoded += chunk.point_count;
    }
    EXPECT_EQ(decoded, info.points);
}

// Formats 6, 7, 8 and 10; NIR, extra bytes, wave packets, EVLRs and variable-size chunks.
INSTANTIATE_TEST_SUITE_P(Files, SharedLayeredFile,
                         ::testing::Values("1_4_w_evlr.laz", "append-bug.laz", "fullwave.laz", "simple.copc.laz"));

// ---------------------------------------------------------------------------------
// Synthetic scans that reach every branch of the item codecs.

// Records of `format` whose attributes take the paths a real scan takes rarely: channel
// switches into new and already used contexts, every return number / number of returns
// pair, interleaved and far-jumping GPS times, grey and coloured points, every way a
// wave packet offset can relate to the last one, constant and changing extra bytes.
std::vector<uint8_t> scan_records(const PointFormat& format, size_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    auto pick = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    const size_t length = format.record_length();
    std::vector<uint8_t> out(count * length);
    int32_t x = 1000, y = -2000, z = 300;
    uint32_t channel = 0;
    double base_time[4] = {1000.0, 5000.0, 2.0e9, 77.0};
    uint64_t wave_offset = 60;
    uint16_t intensity = 400, source = 7;
    int16_t angle = 0;
    uint16_t rgb[4] = {1000, 2000, 3000, 4000};
    for (size_t i = 0; i < count; ++i) {
        uint8_t* r = out.data() + i * length;
        if (pick(60) == 0) channel = pick(4);  // runs, switching to new and used channels
        const uint32_t point_channel = pick(200) == 0 ? pick(4) : channel;  // lone excursions
        x += static_cast<int32_t>(pick(81)) - 40 + (pick(500) == 0 ? 1 << 24 : 0);
        y += static_cast<int32_t>(pick(61)) - 30;
        z += static_cast<int32_t>(pick(13)) - 6;
        store(r + 0, x);
        store(r + 4, y);
        store(r + 8, z);
        if (pick(4) == 0) intensity = static_cast<uint16_t>(pick(65536));
        store(r + 12, intensity);
        const uint32_t n = pick(10) == 0 ? pick(16) : 1 + pick(3);
        const uint32_t ret = pick(10) == 0 ? pick(16) : 1 + pick(n ? n : 1);
        r[14] = static_cast<uint8_t>((n << 4) | (ret & 15));
        r[15] = static_cast<uint8_t>((pick(50) == 0 ? pick(16) : 0) | (point_channel << 4) | ((i / 300) % 2) << 6 |
                                     (pick(100) == 0 ? 0x80 : 0));
        r[16] = static_cast<uint8_t>(pick(8) == 0 ? pick(256) : 2);
        r[17] = static_cast<uint8_t>(pick(30) == 0 ? pick(256) : 0);
        if (pick(7) == 0) angle = static_cast<int16_t>(static_cast<int32_t>(pick(30001)) - 15000);
        store(r + 18, angle);
        if (pick(5000) == 0) source = static_cast<uint16_t>(pick(65536));
        store(r + 20, source);
        // Four interleaved time sequences; steps that repeat, double, reverse, stall or
        // leap so far that the difference no longer fits 32 bits.
        const uint32_t sequence = pick(20) == 0 ? pick(4) : 0;
        const uint32_t step = pick(100);
        double& t = base_time[sequence];
        if (step < 60) t += 1.0e-5;
        else if (step < 70) t += 2.0e-5;
        else if (step < 75) t -= 3.0e-5;
        else if (step < 80) t += 1.0e-5 * pick(2000);
        else if (step < 82) t += 86400.0 * (1 + pick(30));
        else if (step < 84) t = -t;
        store(r + 22, t);
        size_t at = 30;
        if (format.has_color) {
            if (pick(3) == 0) {
                for (int c = 0; c < 3; ++c) rgb[c] = static_cast<uint16_t>(rgb[c] + pick(512) - 256);
                if (pick(4) == 0) rgb[1] = rgb[2] = rgb[0];  // grey
                if (pick(8) == 0) rgb[2] = static_cast<uint16_t>(pick(65536));
            }
            store(r + at, rgb[0]);
            store(r + at + 2, rgb[1]);
            store(r + at + 4, rgb[2]);
            at += 6;
            if (format.has_nir) {
                if (pick(2) == 0) rgb[3] = static_cast<uint16_t>(rgb[3] + pick(2048) - 1024);
                store(r + at, rgb[3]);
                at += 2;
            }
        }
        if (format.has_waveform) {
            const uint32_t size = 64u << pick(3);
            const uint32_t kind = pick(10);
            const uint64_t offset = kind < 6 ? wave_offset : kind < 8 ? wave_offset + pick(100000)
                                  : kind < 9 ? wave_offset - 512 : wave_offset + (uint64_t{1} << 40);
            r[at] = static_cast<uint8_t>(pick(10) == 0 ? pick(256) : 1);
            store(r + at + 1, offset);
            store(r + at + 9, size);
            store(r + at + 13, static_cast<float>(pick(1000)) * 0.5f);
            store(r + at + 17, 0.25f);
            store(r + at + 21, static_cast<float>(pick(100)) * -0.01f);
            store(r + at + 25, -1.0f);
            wave_offset = (pick(20) == 0 ? offset : offset + size);
            at += 29;
        }
        for (uint32_t b = 0; b < format.extra_bytes; ++b)
            r[at + b] = static_cast<uint8_t>(b % 3 == 0 ? 42 : b % 3 == 1 ? i : pick(256));
    }
    return out;
}

struct RoundTripCase {
    uint8_t format;
    uint16_t extra_bytes;
    size_t count;
};

class LayeredRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(LayeredRoundTrip, DecodedRecordsEqualTheEncodedOnes) {
    const auto [number, extra_bytes, count] = GetParam();
    const PointFormat format = format_of(number, extra_bytes);
    const auto records = scan_records(format, count, number * 100u + extra_bytes);
    auto chunk = encode_layered_chunk(format, records);
    ASSERT_TRUE(chunk.has_value()) << chunk.error().message;
    const LaszipVlr vlr = LaszipVlr::for_format(format);
    std::vector<uint8_t> decoded(records.size(), 0xEE);
    auto done = decode_layered_chunk(vlr.items, format, *chunk, count, decoded);
    ASSERT_TRUE(done.has_value()) << done.error().message;
    const size_t length = format.record_length();
    for (size_t i = 0; i < count; ++i) {
        ASSERT_EQ(0, std::memcmp(decoded.data() + i * length, records.data() + i * length, length))
            << "record " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, LayeredRoundTrip,
                         ::testing::Values(RoundTripCase{6, 0, 20000}, RoundTripCase{7, 0, 20000},
                                           RoundTripCase{8, 0, 20000}, RoundTripCase{9, 0, 20000},
                                           RoundTripCase{10, 0, 20000}, RoundTripCase{6, 5, 20000},
                                           RoundTripCase{10, 3, 20000}, RoundTripCase{8, 1, 1},
                                           RoundTripCase{7, 2, 2}));

// The two steps of a reader that tests positions first: the rest completed through a
// prefix gives exactly the whole decode's records there and leaves the later records
// as the positions step left them.
TEST(LayeredChunk, RestThroughAPrefixCompletesOnlyThePrefix) {
    for (const uint8_t number : {uint8_t{7}, uint8_t{10}}) {
        SCOPED_TRACE("format " + std::to_string(number));
        const PointFormat format = format_of(number, 2);
        const size_t count = 3000;
        const size_t length = format.record_length();
        const auto records = scan_records(format, count, 7u * number);
        auto chunk = encode_layered_chunk(format, records);
        ASSERT_TRUE(chunk.has_value()) << chunk.error().message;
        const LaszipVlr vlr = LaszipVlr::for_format(format);
        for (const uint64_t through : {uint64_t{0}, uint64_t{1}, uint64_t{2}, uint64_t{1777}, uint64_t{count},
                                       uint64_t{count + 5}}) {
            SCOPED_TRACE("through " + std::to_string(through));
            auto decoder = LayeredChunkDecoder::open(vlr.items, format, *chunk);
            ASSERT_TRUE(decoder.has_value()) << decoder.error().message;
            std::vector<uint8_t> out(records.size(), 0xEE);
            ASSERT_TRUE((*decoder)->decode_positions(count, LayerSet{}, out).has_value());
            const std::vector<uint8_t> positions = out;
            ASSERT_TRUE((*decoder)->decode_rest(out, through).has_value());
            const size_t completed = std::min<size_t>(through, count);
            // The first record is whole after the positions step already.
            for (size_t i = 0; i < count; ++i) {
                const uint8_t* expected = (i < completed || i == 0 ? records : positions).data() + i * length;
                ASSERT_EQ(0, std::memcmp(out.data() + i * length, expected, length)) << "record " << i;
            }
        }
    }
}

// One decoder reopened chunk after chunk, as a reader thread does: each chunk decodes
// as a fresh decoder decodes it, whatever came before (a larger chunk, another format,
// a chunk whose positions failed, one whose rest was never read), and it is kept
// whenever the items stay the same.
TEST(LayeredChunk, AReopenedDecoderDecodesEachChunkAsAFreshOne) {
    struct Step {
        uint8_t format;
        size_t count;
        LayerSet early;
        bool rest;  // whether the rest is decoded
        bool cut;   // the chunk cut short: its positions fail
    };
    const LayerSet z_and_class = LayerSet{}.with(Layer::z).with(Layer::classification);
    const Step steps[] = {
        {7, 3000, LayerSet{}, true, false}, {7, 200, z_and_class, true, false}, {7, 2500, LayerSet{}, false, false},
        {7, 4000, LayerSet{}, true, false}, {10, 700, LayerSet{}, true, false}, {10, 900, z_and_class, true, true},
        {10, 600, LayerSet{}, true, false}, {6, 1, LayerSet{}, true, false},     {6, 50, z_and_class, true, false},
    };
    std::unique_ptr<LayeredChunkDecoder> decoder;
    const LayeredChunkDecoder* previous = nullptr;
    uint8_t previous_format = 0;
    uint32_t seed = 1;
    for (const Step& step : steps) {
        SCOPED_TRACE("format " + std::to_string(step.format) + ", " + std::to_string(step.count) + " points");
        const PointFormat format = format_of(step.format, 1);
        const auto records = scan_records(format, step.count, ++seed);
        auto chunk = encode_layered_chunk(format, records);
        ASSERT_TRUE(chunk.has_value()) << chunk.error().message;
        if (step.cut) chunk->resize(chunk->size() / 2);
        const LaszipVlr vlr = LaszipVlr::for_format(format);
        ASSERT_TRUE(LayeredChunkDecoder::open(vlr.items, format, *chunk, decoder).has_value());
        if (step.format == previous_format) {
            EXPECT_EQ(decoder.get(), previous);
        }
        previous = decoder.get();
        previous_format = step.format;

        std::vector<uint8_t> out(records.size(), 0xEE);
        auto positions = decoder->decode_positions(step.count, step.early, out);
        auto fresh = LayeredChunkDecoder::open(vlr.items, format, *chunk);
        ASSERT_TRUE(fresh.has_value());
        std::vector<uint8_t> fresh_out(records.size(), 0xEE);
        auto fresh_positions = (*fresh)->decode_positions(step.count, step.early, fresh_out);
        ASSERT_EQ(positions.has_value(), fresh_positions.has_value());
        if (step.cut) {
            EXPECT_FALSE(positions.has_value());
            continue;
        }
        ASSERT_TRUE(positions.has_value()) << positions.error().message;
        EXPECT_EQ(decoder->decoded_layers(), (*fresh)->decoded_layers());
        if (!step.rest) continue;
        ASSERT_TRUE(decoder->decode_rest(out).has_value());
        EXPECT_EQ(out, records);
    }
}

// The whole chunk is the first record raw, the point count, the nine Point14 layer
// sizes and one size per further layer, then the layers. An attribute that never
// changes costs no bytes, and decoding without its layer keeps the first record's value.
TEST(LayeredChunk, AttributesThatNeverChangeLeaveEmptyLayers) {
    const PointFormat format = format_of(8, 2);
    const size_t length = format.record_length();
    std::vector<uint8_t> records = scan_records(format, 500, 3);
    for (size_t i = 1; i < 500; ++i)  // only x, y and z vary
        std::memcpy(records.data() + i * length + 12, records.data() + 12, length - 12);
    auto chunk = encode_layered_chunk(format, records);
    ASSERT_TRUE(chunk.has_value());

    const std::vector<uint8_t>& bytes = *chunk;
    ASSERT_EQ(0, std::memcmp(bytes.data(), records.data(), length));
    EXPECT_EQ(load<uint32_t>(bytes, length), 500u);
    std::vector<uint32_t> sizes;
    for (size_t i = 0; i < 9 + 2 + 2; ++i) sizes.push_back(load<uint32_t>(bytes, length + 4 + 4 * i));
    EXPECT_GT(sizes[0], 0u);  // channel, returns, x and y
    EXPECT_GT(sizes[1], 0u);  // z
    for (size_t i = 2; i < sizes.size(); ++i) EXPECT_EQ(sizes[i], 0u) << "layer " << i;
    size_t total = length + 4 + 4 * sizes.size();
    for (uint32_t size : sizes) total += size;
    EXPECT_EQ(total, bytes.size());

    std::vector<uint8_t> decoded(records.size());
    ASSERT_TRUE(decode_layered_chunk(LaszipVlr::for_format(format).items, format, bytes, 500, decoded).has_value());
    EXPECT_EQ(decoded, records);
}

// ---------------------------------------------------------------------------------
// Failures.

TEST(LayeredChunk, UnsupportedItemsFailWithTheirTexts) {
    struct Case {
        std::vector<LazItem> items;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{{10, 30, 2}}, "laszip error: Item Point14 with compression version: 2 is not supported"},
        {{{10, 30, 3}, {8, 6, 2}}, "laszip error: Item Rgb12 with compression version: 2 is not supported"},
        {{{10, 30, 3}, {11, 6, 5}}, "laszip error: Item Rgb14 with compression version: 5 is not supported"},
        {{{10, 30, 3}, {3, 6, 3}}, "laszip error: Item with type code: 3 is unknown"},
    };
    const PointFormat format = format_of(7);
    const auto records = scan_records(format, 10, 1);
    auto chunk = encode_layered_chunk(format, records);
    ASSERT_TRUE(chunk.has_value());
    std::vector<uint8_t> out(records.size());
    for (const Case& c : cases) {
        auto done = decode_layered_chunk(c.items, format, *chunk, 10, out);
        ASSERT_FALSE(done.has_value()) << c.text;
        EXPECT_EQ(done.error().message, c.text);
        EXPECT_EQ(done.error().kind, ErrorKind::Laszip);
    }
}

TEST(LayeredChunk, EveryCutOfAChunkFailsAsShortInput) {
    const PointFormat format = format_of(10, 2);
    const size_t count = 300;
    const auto records = scan_records(format, count, 11);
    auto chunk = encode_layered_chunk(format, records);
    ASSERT_TRUE(chunk.has_value());
    const auto items = LaszipVlr::for_format(format).items;
    std::vector<uint8_t> out(records.size());
    for (size_t cut = 0; cut < chunk->size(); ++cut) {
        auto done = decode_layered_chunk(items, format, std::span<const uint8_t>(chunk->data(), cut), count, out);
        ASSERT_FALSE(done.has_value()) << "cut at " << cut;
        ASSERT_EQ(done.error().message, "failed to fill whole buffer") << "cut at " << cut;
    }
    // Asking for more points than the chunk holds reads past its layers.
    std::vector<uint8_t> more(records.size() + format.record_length());
    auto done = decode_layered_chunk(items, format, *chunk, count + 1, more);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().message, "failed to fill whole buffer");
}

// LAZ has no checksums, so a flipped bit may decode to other records; it must never
// read outside the chunk, hang, or fail with a text other than the codec's own.
TEST(LayeredChunk, FlippedBitsDecodeOrFailCleanly) {
    const PointFormat format = format_of(10, 3);
    const size_t count = 400;
    const auto records = scan_records(format, count, 21);
    auto chunk = encode_layered_chunk(format, records);
    ASSERT_TRUE(chunk.has_value());
    const auto items = LaszipVlr::for_format(format).items;
    std::mt19937 rng(5);
    std::vector<uint8_t> out(records.size());
    size_t failures = 0;
    for (int round = 0; round < 600; ++round) {
        std::vector<uint8_t> damaged = *chunk;
        for (int flips = 1 + static_cast<int>(rng() % 4); flips > 0; --flips)
            damaged[rng() % damaged.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        auto done = decode_layered_chunk(items, format, damaged, count, out);
        if (!done) {
            ASSERT_TRUE(is_codec_failure(done.error())) << done.error().message;
            ++failures;
        }
    }
    // Flips in the frame's sizes and at the end of the layers are detected.
    EXPECT_GT(failures, 0u);
}

}  // namespace
}  // namespace las::laz
