// The output streamed while the tiles are read: byte for byte the file the plain
// writer makes from the same kept points, for LAS and LAZ, with failing, empty and
// repeated tiles; a failed or cancelled run leaves the output path as it was; an
// output path that names an input is refused before anything is read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "geometry/box.hpp"
#include "gpkg_fixture.hpp"
#include "tile_index_fixture.hpp"
#include "las/header.hpp"
#include "las/writer.hpp"
#include "pipeline/executor.hpp"
#include "pipeline_tiles.hpp"
#include "pointcloud/reader.hpp"

namespace vantrel::test {
namespace {

using core::BoundingBox;
using core::ExtractionPipeline;
using log::Level;

BoundingBox box(double min_x, double min_y, double max_x, double max_y) {
    return BoundingBox{min_x, max_x, min_y, max_y, std::nullopt, std::nullopt};
}

class StreamingTest : public ::testing::Test {
protected:
    std::filesystem::path path(const std::string& name) const { return dir.path() / name; }

    // The tiles the cases draw from, written once per test.
    void SetUp() override {
        const auto make = [&](const std::string& name, const TileSpec& spec) {
            ASSERT_EQ(write_tile(path(name), spec), "") << name;
            tiles[name] = path(name).string();
        };
        // 150 000 points keep about 133 000: kept runs cross the 50 000-point chunks.
        make("big.laz", {grid_points(150000, 0, 9)});
        TileSpec mid{grid_points(90000, 0, 9)};
        mid.transforms = {{0.001, 2.0}, {0.001, 0.0}, {0.01, 1.0}};  // re-encoded on output
        make("mid.las", mid);
        make("small.laz", {grid_points(7, 1, 1)});
        make("outside.laz", {grid_points(1000, 50, 5)});
        make("truncated.las", {grid_points(120000, 0, 9)});
        // The point data end in the second of three chunks: the tile fails while read.
        const auto truncated = path("truncated.las");
        std::filesystem::resize_file(truncated, std::filesystem::file_size(truncated) - 60000 * 28 - 100);
        tiles["missing.laz"] = path("missing.laz").string();
        make("empty.laz", {{}});
        make("empty.las", {{}});
    }

    std::vector<std::string> locations(const std::vector<std::string>& names) const {
        std::vector<std::string> out;
        for (const std::string& name : names) out.push_back(tiles.at(name));
        return out;
    }

    // A location listed again is spelled apart ("dir/./name"), as an index lists each once.
    void index(const std::vector<std::string>& listed) {
        std::vector<std::pair<std::string, Rect>> rows;
        for (std::string location : listed) {
            while (std::any_of(rows.begin(), rows.end(), [&](const auto& row) { return row.first == location; })) {
                const std::filesystem::path spelled(location);
                location = (spelled.parent_path() / "." / spelled.filename()).string();
            }
            rows.push_back({location, {0, 0, 60, 10}});
        }
        ASSERT_EQ(write_tile_index(path("index.gpkg"), rows), "");
    }

    core::Result<core::ExtractionStats> run(const std::filesystem::path& output, const BoundingBox& geometry,
                                            bool verbose = false) {
        return ExtractionPipeline(path("index.gpkg"), output, verbose).execute(geometry);
    }

    TempDir dir;
    std::map<std::string, std::string> tiles;
    LogCapture logs{Level::Trace};
};

struct ListCase {
    const char* name;
    std::vector<std::string> listed;
};

void PrintTo(const ListCase& c, std::ostream* out) { *out << c.name; }

class StreamingListTest : public StreamingTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(StreamingListTest, SameBytesAsThePlainWriter) {
    const std::vector<std::string> listed = locations(GetParam().listed);
    index(listed);
    const BoundingBox geometry = box(0.5, 0, 8.5, 10);
    for (const char* name : {"out.laz", "out.las"}) {
        const std::string expected = plain_file(listed, geometry, path(std::string("plain_") + name));
        auto result = run(path(name), geometry);
        ASSERT_TRUE(result) << result.error().to_string();
        EXPECT_TRUE(file_bytes(path(name)) == expected) << name << " differs from the plain file";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, StreamingListTest,
    ::testing::Values(ListCase{"sizes_across_chunks", {"big.laz", "small.laz", "mid.las", "big.laz"}},
                      ListCase{"failing_tiles", {"mid.las", "missing.laz", "big.laz", "truncated.las", "small.laz"}},
                      ListCase{"listed_twice", {"mid.las", "mid.las"}},
                      ListCase{"first_keeps_nothing", {"outside.laz", "mid.las", "small.laz"}},
                      ListCase{"first_unreadable", {"truncated.las", "big.laz"}},
                      ListCase{"empty_tiles", {"empty.laz", "big.laz", "empty.las", "small.laz"}}),
    [](const auto& info) { return std::string(info.param.name); });

// With nothing kept no file is made: an existing output stays as it was and no other
// file appears.
TEST_F(StreamingTest, NothingKeptLeavesTheOutputAlone) {
    index(locations({"big.laz", "outside.laz"}));
    const auto out = path("out.laz");
    std::ofstream(out) << "previous";
    const auto before = std::distance(std::filesystem::directory_iterator(dir.path()), {});

    auto result = run(out, box(20, 0, 30, 10));
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(result->points_written, 0u);
    EXPECT_EQ(file_bytes(out), "previous");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), before);
    std::vector<LogLine> warnings = logs.lines_at(Level::Warn);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].message, "No points to write!");
}

std::vector<std::string> folder_listing(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Failures keep their texts, and the output path keeps what it held: a missing folder,
// and points that do not fit the first tile's format (which used to leave a partial
// file in place of the old one). No new file is left behind either.
TEST_F(StreamingTest, FailuresLeaveTheOutputAsItWas) {
    index(locations({"big.laz", "small.laz"}));
    auto missing_folder = run(path("no such folder") / "out.laz", box(0, 0, 60, 10));
    ASSERT_FALSE(missing_folder);
    EXPECT_EQ(missing_folder.error().to_string(), "Output file error: No such file or directory (os error 2)");

    TileSpec colored{grid_points(20, 0, 5)};
    colored.format = 3;
    ASSERT_EQ(write_tile(path("colored.laz"), colored), "");
    index({tiles.at("small.laz"), path("colored.laz").string()});
    for (const char* name : {"out.laz", "out.las"}) {
        std::ofstream(path(name)) << "previous " << name;
        const std::vector<std::string> before = folder_listing(dir.path());
        logs.clear();
        auto result = run(path(name), box(0, 0, 60, 10));
        ASSERT_FALSE(result) << name;
        const std::string prefix =
            "Output file error: the attributes of the point format (point format 1) do not match the point: ";
        EXPECT_EQ(result.error().to_string().substr(0, prefix.size()), prefix) << name;
        EXPECT_EQ(file_bytes(path(name)), std::string("previous ") + name);
        EXPECT_EQ(folder_listing(dir.path()), before) << name;
        EXPECT_TRUE(logs.lines().empty()) << name << ": " << logs.lines().front();
    }
}

// A successful run replaces the file, keeps its permissions, replaces the file a
// symbolic link names rather than the link, and writes a device in place.
TEST_F(StreamingTest, SuccessReplacesTheFileALinkNamesAndWritesDevicesInPlace) {
    index(locations({"small.laz"}));
    const std::string expected = plain_file(locations({"small.laz"}), box(0, 0, 60, 10), path("plain.laz"));

    const auto out = path("out.laz");
    std::ofstream(out) << "previous";
    ::chmod(out.c_str(), 0640);
    ASSERT_TRUE(run(out, box(0, 0, 60, 10)));
    EXPECT_TRUE(file_bytes(out) == expected);
    struct stat status {};
    ASSERT_EQ(::stat(out.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);

    std::filesystem::create_directory(path("elsewhere"));
    const auto target = path("elsewhere") / "target.laz";
    std::ofstream(target) << "previous";
    std::filesystem::create_symlink("elsewhere/target.laz", path("link.laz"));
    ASSERT_TRUE(run(path("link.laz"), box(0, 0, 60, 10)));
    EXPECT_TRUE(std::filesystem::is_symlink(path("link.laz")));
    EXPECT_EQ(std::filesystem::read_symlink(path("link.laz")), "elsewhere/target.laz");
    EXPECT_TRUE(file_bytes(target) == expected);
    EXPECT_EQ(folder_listing(path("elsewhere")), std::vector<std::string>{"target.laz"});

    auto to_null = run("/dev/null", box(0, 0, 60, 10));
    ASSERT_TRUE(to_null) << to_null.error().to_string();
    EXPECT_EQ(to_null->points_written, 7u);
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
}

// An output path naming the index or a selected tile, however spelled, is refused
// before any tile is read, and every input stays as it was.
TEST_F(StreamingTest, OutputThatIsAnInputIsRefused) {
    index(locations({"small.laz", "mid.las"}));
    std::filesystem::create_symlink(path("mid.las"), path("link.las"));
    ASSERT_EQ(::link(path("small.laz").c_str(), path("hard.laz").c_str()), 0);
    const std::string small = file_bytes(path("small.laz"));
    const std::string mid = file_bytes(path("mid.las"));
    const std::string gpkg = file_bytes(path("index.gpkg"));
    const std::filesystem::path spellings[] = {
        path("small.laz"), dir.path() / "." / "mid.las", dir.path() / "elsewhere" / ".." / "small.laz",
        path("link.las"), path("hard.laz"), path("index.gpkg"),
    };
    std::filesystem::create_directory(path("elsewhere"));
    for (const std::filesystem::path& output : spellings) {
        logs.clear();
        auto result = run(output, box(0, 0, 60, 10), true);
        ASSERT_FALSE(result) << output;
        EXPECT_EQ(result.error().to_string(),
                  "Output file error: the output path is an input of this extraction: \"" + output.string() + "\"");
        for (const LogLine& line : logs.lines()) {
            EXPECT_EQ(line.message.rfind("Processing tile", 0), std::string::npos) << "a tile was read for " << output;
        }
    }
    EXPECT_EQ(file_bytes(path("small.laz")), small);
    EXPECT_EQ(file_bytes(path("mid.las")), mid);
    EXPECT_EQ(file_bytes(path("index.gpkg")), gpkg);
}

// Progress arrives once per tile in list order with the points read so far; a cancel
// raised from it ends the run as Cancelled and leaves the output alone.
TEST_F(StreamingTest, ProgressAndCancellation) {
    index(locations({"big.laz", "mid.las", "missing.laz", "small.laz"}));
    std::vector<core::ExtractionProgress> seen;
    core::ExtractionControl control;
    control.on_progress = [&](const core::ExtractionProgress& progress) { seen.push_back(progress); };
    auto result = ExtractionPipeline(path("index.gpkg"), path("out.laz"), false).execute(box(0, 0, 60, 10), control);
    ASSERT_TRUE(result) << result.error().to_string();
    ASSERT_EQ(seen.size(), 4u);
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].tiles_done, i + 1);
        EXPECT_EQ(seen[i].tiles_total, 4u);
    }
    EXPECT_EQ(seen[0].points_read, 150000u);
    EXPECT_EQ(seen.back().points_read, result->points_read);

    std::ofstream(path("kept.laz")) << "previous";
    const std::vector<std::string> before = folder_listing(dir.path());
    std::atomic<bool> cancel{false};
    control.cancel = &cancel;
    control.on_progress = [&](const core::ExtractionProgress&) { cancel = true; };
    auto cancelled = ExtractionPipeline(path("index.gpkg"), path("kept.laz"), false).execute(box(0, 0, 60, 10), control);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind(), core::Error::Kind::Cancelled);
    EXPECT_EQ(file_bytes(path("kept.laz")), "previous");
    EXPECT_EQ(folder_listing(dir.path()), before);
}

// Skipped tiles are listed in tile order with the very warnings logged for them, and
// counted in the progress, whose last report carries the run's totals.
TEST_F(StreamingTest, SkippedTilesAreListedAndCounted) {
    index(locations({"big.laz", "missing.laz", "small.laz", "truncated.las", "mid.las"}));
    std::vector<core::ExtractionProgress> seen;
    core::ExtractionControl control;
    control.on_progress = [&](const core::ExtractionProgress& progress) { seen.push_back(progress); };
    auto result = ExtractionPipeline(path("index.gpkg"), path("out.laz"), false).execute(box(0, 0, 60, 10), control);
    ASSERT_TRUE(result) << result.error().to_string();

    const std::vector<LogLine> warnings = logs.lines_at(Level::Warn);
    ASSERT_EQ(result->skipped.size(), 2u);
    EXPECT_EQ(result->skipped[0].location, tiles.at("missing.laz"));
    EXPECT_EQ(result->skipped[1].location, tiles.at("truncated.las"));
    std::vector<std::string> skip_warnings;
    for (const LogLine& line : warnings) {
        if (line.message.rfind("Failed to", 0) == 0) skip_warnings.push_back(line.message);
    }
    EXPECT_EQ(skip_warnings, (std::vector<std::string>{result->skipped[0].message, result->skipped[1].message}));
    EXPECT_EQ(result->skipped[1].message.rfind("Failed to read points from \"" + tiles.at("truncated.las") + "\": ", 0),
              0u);

    ASSERT_EQ(seen.size(), 5u);
    const std::vector<std::size_t> skipped_so_far = {0, 1, 1, 2, 2};
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].tiles_skipped, skipped_so_far[i]) << i;
    EXPECT_EQ(seen.back().points_read, result->points_read);
    EXPECT_EQ(seen.back().points_kept, result->points_written);
    EXPECT_LT(seen.front().points_kept, seen.back().points_kept);
}

// Two extractions at once, each with its own sink: each sink gets exactly what a run
// alone logs, and the process-wide sink nothing.
TEST_F(StreamingTest, EachExtractionLogsToItsOwnSink) {
    index(locations({"mid.las", "missing.laz", "big.laz", "small.laz"}));
    struct OwnLog {
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    auto control_for = [](OwnLog& log) {
        core::ExtractionControl control;
        control.log_level = Level::Info;
        control.log_sink = [&log](const log::Record& record) {
            std::lock_guard lock(log.mutex);
            log.lines.emplace_back(record.message);
        };
        return control;
    };
    auto extract = [&](const std::string& output, const BoundingBox& geometry, OwnLog& log) {
        auto result = ExtractionPipeline(path("index.gpkg"), path(output), true).execute(geometry, control_for(log));
        EXPECT_TRUE(result) << result.error().to_string();
    };
    const BoundingBox left = box(0.5, 0, 4.5, 10), right = box(4.5, 0, 8.5, 10);
    OwnLog alone_left, alone_right, both_left, both_right;
    extract("alone_left.laz", left, alone_left);
    extract("alone_right.laz", right, alone_right);
    std::thread other([&] { extract("both_right.laz", right, both_right); });
    extract("both_left.laz", left, both_left);
    other.join();

    EXPECT_TRUE(logs.lines().empty());
    for (auto [alone, both, name] : {std::tuple{&alone_left, &both_left, "left"},
                                     std::tuple{&alone_right, &both_right, "right"}}) {
        for (std::string& line : both->lines) {
            if (const auto at = line.find("both_"); at != std::string::npos) line.replace(at, 5, "alone_");
        }
        std::vector<std::string> expected = alone->lines, got = both->lines;
        ASSERT_GT(expected.size(), 4u);
        // Tiles interleave as the pool runs them; the run's first and last lines do not.
        EXPECT_EQ(std::vector(got.begin(), got.begin() + 2), std::vector(expected.begin(), expected.begin() + 2));
        EXPECT_EQ(got.back(), expected.back()) << name;
        std::sort(expected.begin(), expected.end());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, expected) << name;
        EXPECT_EQ(file_bytes(path(std::string("both_") + name + ".laz")),
                  file_bytes(path(std::string("alone_") + name + ".laz")));
    }
}

// A tile with a finer scale than the output's (the first tile's) is warned of once,
// when it has kept points, with both scales of each finer axis.
TEST_F(StreamingTest, RoundedPointsAreWarnedOfOncePerTile) {
    index(locations({"big.laz", "mid.las", "outside.laz", "mid.las"}));
    auto result = run(path("out.laz"), box(0.5, 0, 8.5, 10));
    ASSERT_TRUE(result) << result.error().to_string();
    const auto rounded = [](const std::string& location) {
        return "Points of \"" + location +
               "\" are rounded to the output's coarser scale (tile -> output): x 0.001 -> 0.01, y 0.001 -> 0.01";
    };
    // The second listing is spelled apart (index() lists each location once).
    const std::string again = (dir.path() / "." / "mid.las").string();
    EXPECT_EQ(logs.lines_at(Level::Warn),
              (std::vector<LogLine>{{Level::Warn, "vantrel_core::pipeline::executor", rounded(tiles.at("mid.las"))},
                                    {Level::Warn, "vantrel_core::pipeline::executor", rounded(again)}}));

    logs.clear();
    index(locations({"mid.las", "big.laz"}));  // the finer tile first: nothing is rounded
    ASSERT_TRUE(run(path("out.laz"), box(0.5, 0, 8.5, 10)));
    EXPECT_TRUE(logs.lines_at(Level::Warn).empty());
}

// The log of a LAZ extraction is the log of the same extraction to LAS, but for the
// output's name: compressing while reading adds, drops and reorders nothing.
TEST_F(StreamingTest, LogIsThatOfAPlainRun) {
    index(locations({"mid.las", "missing.laz", "big.laz", "small.laz"}));
    auto lines_of = [&](const std::string& name) {
        logs.clear();
        auto result = run(path(name), box(0.5, 0, 8.5, 10), true);
        EXPECT_TRUE(result) << result.error().to_string();
        std::vector<LogLine> lines = logs.lines();
        // Tiles interleave as the pool runs them; the order within a tile is checked elsewhere.
        std::sort(lines.begin() + 2, lines.end() - 2, [](const LogLine& a, const LogLine& b) {
            return a.message < b.message;
        });
        return lines;
    };
    std::vector<LogLine> laz = lines_of("out.laz");
    const std::vector<LogLine> las = lines_of("out.las");
    ASSERT_EQ(laz.size(), las.size());
    ASSERT_EQ(laz.back().message, "Wrote output to: \"" + path("out.laz").string() + "\"");
    laz.back().message = las.back().message;
    EXPECT_EQ(laz, las);
}

}  // namespace
}  // namespace vantrel::test
