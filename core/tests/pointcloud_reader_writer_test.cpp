// The point-cloud layer: las failures wrapped whole, the version raise logged, chunked
// reading equal to whole-tile reading, writer failures as OutputError, and the
// failure of an implicit close reported through the log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gpkg_fixture.hpp"
#include "las/reader.hpp"
#include "pipeline_tiles.hpp"
#include "pointcloud/reader.hpp"
#include "pointcloud/writer.hpp"

namespace vantrel::test {
namespace {

using core::PointCloudReader;
using core::PointCloudWriter;
using core::Error;
using log::Level;

TEST(PointCloudReaderTest, LasFailuresBecomePointCloudIoKeptWhole) {
    TempDir dir;
    const auto garbage = dir.path() / "garbage.las";
    std::ofstream(garbage) << "not a point cloud at all, but long enough to hold a few header fields";
    for (const auto& file : {dir.path() / "missing.las", garbage}) {
        SCOPED_TRACE(file.string());
        auto direct = las::Reader::open(file);
        ASSERT_FALSE(direct);
        auto wrapped = PointCloudReader::open(file);
        ASSERT_FALSE(wrapped);
        EXPECT_EQ(wrapped.error().kind(), Error::Kind::PointCloudIO);
        EXPECT_EQ(wrapped.error().to_string(), "LAS/LAZ file error: " + direct.error().message);
        const auto source = wrapped.error().source();
        ASSERT_TRUE(source && source->point_cloud);
        EXPECT_EQ(source->point_cloud->kind, direct.error().kind);
        EXPECT_EQ(source->point_cloud->os_error, direct.error().os_error);
    }
    EXPECT_EQ(PointCloudReader::open(dir.path() / "missing.las").error().to_string(),
              "LAS/LAZ file error: No such file or directory (os error 2)");
}

// A file labelled 1.2 that holds format 6 records is delivered as 1.4, and the raise
// reaches the log at warning level.
TEST(PointCloudReaderTest, VersionRaiseIsLoggedAsWarning) {
    TempDir dir;
    const auto file = dir.path() / "labelled-1.2.las";
    TileSpec spec{grid_points(10, 0, 5)};
    spec.format = 6;
    spec.version = {1, 4};
    ASSERT_EQ(write_tile(file, spec), "");
    {
        std::fstream patch(file, std::ios::in | std::ios::out | std::ios::binary);
        patch.seekp(25);  // version minor
        patch.put(2);
    }
    LogCapture logs{Level::Warn};
    auto reader = PointCloudReader::open(file);
    ASSERT_TRUE(reader) << reader.error().to_string();
    EXPECT_EQ(reader->header().version, (las::Version{1, 4}));
    EXPECT_EQ(logs.lines(), (std::vector<LogLine>{{Level::Warn, "vantrel_core::pointcloud::reader",
                                                   "upgrading las version to 1.4 (from 1.2)"}}));
    auto points = reader->points();
    ASSERT_TRUE(points) << points.error().to_string();
    EXPECT_EQ(points->size(), 10u);
}

// The chunks, read in any order and put end to end, are exactly the tile's points.
TEST(PointCloudReaderTest, ChunksTogetherAreThePoints) {
    const std::filesystem::path shared = VANTREL_SHARED_DATA;
    if (!std::filesystem::is_directory(shared)) GTEST_SKIP() << "shared data absent: " << shared;
    std::vector<std::filesystem::path> files;
    for (const char* folder : {"las", "laz", "tiles/lone-star"}) {
        for (const auto& entry : std::filesystem::directory_iterator(shared / folder)) files.push_back(entry.path());
    }
    size_t compared = 0;
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        auto reader = PointCloudReader::open(file);
        if (!reader) continue;  // files that do not open are the LAS library's tests
        auto whole = reader->points();
        if (!whole) continue;
        const size_t length = reader->record_format().record_length();
        std::vector<std::vector<uint8_t>> chunks(reader->chunk_count());
        uint64_t counted = 0;
        for (size_t i = chunks.size(); i-- > 0;) {
            ASSERT_TRUE(reader->read_chunk(i, chunks[i]));
            EXPECT_EQ(chunks[i].size(), reader->chunk_point_count(i) * length);
            counted += reader->chunk_point_count(i);
        }
        std::vector<uint8_t> joined;
        for (const auto& chunk : chunks) joined.insert(joined.end(), chunk.begin(), chunk.end());
        EXPECT_EQ(counted, reader->header().number_of_points);
        EXPECT_TRUE(joined == whole->bytes);
        EXPECT_TRUE(whole->format.same_layout(reader->record_format()));
        ++compared;
    }
    EXPECT_GT(compared, 10u);
}

TEST(PointCloudWriterTest, CreateFailureIsOutputError) {
    TempDir dir;
    las::Header header;
    header.point_format = las::PointFormat::from_number(1).value();
    auto writer = PointCloudWriter::create(dir.path() / "no-such-folder" / "out.las", header);
    ASSERT_FALSE(writer);
    EXPECT_EQ(writer.error().kind(), Error::Kind::OutputError);
    EXPECT_EQ(writer.error().to_string(), "Output file error: No such file or directory (os error 2)");
}

// Return number 6 fits a format 1 record but not the by-return counters of version
// 1.2, so closing fails: explicitly as OutputError, implicitly through the error log.
TEST(PointCloudWriterTest, CloseFailureExplicitAndImplicit) {
    TempDir dir;
    las::Header header;
    header.version = {1, 2};
    header.point_format = las::PointFormat::from_number(1).value();
    las::PointRecords sixth = make_records({{1, 2, 3}}, 6, header.transforms);
    sixth.bytes[14] = 0x76;  // return 6 of 7

    std::string explicit_text;
    {
        auto writer = PointCloudWriter::create(dir.path() / "explicit.las", header);
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->write_points(sixth));
        auto closed = writer->close();
        ASSERT_FALSE(closed);
        EXPECT_EQ(closed.error().kind(), Error::Kind::OutputError);
        explicit_text = closed.error().to_string();
        EXPECT_NE(explicit_text.find("invalid return number 6 for version"), std::string::npos) << explicit_text;
    }

    LogCapture logs{Level::Error};
    {
        auto writer = PointCloudWriter::create(dir.path() / "implicit.las", header);
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->write_points(sixth));
    }
    const std::vector<LogLine> lines = logs.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, Level::Error);
    EXPECT_EQ(lines[0].target, "vantrel_core::pointcloud::writer");
    const std::string las_text = explicit_text.substr(std::string("Output file error: ").size());
    EXPECT_NE(lines[0].message.find(las_text), std::string::npos) << lines[0].message;
}

// Many small batches, with a change of transforms in between, give the same file as
// handing each batch to the LAS writer on its own: LAZ output coalesces batches to
// compress chunks in parallel, which must not show in the bytes.
TEST(PointCloudWriterTest, BatchesWriteTheSameFileAsOneByOne) {
    TempDir dir;
    las::Header header;
    header.version = {1, 2};
    header.point_format = las::PointFormat::from_number(1).value();
    header.transforms = {{0.01, 0.0}, {0.01, 0.0}, {0.01, 0.0}};
    const las::Transforms other{{0.001, 5.0}, {0.01, 0.0}, {0.01, 1.0}};
    std::vector<las::PointRecords> batches;
    for (int b = 0; b < 40; ++b) {
        batches.push_back(make_records(grid_points(7000 + 13 * b, b, 5), 1, b == 20 ? other : header.transforms));
    }
    for (const char* name : {"out.laz", "out.las"}) {
        SCOPED_TRACE(name);
        const auto ours = dir.path() / (std::string("ours-") + name);
        const auto plain = dir.path() / (std::string("plain-") + name);
        {
            auto writer = PointCloudWriter::create(ours, header);
            ASSERT_TRUE(writer);
            ASSERT_TRUE(writer->write_points(batches));
            ASSERT_TRUE(writer->close());
        }
        {
            auto writer = las::Writer::create(plain, header);
            ASSERT_TRUE(writer);
            for (const las::PointRecords& batch : batches) ASSERT_TRUE(writer->write(batch));
            ASSERT_TRUE(writer->close());
        }
        EXPECT_GT(std::filesystem::file_size(ours), 200000u);
        EXPECT_TRUE(file_bytes(ours) == file_bytes(plain));
    }
}

}  // namespace
}  // namespace vantrel::test
