// A LAZ writer whose chunks the caller takes and compresses writes exactly the file of
// a writer written whole and closed, whatever the batch cuts and whatever order the
// chunks are compressed in, as long as they come back in order; records undone after a
// mark leave exactly the file of a writer that never saw them.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <thread>
#include <random>
#include <string>
#include <vector>

#include "las/header.hpp"
#include "las/laz/chunks.hpp"
#include "las/point_format.hpp"
#include "las/reader.hpp"
#include "las/writer.hpp"
#include "las_fixtures.hpp"

namespace las {
namespace {

Transforms uniform(double scale, double offset = 0) { return {{scale, offset}, {scale, offset}, {scale, offset}}; }

Header header_for(uint8_t format, Version version, Transforms transforms) {
    Header header;
    header.version = version;
    header.point_format = *PointFormat::from_number(format);
    header.transforms = transforms;
    header.system_identifier = "handover test";
    header.vlrs = {Vlr{"someone", 7, "kept as it is", {1, 2, 3, 4}}};
    return header;
}

// `count` records of `format` with varied, valid attributes, so every LAZ item
// codec sees changing values; x, y, z walk so the bounds grow.
PointRecords varied_records(uint8_t format, Transforms transforms, size_t count, uint32_t seed) {
    PointRecords out{*PointFormat::from_number(format), transforms, {}};
    const size_t length = out.record_length();
    out.bytes.resize(count * length);
    std::mt19937 random(seed);
    for (size_t i = 0; i < count; ++i) {
        uint8_t* r = out.bytes.data() + i * length;
        for (size_t b = 12; b < length; ++b) r[b] = static_cast<uint8_t>(random());
        const int32_t xyz[3] = {static_cast<int32_t>(i * 13 % 100000), static_cast<int32_t>(i / 100),
                                static_cast<int32_t>(random() % 5000)};
        std::memcpy(r, xyz, sizeof xyz);
        const uint8_t returns = static_cast<uint8_t>(1 + random() % 5);
        const uint8_t number = static_cast<uint8_t>(1 + random() % returns);
        if (out.format.is_extended) {
            r[14] = static_cast<uint8_t>(number | (returns << 4));
            r[15] &= 0x3F;  // scanner channel 0..3, flags and directions as drawn
        } else {
            r[14] = static_cast<uint8_t>(number | (returns << 3) | (r[14] & 0xC0));
        }
        if (out.format.has_gps_time) {
            const double time = 1000.0 + static_cast<double>(i) * 0.25;
            std::memcpy(r + (out.format.is_extended ? 22 : 20), &time, sizeof time);
        }
    }
    return out;
}

// The records cut into consecutive batches of the given sizes (the last takes the rest).
std::vector<PointRecords> split(const PointRecords& all, const std::vector<size_t>& sizes) {
    std::vector<PointRecords> batches;
    size_t first = 0;
    for (size_t i = 0; i <= sizes.size() && first < all.size(); ++i) {
        const size_t count = i < sizes.size() ? std::min(sizes[i], all.size() - first) : all.size() - first;
        PointRecords batch{all.format, all.transforms, {}};
        const auto from = all.bytes.begin() + static_cast<std::ptrdiff_t>(first * all.record_length());
        batch.bytes.assign(from, from + static_cast<std::ptrdiff_t>(count * all.record_length()));
        batches.push_back(std::move(batch));
        first += count;
    }
    return batches;
}

std::string message_of(const Result<void>& result) { return result ? "" : result.error().message; }

struct Case {
    const char* name;
    bool laz;
    uint8_t format;
    Version version;
    size_t points;
    std::vector<size_t> batches;
    bool converted = false;  // records in other transforms than the header's
    bool evlrs_and_padding = false;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// 230001 points are four full chunks and one of a single point; 50000 exactly is
// one full chunk and no partial one.
const Case kCases[] = {
    {"laz_format1_one_batch", true, 1, {1, 2}, 230001, {}},
    {"laz_format1_uneven_batches", true, 1, {1, 2}, 230001, {1, 49998, 50002, 7, 99999}},
    {"laz_format1_whole_chunk", true, 1, {1, 2}, 50000, {25000}},
    {"laz_format1_converted", true, 1, {1, 2}, 120000, {60001}, true},
    {"laz_format3_small", true, 3, {1, 2}, 17, {5}},
    {"laz_format7_uneven_batches", true, 7, {1, 4}, 130001, {3, 70000}, false, true},
    {"laz_format7_converted", true, 7, {1, 4}, 60000, {50001}, true, true},
    {"laz_no_points", true, 1, {1, 2}, 0, {}},
    {"las_format1_batches", false, 1, {1, 2}, 60001, {1, 30000}},
    {"las_format7_converted", false, 7, {1, 4}, 20000, {9999}, true, true},
};

// Writes `batches` through a writer that hands its chunks over: every full chunk is
// taken after each batch, compressed in reverse order on threads of its own, then
// appended in the order taken.
std::string write_handing_chunks_over(const std::filesystem::path& path, const Header& header,
                                      const std::vector<PointRecords>& batches) {
    auto writer = Writer::create(path, header);
    if (!writer) return writer.error().message;
    const PointFormat format = writer->header().point_format;
    for (const PointRecords& batch : batches) {
        if (auto written = writer->write(batch); !written) return written.error().message;
        std::vector<std::vector<uint8_t>> taken;
        while (auto chunk = writer->take_full_chunk()) taken.push_back(std::move(*chunk));
        std::vector<std::optional<Result<std::vector<uint8_t>>>> compressed(taken.size());
        std::vector<std::thread> threads;
        for (size_t i = taken.size(); i-- > 0;) {
            threads.emplace_back([&, i] { compressed[i].emplace(laz::encode_chunk(format, taken[i])); });
        }
        for (std::thread& thread : threads) thread.join();
        for (size_t i = 0; i < taken.size(); ++i) {
            if (!*compressed[i]) return compressed[i]->error().message;
            const uint64_t points = taken[i].size() / format.record_length();
            if (auto appended = writer->append_compressed_chunk(**compressed[i], points); !appended) {
                return appended.error().message;
            }
        }
    }
    return message_of(writer->close());
}

class ChunkHandoverTest : public ::testing::TestWithParam<Case> {};

TEST_P(ChunkHandoverTest, WritesTheFileOfAWriterThatCompressesItself) {
    const Case& c = GetParam();
    Header header = header_for(c.format, c.version, uniform(0.01, 5));
    if (c.evlrs_and_padding) {
        header.evlrs = {Vlr{"evlr", 3, "after the points", std::vector<uint8_t>(300, 9)}};
        header.vlr_padding = {1, 2};
        header.point_padding = {3, 4, 5};
        header.padding = {6};
    }
    const PointRecords all = varied_records(c.format, c.converted ? uniform(0.001, 7) : header.transforms, c.points,
                                            static_cast<uint32_t>(c.points));
    const auto name = std::string(c.laz ? "out.laz" : "out.las");
    const auto whole = testing::scratch_dir() / ("whole_" + name);
    {
        auto writer = Writer::create(whole, header);
        ASSERT_TRUE(writer) << writer.error().message;
        ASSERT_EQ(message_of(writer->write(all)), "");
        ASSERT_EQ(message_of(writer->close()), "");
    }
    const auto handed = testing::scratch_dir() / ("handed_" + name);
    ASSERT_EQ(write_handing_chunks_over(handed, header, split(all, c.batches)), "");
    EXPECT_TRUE(testing::read_file(handed) == testing::read_file(whole)) << "the files differ";
}

INSTANTIATE_TEST_SUITE_P(Cases, ChunkHandoverTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Only full chunks are handed out; the rest waits for close(), and a plain LAS writer
// hands out nothing at all.
TEST(ChunkHandover, HandsOutFullChunksOnly) {
    const Header header = header_for(1, {1, 2}, uniform(0.01));
    const PointRecords all = varied_records(1, header.transforms, 120001, 9);
    for (const bool laz : {true, false}) {
        auto writer = Writer::create(testing::scratch_dir() / (laz ? "a.laz" : "a.las"), header);
        ASSERT_TRUE(writer);
        ASSERT_EQ(message_of(writer->write(all)), "");
        size_t chunks = 0;
        while (auto chunk = writer->take_full_chunk()) {
            EXPECT_EQ(chunk->size(), 50000 * all.record_length());
            ++chunks;
        }
        EXPECT_EQ(chunks, laz ? 2u : 0u);
        EXPECT_EQ(writer->header().number_of_points, 120001u);
    }
}

// create_new never takes over a file that is already there.
TEST(ChunkHandover, CreateNewRefusesAnExistingPath) {
    const auto path = testing::scratch_dir() / "taken.laz";
    testing::write_file(path, std::vector<uint8_t>(10, 0xEE));
    const auto created = Writer::create_new(path, true, header_for(1, {1, 2}, uniform(0.01)));
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().message, "File exists (os error 17)");
    EXPECT_EQ(testing::read_file(path), std::vector<uint8_t>(10, 0xEE));

    // The compression is the caller's word, not the name's.
    const auto fresh = testing::scratch_dir() / "fresh.tmp";
    auto writer = Writer::create_new(fresh, true, header_for(1, {1, 2}, uniform(0.01)));
    ASSERT_TRUE(writer);
    EXPECT_TRUE(writer->is_laz());
    ASSERT_EQ(message_of(writer->close()), "");
    auto reader = Reader::open(fresh);
    ASSERT_TRUE(reader);
    EXPECT_TRUE(reader->header().point_format.is_compressed);
}

struct UndoCase {
    const char* name;
    bool laz;
    size_t before;  // points written before the mark
    size_t undone;  // points written after it, then undone
    size_t after;   // points written after the undo
    bool appended_before_undo;  // the chunk side caught up before the undo, or only after it
    uint8_t format = 1;
    Version version{1, 2};
};

void PrintTo(const UndoCase& c, std::ostream* out) { *out << c.name; }

// 20 001 points leave a partial chunk at the mark, which the undone records fill and
// cross; the kept runs after the undo fill it differently again.
const UndoCase kUndoCases[] = {
    {"laz_inside_the_partial_chunk", true, 20001, 100, 40000, false},
    {"laz_across_chunks_appended_late", true, 20001, 130000, 60000, false},
    {"laz_across_chunks_appended_early", true, 20001, 130000, 60000, true},
    {"laz_from_the_start", true, 0, 80000, 70000, false},
    {"laz_at_a_chunk_boundary", true, 50000, 50000, 1, true},
    {"laz_nothing_after", true, 70001, 60000, 0, false},
    {"las_across_the_buffer", false, 20001, 130000, 60000, false},
    {"las_from_the_start", false, 0, 3000, 10, false},
    // LAS 1.5 headers hold the GPS time bounds, which the undone records (the latest
    // times) would widen.
    {"las15_gps_time_bounds", false, 20001, 60000, 0, false, 6, {1, 5}},
    {"laz15_gps_time_bounds", true, 20001, 60000, 0, false, 6, {1, 5}},
};

class UndoTest : public ::testing::TestWithParam<UndoCase> {};

// Takes, compresses and appends every full chunk waiting.
std::string append_taken(Writer& writer, std::vector<std::vector<uint8_t>>& taken) {
    const PointFormat format = writer.header().point_format;
    for (const std::vector<uint8_t>& chunk : taken) {
        auto compressed = laz::encode_chunk(format, chunk);
        if (!compressed) return compressed.error().message;
        if (auto appended = writer.append_compressed_chunk(*compressed, chunk.size() / format.record_length());
            !appended) {
            return appended.error().message;
        }
    }
    taken.clear();
    return "";
}

std::vector<std::vector<uint8_t>> take_all(Writer& writer) {
    std::vector<std::vector<uint8_t>> taken;
    while (auto chunk = writer.take_full_chunk()) taken.push_back(std::move(*chunk));
    return taken;
}

// Records undone after a mark leave the bytes of a writer that never saw them, with
// the chunks formed from them appended before the undo or after it.
TEST_P(UndoTest, LeavesTheFileOfAWriterThatNeverSawTheRecords) {
    const UndoCase& c = GetParam();
    const Header header = header_for(c.format, c.version, uniform(0.01, 5));
    const PointRecords all = varied_records(c.format, header.transforms, c.before + c.undone + c.after, 11);
    const std::vector<PointRecords> parts = split(all, {c.before, c.undone});
    const PointRecords& before = parts[0];
    const PointRecords& undone = parts.size() > 1 ? parts[1] : parts[0];
    const PointRecords after = parts.size() > 2 ? parts[2] : PointRecords{all.format, all.transforms, {}};
    const auto name = std::string(c.laz ? "out.laz" : "out.las");

    const auto expected = testing::scratch_dir() / ("without_" + name);
    {
        auto writer = Writer::create(expected, header);
        ASSERT_TRUE(writer);
        ASSERT_EQ(message_of(writer->write(before)), "");
        ASSERT_EQ(message_of(writer->write(after)), "");
        ASSERT_EQ(message_of(writer->close()), "");
    }
    const auto undoing = testing::scratch_dir() / ("undoing_" + name);
    auto writer = Writer::create(undoing, header);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->can_undo());
    ASSERT_EQ(message_of(writer->write(before)), "");
    std::vector<std::vector<uint8_t>> taken = take_all(*writer);
    ASSERT_EQ(append_taken(*writer, taken), "");
    writer->mark();
    ASSERT_EQ(message_of(writer->write(undone)), "");
    taken = take_all(*writer);
    if (c.appended_before_undo) {
        ASSERT_EQ(append_taken(*writer, taken), "");
    }
    auto chunks = writer->undo_to_mark();
    ASSERT_TRUE(chunks) << chunks.error().message;
    EXPECT_EQ(writer->header().number_of_points, c.before);
    ASSERT_EQ(append_taken(*writer, taken), "");
    ASSERT_EQ(message_of(writer->cut_chunks(*chunks)), "");
    ASSERT_EQ(message_of(writer->write(after)), "");
    taken = take_all(*writer);
    ASSERT_EQ(append_taken(*writer, taken), "");
    ASSERT_EQ(message_of(writer->close()), "");
    EXPECT_TRUE(testing::read_file(undoing) == testing::read_file(expected)) << "the files differ";
}

INSTANTIATE_TEST_SUITE_P(Cases, UndoTest, ::testing::ValuesIn(kUndoCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Only a regular file can be cut back.
TEST(Undo, OnlyOnARegularFile) {
    auto writer = Writer::create("/dev/null", header_for(1, {1, 2}, uniform(0.01)));
    ASSERT_TRUE(writer);
    EXPECT_FALSE(writer->can_undo());
}

}  // namespace
}  // namespace las
