// The staged writer: a writer whose file is memory gives exactly the bytes a file
// writer puts on disk, says which headers write the same file, and leaves no trace
// when dropped open.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "las/header.hpp"
#include "las/point_format.hpp"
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
    header.system_identifier = "staged test";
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

class StagedWriterTest : public ::testing::TestWithParam<Case> {};

TEST_P(StagedWriterTest, GivesTheBytesOfAFileWriter) {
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
    const std::vector<PointRecords> batches = split(all, c.batches);

    const auto path = testing::scratch_dir() / (c.laz ? "out.laz" : "out.las");
    {
        auto writer = Writer::create(path, header);
        ASSERT_TRUE(writer) << writer.error().message;
        for (const PointRecords& batch : batches) ASSERT_EQ(message_of(writer->write(batch)), "");
        ASSERT_EQ(message_of(writer->close()), "");
    }
    auto staged = Writer::stage(c.laz, header);
    ASSERT_TRUE(staged) << staged.error().message;
    // The staged writer sees the whole sequence in one call: batch cuts must not matter.
    ASSERT_EQ(message_of(staged->write(all)), "");
    EXPECT_EQ(staged->header().number_of_points, c.points);
    auto bytes = staged->finish_staged();
    ASSERT_TRUE(bytes) << bytes.error().message;
    EXPECT_TRUE(*bytes == testing::read_file(path)) << "staged bytes differ from the file";
}

INSTANTIATE_TEST_SUITE_P(Cases, StagedWriterTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Batch cuts on the staged side too, against one file written in a single call.
TEST(StagedWriter, BatchCutsDoNotChangeTheBytes) {
    const Header header = header_for(1, {1, 2}, uniform(0.01));
    const PointRecords all = varied_records(1, header.transforms, 210000, 3);
    const auto path = testing::scratch_dir() / "whole.laz";
    {
        auto writer = Writer::create(path, header);
        ASSERT_TRUE(writer);
        ASSERT_EQ(message_of(writer->write(all)), "");
        ASSERT_EQ(message_of(writer->close()), "");
    }
    const std::vector<uint8_t> expected = testing::read_file(path);
    for (const std::vector<size_t>& cuts : {std::vector<size_t>{1, 1, 1}, {49999, 2, 49999, 100000}, {200001}}) {
        auto staged = Writer::stage(true, header);
        ASSERT_TRUE(staged);
        for (const PointRecords& batch : split(all, cuts)) ASSERT_EQ(message_of(staged->write(batch)), "");
        auto bytes = staged->finish_staged();
        ASSERT_TRUE(bytes);
        EXPECT_TRUE(*bytes == expected) << "cut after " << cuts.front();
    }
}

// What the file does not depend on (the statistics a writer recomputes, an old LASzip
// VLR it replaces, the compression flag it sets) may differ; anything written may not.
TEST(StagedWriter, WritesAsTheHeadersThatGiveTheSameFile) {
    Header base = header_for(7, {1, 4}, uniform(0.01));
    base.evlrs = {Vlr{"evlr", 1, "", {1}}};
    auto staged = Writer::stage(true, base);
    ASSERT_TRUE(staged);

    struct Change {
        const char* name;
        void (*apply)(Header&);
        bool same_file;
    };
    const Change changes[] = {
        {"nothing", [](Header&) {}, true},
        {"statistics", [](Header& h) {
             h.number_of_points = 12;
             h.number_of_points_by_return = {{1, 12}};
             h.bounds = {{1, 2, 3}, {4, 5, 6}};
         }, true},
        {"old laszip vlr", [](Header& h) { h.vlrs.push_back(Vlr{"laszip encoded", 22204, "old", {0, 1}}); }, true},
        {"compressed flag", [](Header& h) { h.point_format.is_compressed = true; }, true},
        {"transform", [](Header& h) { h.transforms.z.offset = -0.0; }, false},
        {"system identifier", [](Header& h) { h.system_identifier = "other"; }, false},
        {"vlr data", [](Header& h) { h.vlrs[0].data.back() = 9; }, false},
        {"vlr padding", [](Header& h) { h.vlr_padding = {0}; }, false},
        {"point padding", [](Header& h) { h.point_padding = {0}; }, false},
        {"evlr", [](Header& h) { h.evlrs.clear(); }, false},
        {"extra bytes", [](Header& h) { h.point_format.extra_bytes = 1; }, false},
        {"version", [](Header& h) { h.version = {1, 3}; }, false},
        {"text too long to write", [](Header& h) { h.generating_software = std::string(40, 'g'); }, false},
    };
    for (const Change& change : changes) {
        Header header = base;
        change.apply(header);
        EXPECT_EQ(staged->writes_as(header), change.same_file) << change.name;
    }
}

// A staged writer dropped open has nothing to finish: no message, no file, even when
// its close would fail; a finished one hands over the close failure instead.
TEST(StagedWriter, DroppedOpenLeavesNoTrace) {
    const auto dir = testing::scratch_dir();
    // Return number 6 cannot be counted by a 1.2 header: closing fails.
    PointRecords records = varied_records(1, uniform(0.01), 3, 1);
    records.bytes[14] = static_cast<uint8_t>(6 | (7 << 3));
    const Header header = header_for(1, {1, 2}, uniform(0.01));
    const std::string close_failure = "invalid return number 6 for version Version { major: 1, minor: 2 }";

    for (const bool laz : {true, false}) {
        ::testing::internal::CaptureStderr();
        {
            auto staged = Writer::stage(laz, header);
            ASSERT_TRUE(staged);
            ASSERT_EQ(message_of(staged->write(records)), "");
        }
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

        auto staged = Writer::stage(laz, header);
        ASSERT_TRUE(staged);
        ASSERT_EQ(message_of(staged->write(records)), "");
        auto finished = staged->finish_staged();
        ASSERT_FALSE(finished);
        EXPECT_EQ(finished.error().message, close_failure);
        EXPECT_EQ(message_of(staged->write(records)), "the writer is closed");
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir));

    // The same drop of a file writer does report, which is what the staged one avoids.
    ::testing::internal::CaptureStderr();
    {
        auto writer = Writer::create(dir / "out.las", header);
        ASSERT_TRUE(writer);
        ASSERT_EQ(message_of(writer->write(records)), "");
    }
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(close_failure), std::string::npos);
}

// Where staged bytes land: created or truncated like a writer's file, with the same
// failure texts.
TEST(StagedWriter, StoreFileCreatesAsTheWriterDoes) {
    const auto dir = testing::scratch_dir();
    const Header header = header_for(1, {1, 2}, uniform(0.01));
    const auto missing = dir / "no such folder" / "out.laz";
    const auto created = Writer::create(missing, header);
    ASSERT_FALSE(created);
    const std::vector<uint8_t> contents = {1, 2, 3, 4, 5};
    const auto stored_in_missing = store_file(missing, contents);
    ASSERT_FALSE(stored_in_missing);
    EXPECT_EQ(stored_in_missing.error().message, created.error().message);
    EXPECT_EQ(created.error().message, "No such file or directory (os error 2)");

    const auto path = dir / "out.laz";
    testing::write_file(path, std::vector<uint8_t>(100, 0xEE));
    ::chmod(path.c_str(), 0600);
    ASSERT_EQ(message_of(store_file(path, contents)), "");
    EXPECT_EQ(testing::read_file(path), contents) << "an existing file is truncated";

    const auto fresh = dir / "fresh.laz";
    const mode_t mask = ::umask(0022);
    ::umask(mask);
    ASSERT_EQ(message_of(store_file(fresh, contents)), "");
    struct stat info {};
    ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

}  // namespace
}  // namespace las
