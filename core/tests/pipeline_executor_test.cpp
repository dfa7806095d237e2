// The extraction pipeline end to end over small LAS/LAZ tiles and GeoPackage indices.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "geometry/box.hpp"
#include "gpkg_fixture.hpp"
#include "tile_index_fixture.hpp"
#include "las/header.hpp"
#include "las/reader.hpp"
#include "las/writer.hpp"
#include "pipeline/executor.hpp"
#include "pipeline_tiles.hpp"
#include "pointcloud/reader.hpp"

namespace vantrel::test {
namespace {

using core::BoundingBox;
using core::ExtractionPipeline;
using core::ExtractionStats;
using core::Error;
using log::Level;

// messages() expects every captured line at the queried level to come from this target, so a log
// line from any other target makes the test fail.
constexpr const char* kTarget = "vantrel_core::pipeline::executor";

// x from min_x to max_x, y from min_y to max_y, no z limits.
BoundingBox box(double min_x, double min_y, double max_x, double max_y) {
    // BoundingBox takes x limits, then y limits, then optional z limits, while this helper takes
    // two corners; box(6, 0, 19.5, 10) gives x 6..19.5 and y 0..10 with no z test.
    return BoundingBox{min_x, max_x, min_y, max_y, std::nullopt, std::nullopt};
}

// Matches how the pipeline prints plain paths in its messages; a path with a tab in it is printed
// escaped, so VerboseMessagesInOrder builds that form by hand instead.
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// Each test gets a fresh temporary directory and a log capture from Trace up; run() always opens
// index.gpkg in that directory, so an index must be written before the first run.
class PipelineTest : public ::testing::Test {
protected:
    std::filesystem::path path(const std::string& name) const { return dir.path() / name; }

    // Writes the tile and returns its location as the index stores it.
    std::string tile(const std::string& name, const TileSpec& spec) {
        // A failed write marks the test failed but does not stop it; the location is returned
        // either way.
        const std::string location = path(name).string();
        EXPECT_EQ(write_tile(location, spec), "") << name;
        return location;
    }

    // Written by the house's own index writer.
    std::filesystem::path index(const std::vector<std::pair<std::string, core::Rect>>& rows) {
        // Always the same file name, so a later call replaces the earlier index, and run() finds
        // it without being told.
        const std::filesystem::path file = path("index.gpkg");
        EXPECT_EQ(write_tile_index(file, rows), "");
        return file;
    }

    // A new pipeline for every call; only verbose runs log at Info, which several tests rely on to
    // keep the Info list empty.
    core::Result<ExtractionStats> run(const std::filesystem::path& output, const BoundingBox& geometry,
                                      bool verbose = false) {
        return ExtractionPipeline(path("index.gpkg"), output, verbose).execute(geometry);
    }

    std::vector<std::string> messages(Level level) const {
        std::vector<std::string> out;
        for (const LogLine& line : logs.lines_at(level)) {
            EXPECT_EQ(line.target, kTarget);
            out.push_back(line.message);
        }
        return out;
    }

    TempDir dir;
    LogCapture logs{Level::Trace};
};

// Reads the output with the plain LAS reader rather than the pipeline's own, so a written file is
// checked by a separate path.
las::PointRecords read_all(const std::filesystem::path& file) {
    auto reader = las::Reader::open(file);
    EXPECT_TRUE(reader) << reader.error().message;
    auto records = reader->read_all();
    EXPECT_TRUE(records) << records.error().message;
    return std::move(records).value();
}

// The records of `points` (as make_records builds them) that the box keeps, in order.
las::PointRecords kept_by(const BoundingBox& geometry, const TileSpec& spec) {
    // Rebuilds the tile's records exactly as the tile was written, tests each decoded point
    // against the geometry and appends the kept ones in source order, keeping format and
    // transforms.
    const las::PointRecords all = make_records(spec.points, spec.format, spec.transforms);
    las::PointRecords kept{all.format, all.transforms, {}};
    for (size_t i = 0; i < all.size(); ++i) {
        const las::Vector3 p = all.xyz(i);
        if (geometry.contains_xyz(p.x, p.y, p.z)) kept.append(all.record(i));
    }
    return kept;
}

// Where a coordinate lands once stored with `to`: nearest stored integer, halves away from zero.
las::Vector3 reencoded(const las::Vector3& p, const las::Transforms& to) {
    // llround rounds halves away from zero: with offset 100 and scale 0.001, 10.0037 gives
    // -89996.3 and so -89996, and a quotient of -2.5 gives -3; apply turns that integer back into
    // a coordinate.
    auto axis = [](double v, const las::Transform& t) {
        return t.apply(static_cast<int32_t>(std::llround((v - t.offset) / t.scale)));
    };
    return {axis(p.x, to.x), axis(p.y, to.y), axis(p.z, to.z)};
}

// Every written record equals its source record moved into the output's transforms.
void expect_same_points(const las::PointRecords& written, const las::PointRecords& source) {
    // The output carries the first tile's transforms, so coordinates are compared after
    // re-encoding the source point, and the bytes after the first 12 are compared as they are.
    ASSERT_EQ(written.size(), source.size());
    for (size_t i = 0; i < written.size(); ++i) {
        ASSERT_EQ(written.xyz(i), reencoded(source.xyz(i), written.transforms)) << i;
        // The first 12 bytes of a LAS point record are the stored X, Y and Z integers, which
        // differ whenever the transforms differ.
        ASSERT_TRUE(std::equal(written.record(i).begin() + 12, written.record(i).end(),
                               source.record(i).begin() + 12)) << "attributes of record " << i;
    }
}

// The index row covers 0..10 and the box 100..200, so no row meets the geometry and the run fails
// before any tile is looked at.
TEST_F(PipelineTest, NoTileMeetsTheGeometry) {
    index({{path("never-opened.las").string(), {0, 0, 10, 10}}});
    const auto out = path("out.las");
    // Verbose so that the index line appears at Info and can be checked as the only one.
    auto result = run(out, box(100, 100, 200, 200), true);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), Error::Kind::NoTilesFound);
    EXPECT_FALSE(std::filesystem::exists(out));
    // Opening the missing tile would have warned; only the index was touched.
    EXPECT_EQ(messages(Level::Info), std::vector<std::string>{"Opening tile index: " + quoted(path("index.gpkg"))});
    EXPECT_TRUE(messages(Level::Warn).empty());
}

// Both index rows (0..10 and 19..30) meet the box 6..19.5, so both tiles are opened and read, yet
// no point falls inside.
TEST_F(PipelineTest, TilesMeetButNoPointIsInside) {
    const TileSpec a{grid_points(300, 0, 5)};
    const TileSpec b{grid_points(200, 20, 5)};
    index({{tile("a.las", a), {0, 0, 10, 10}}, {tile("b.las", b), {19, 0, 30, 10}}});
    const auto out = path("out.las");
    // An existing output file; an empty result must leave its bytes as they were (checked at the
    // end).
    std::ofstream(out) << "previous";

    auto result = run(out, box(6, 0, 19.5, 10));
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(result->tiles_processed, 2u);
    // points_read counts every point of both tiles, 300 + 200, not only those inside the box.
    EXPECT_EQ(result->points_read, 500u);
    EXPECT_EQ(result->points_written, 0u);
    EXPECT_EQ(messages(Level::Warn), std::vector<std::string>{"No points to write!"});
    EXPECT_TRUE(messages(Level::Info).empty()) << "info needs verbose";
    EXPECT_EQ(file_bytes(out), "previous");
}

// Neither file is ever written, so both tiles fail to open and only warnings remain.
TEST_F(PipelineTest, EverySelectedTileFailsToOpen) {
    const std::string a = path("a.las").string();
    const std::string b = path("b.laz").string();
    index({{a, {0, 0, 10, 10}}, {b, {0, 0, 10, 10}}});
    const auto out = path("out.las");

    auto result = run(out, box(0, 0, 10, 10));
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(result->tiles_processed, 2u);
    EXPECT_EQ(result->points_read, 0u);
    EXPECT_EQ(result->points_written, 0u);
    std::vector<std::string> warnings = messages(Level::Warn);
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_EQ(warnings.back(), "No points to write!");
    warnings.pop_back();
    // Tiles are opened concurrently, so their warnings may arrive in any order; the closing "No
    // points to write!" is taken off first, then the rest are sorted.
    std::sort(warnings.begin(), warnings.end());
    const std::string missing = ": LAS/LAZ file error: No such file or directory (os error 2)";
    EXPECT_EQ(warnings, (std::vector<std::string>{"Failed to open " + quoted(a) + missing,
                                                  "Failed to open " + quoted(b) + missing}));
    EXPECT_FALSE(std::filesystem::exists(out));
}

// The first tile in index order is missing while the second has points to write: the whole run
// fails with the open error, and no output file is created.
TEST_F(PipelineTest, FirstTileMissingFailsAtTheHeaderWhenOthersYieldPoints) {
    const std::string missing = path("missing.las").string();
    index({{missing, {0, 0, 10, 10}}, {tile("b.las", {grid_points(100, 0, 5)}), {0, 0, 10, 10}}});
    const auto out = path("out.las");

    auto result = run(out, box(0, 0, 10, 10));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), Error::Kind::PointCloudIO);
    EXPECT_EQ(result.error().to_string(), "LAS/LAZ file error: No such file or directory (os error 2)");
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(messages(Level::Warn).size(), 1u) << "the worker's warning for the first tile";
}

// A first tile whose point data end early (in its second of three chunks) is skipped
// with the failure a plain sequential read meets, adds nothing to points_read, and
// still gives the output its header, whose transforms re-encode the other tile.
TEST_F(PipelineTest, FirstTileWithUnreadablePointsStillGivesTheHeader) {
    // 120000 points under transforms and a system identifier that differ from the second tile's,
    // so the test can tell whose header the output took.
    TileSpec first{grid_points(120000, 0, 5)};
    first.transforms = {{0.001, 100.0}, {0.001, -50.0}, {0.01, 3.0}};
    first.system_identifier = "first tile";
    const std::string a = tile("a.las", first);
    // Removes 60000 records of 28 bytes and 100 bytes more, so the point data end part-way through
    // a record and a full read must fail.
    std::filesystem::resize_file(a, std::filesystem::file_size(a) - 60000 * 28 - 100);
    // The error of a plain sequential read is the text the pipeline's warning must carry.
    auto sequential = core::PointCloudReader::open(a);
    ASSERT_TRUE(sequential);
    auto sequential_points = sequential->points();
    ASSERT_FALSE(sequential_points);

    const TileSpec second{grid_points(400, 0, 2)};
    index({{a, {0, 0, 10, 10}}, {tile("b.las", second), {0, 0, 10, 10}}});
    const auto out = path("out.las");
    const BoundingBox geometry = box(0.5, 0, 10, 10);
    auto result = run(out, geometry);
    ASSERT_TRUE(result) << result.error().to_string();
    // Only the second tile's 400 points: the unreadable tile adds nothing to points_read.
    EXPECT_EQ(result->points_read, 400u);
    EXPECT_EQ(messages(Level::Warn), std::vector<std::string>{"Failed to read points from " + quoted(a) + ": " +
                                                               sequential_points.error().to_string()});

    auto reader = las::Reader::open(out);
    ASSERT_TRUE(reader) << reader.error().message;
    // Header fields still come from the first tile, though none of its points were read.
    EXPECT_EQ(reader->header().transforms, first.transforms);
    EXPECT_EQ(reader->header().system_identifier, "first tile");
    const las::PointRecords expected = kept_by(geometry, second);
    EXPECT_EQ(result->points_written, expected.size());
    expect_same_points(read_all(out), expected);
}

// The first tile's row (0..60) meets the box but none of its points is kept; the output still
// takes its transforms, while every written point comes from the second tile.
TEST_F(PipelineTest, HeaderComesFromTheFirstTileEvenWhenItKeptNothing) {
    TileSpec first{grid_points(100, 50, 5)};
    first.format = 3;
    first.version = {1, 2};
    first.transforms = {{0.005, 1.0}, {0.005, 2.0}, {0.005, 3.0}};
    TileSpec second{grid_points(100, 0, 5)};
    second.format = 3;
    index({{tile("a.las", first), {0, 0, 60, 10}}, {tile("b.las", second), {0, 0, 10, 10}}});
    // A .laz output name, so the header read back must say compressed.
    const auto out = path("out.laz");

    auto result = run(out, box(0, 0, 10, 10));
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(result->points_written, 100u);
    auto reader = las::Reader::open(out);
    ASSERT_TRUE(reader) << reader.error().message;
    EXPECT_EQ(reader->header().transforms, first.transforms);
    EXPECT_TRUE(reader->header().point_format.is_compressed);
    expect_same_points(read_all(out), make_records(second.points, 3, second.transforms));
}

// Color in the second tile does not fit the first tile's format 1: the write fails,
// and no file is left at the output path, not even a partial one.
TEST_F(PipelineTest, PointFormatsThatDoNotFitFailTheWrite) {
    // The first tile keeps the default format, format 1 per the expected message; the second is
    // format 3, whose colour the output format cannot hold.
    const TileSpec first{grid_points(30, 0, 5)};
    TileSpec second{grid_points(20, 0, 5)};
    second.format = 3;
    index({{tile("a.las", first), {0, 0, 10, 10}}, {tile("b.las", second), {0, 0, 10, 10}}});
    const auto out = path("out.las");

    auto result = run(out, box(0, 0, 10, 10));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), Error::Kind::OutputError);
    const std::string prefix =
        "Output file error: the attributes of the point format (point format 1) do not match the point: ";
    EXPECT_EQ(result.error().to_string().substr(0, prefix.size()), prefix);
    EXPECT_FALSE(std::filesystem::exists(out));
}

// Tiles of several chunks each, A, B and C, give A's kept points, then B's, then C's,
// byte for byte the same file as reading each tile whole and as a run on one thread;
// for every input and output kind.
struct OrderCase {
    // Extensions of the tiles and of the output, dot included.
    const char* input;
    const char* output;
};

class PipelineOrderTest : public PipelineTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(PipelineOrderTest, OutputFollowsTileOrderWhateverTheScheduling) {
    const OrderCase c = GetParam();
    std::vector<TileSpec> specs;
    std::vector<std::pair<std::string, core::Rect>> rows;
    for (int t = 0; t < 3; ++t) {
        // Tiles of 110000, 120000 and 130000 points, each split over several chunks.
        TileSpec spec{grid_points(110000 + 10000 * t, 2.0 * t, 9)};
        spec.transforms.z.offset = t;  // keeps the tiles' records apart
        rows.push_back({tile("tile" + std::to_string(t) + c.input, spec), {0, 0, 20, 10}});
        specs.push_back(std::move(spec));
    }
    // rows and specs are swapped together, so specs stays in index order and specs[0] is the first
    // tile, whose transforms the output must carry.
    std::swap(rows[0], rows[2]);  // index order C, B, A: not the order of the files' names
    std::swap(specs[0], specs[2]);
    index(rows);
    const BoundingBox geometry = box(3.3, 0.3, 9.5, 1.3);  // rows in every chunk

    const auto out = path(std::string("out") + c.output);
    auto result = run(out, geometry);
    ASSERT_TRUE(result) << result.error().to_string();

    // The source records, tile after tile, each decoded with its own tile's transforms.
    las::PointRecords expected{las::PointFormat::from_number(1).value(), {}, {}};
    std::vector<las::Vector3> expected_xyz;
    uint64_t read = 0;
    for (const TileSpec& spec : specs) {
        const las::PointRecords kept = kept_by(geometry, spec);
        ASSERT_GT(kept.size(), 0u);
        for (size_t i = 0; i < kept.size(); ++i) {
            expected.append(kept.record(i));
            expected_xyz.push_back(kept.xyz(i));
        }
        // points_read counts every point of every tile, kept or not.
        read += spec.points.size();
    }
    EXPECT_EQ(result->points_read, read);
    EXPECT_EQ(result->points_written, expected.size());
    const las::PointRecords written = read_all(out);
    ASSERT_EQ(written.size(), expected.size());
    EXPECT_EQ(written.transforms, specs[0].transforms);
    for (size_t i = 0; i < written.size(); ++i) {
        ASSERT_EQ(written.xyz(i), reencoded(expected_xyz[i], written.transforms)) << i;
        ASSERT_TRUE(std::equal(written.record(i).begin() + 12, written.record(i).end(),
                               expected.record(i).begin() + 12)) << "attributes of record " << i;
    }

    // The plain way: each tile read whole in index order, filtered point by point, and
    // written through the LAS writer with the first tile's header.
    std::vector<std::string> locations;
    for (const auto& row : rows) locations.push_back(row.first);
    // The output must equal, byte for byte, the file made by reading each tile whole in index
    // order.
    const std::string plain = plain_file(locations, geometry, path(std::string("plain") + c.output));
    EXPECT_TRUE(file_bytes(out) == plain) << "differs from reading each tile whole";

    const auto single = path(std::string("single") + c.output);
    {
        // Limits TBB to one thread only inside this block; the run in it is the single-threaded
        // reference.
        tbb::global_control one_thread(tbb::global_control::max_allowed_parallelism, 1);
        auto reference = run(single, geometry);
        ASSERT_TRUE(reference) << reference.error().to_string();
    }
    EXPECT_TRUE(file_bytes(out) == file_bytes(single)) << "output depends on the number of threads";
}

INSTANTIATE_TEST_SUITE_P(Kinds, PipelineOrderTest,
                         ::testing::Values(OrderCase{".las", ".las"}, OrderCase{".las", ".laz"},
                                           OrderCase{".laz", ".las"}, OrderCase{".laz", ".laz"}),
                         [](const auto& info) {
                             // Skipping the leading dot turns ".las" and ".laz" into names such as
                             // "las_to_laz".
                             return std::string(info.param.input + 1) + "_to_" + (info.param.output + 1);
                         });

TEST_F(PipelineTest, TileListedTwiceIsReadTwice) {
    const TileSpec a{grid_points(500, 0, 5)};
    const std::string location = tile("a.las", a);
    // One location in two rows: an index vantrel's writer never makes, so by hand.
    GeoPackage gpkg;
    // Written with the GeoPackage fixture directly, since one location in two rows is not
    // something the tile index writer produces.
    gpkg.table().add(location, {0, 0, 10, 10}).add(location, {0, 0, 10, 10});
    ASSERT_EQ(gpkg.write(path("index.gpkg")), "");
    const auto out = path("out.las");
    const BoundingBox geometry = box(1, 0, 4, 4);

    auto result = run(out, geometry);
    ASSERT_TRUE(result) << result.error().to_string();
    const las::PointRecords kept = kept_by(geometry, a);
    ASSERT_GT(kept.size(), 0u);
    EXPECT_EQ(result->tiles_processed, 2u);
    // The location is read once per row: 2 × 500.
    EXPECT_EQ(result->points_read, 1000u);
    EXPECT_EQ(result->points_written, 2 * kept.size());
    // Both rows share one tile, and so one set of transforms, so the output bytes are the kept
    // records exactly twice.
    EXPECT_EQ(read_all(out).bytes, [&] {
        std::vector<uint8_t> twice = kept.bytes;
        twice.insert(twice.end(), kept.bytes.begin(), kept.bytes.end());
        return twice;
    }());
}

TEST_F(PipelineTest, SecondRunOverwritesTheOutput) {
    index({{tile("a.laz", {grid_points(2000, 0, 5)}), {0, 0, 10, 10}}});
    const auto out = path("out.laz");
    // One pipeline object run twice, to check that execute can be repeated.
    const ExtractionPipeline pipeline(path("index.gpkg"), out, false);
    const BoundingBox geometry = box(1, 0, 4, 4);

    auto first = pipeline.execute(geometry);
    ASSERT_TRUE(first) << first.error().to_string();
    ASSERT_GT(first->points_written, 0u);
    const std::string written = file_bytes(out);
    // Fills the output with twice its length of filler, so a second run that wrote over only the
    // start, without truncating, would leave a tail and fail the equality.
    std::ofstream(out, std::ios::binary) << std::string(written.size() * 2, 'x');
    auto second = pipeline.execute(geometry);
    ASSERT_TRUE(second) << second.error().to_string();
    EXPECT_EQ(second->points_read, first->points_read);
    EXPECT_EQ(second->points_written, first->points_written);
    EXPECT_TRUE(file_bytes(out) == written);
}

// Verbose progress: the run's messages at both ends in order, and each tile's own
// messages in order (tiles interleave as the pool runs them).
TEST_F(PipelineTest, VerboseMessagesInOrder) {
    // A tab in the file name, which the messages print escaped as \t (a_form below).
    const std::string a = tile("a\tb.las", {grid_points(300, 0, 5)});
    const std::string missing = path("missing.las").string();
    const std::string c = tile("c.las", {grid_points(100, 20, 5)});
    // The missing tile sits between the two readable ones; c's row reaches x 30 so that it meets
    // the box too.
    index({{a, {0, 0, 10, 10}}, {missing, {0, 0, 10, 10}}, {c, {0, 0, 30, 10}}});
    const auto out = path("out.las");

    auto result = run(out, box(1, 0, 21, 10), true);
    ASSERT_TRUE(result) << result.error().to_string();
    std::vector<std::string> lines;
    for (const LogLine& line : logs.lines()) lines.push_back(line.message);
    const std::string a_form = "\"" + path("a").string() + "\\tb.las\"";
    const std::vector<std::string> expected_a = {"Processing tile: " + a_form, "Tile " + a_form + ": 300 -> 200 points"};
    const std::vector<std::string> expected_missing = {
        "Processing tile: " + quoted(missing),
        "Failed to open " + quoted(missing) + ": LAS/LAZ file error: No such file or directory (os error 2)"};
    const std::vector<std::string> expected_c = {"Processing tile: " + quoted(c), "Tile " + quoted(c) + ": 100 -> 100 points"};

    // Two lines before the tiles, two per tile for three tiles, and two at the end.
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], "Opening tile index: " + quoted(path("index.gpkg")));
    EXPECT_EQ(lines[1], "Found 3 intersecting tiles");
    // Tiles run concurrently and their lines interleave, so only each tile's own lines, filtered
    // out of the middle six, are checked for order.
    std::vector<std::string> middle(lines.begin() + 2, lines.begin() + 8);
    for (const auto* per_tile : {&expected_a, &expected_missing, &expected_c}) {
        std::vector<std::string> own;
        std::copy_if(middle.begin(), middle.end(), std::back_inserter(own), [&](const std::string& line) {
            return std::find(per_tile->begin(), per_tile->end(), line) != per_tile->end();
        });
        EXPECT_EQ(own, *per_tile);
    }
    // 400 read is 300 + 100; 300 written is a's 200 plus all 100 of c; the missing tile adds
    // nothing.
    EXPECT_EQ(lines[8], "Total: read 400 points, writing 300 points");
    EXPECT_EQ(lines[9], "Wrote output to: " + quoted(out));

    // Without verbose only the warning remains; with the facade at warn, verbose adds nothing.
    for (const auto& [verbose, level] : {std::pair{false, Level::Trace}, std::pair{true, Level::Warn}}) {
        logs.clear();
        log::set_max_level(level);
        ASSERT_TRUE(run(out, box(1, 0, 21, 10), verbose));
        EXPECT_EQ(messages(Level::Warn), std::vector<std::string>{expected_missing[1]});
        EXPECT_EQ(logs.lines().size(), 1u);
    }
}

}  // namespace
}  // namespace vantrel::test
