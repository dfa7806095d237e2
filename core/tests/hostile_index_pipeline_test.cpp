// Hostile tile indices and outputs seen through the core: a very large index, an
// index another connection holds locked, a tile that claims far more points than it
// holds, and an output path nobody can create. Pipelines run in forked children
// (the worker pool must never be started in a process that forks afterwards).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../../las/tests/hostile_child.hpp"
#include "debug_format.hpp"
#include "geometry/box.hpp"
#include "gpkg_fixture.hpp"
#include "index/reader.hpp"
#include "las/reader.hpp"
#include "pipeline/executor.hpp"
#include "pipeline_tiles.hpp"
#include "tile_index_fixture.hpp"

namespace fs = std::filesystem;
using namespace vantrel;
using core::BoundingBox;
using core::ExtractionPipeline;
using core::TileIndexReader;
using test::ChildOutcome;
using test::GeoPackage;
using test::kPeakLimitKb;
using test::run_in_child;
using test::TempDir;

namespace {

BoundingBox box2d(double min_x, double max_x, double min_y, double max_y) {
    BoundingBox box;
    box.min_x = min_x;
    box.max_x = max_x;
    box.min_y = min_y;
    box.max_y = max_y;
    return box;
}

using Db = std::unique_ptr<sqlite3, int (*)(sqlite3*)>;

Db open_db(const fs::path& path) {
    sqlite3* raw = nullptr;
    sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    return Db(raw, sqlite3_close);
}

bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// Tiles on a 1000 x (rows/1000) grid of unit squares, "tile-<i>.las" at (i % 1000, i / 1000),
// in one transaction. `bad_row` (if < rows) gets a 7-byte geometry instead.
std::string write_grid_index(const fs::path& path, int rows, int bad_row) {
    GeoPackage gpkg;
    if (std::string error = gpkg.write(path); !error.empty()) return error;
    Db db = open_db(path);
    if (!db || !exec(db.get(), "BEGIN")) return "begin";
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db.get(), "INSERT INTO tiles (location, geom) VALUES (?1, ?2)", -1, &raw, nullptr) != SQLITE_OK)
        return sqlite3_errmsg(db.get());
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> insert(raw, sqlite3_finalize);
    for (int i = 0; i < rows; ++i) {
        const double x = i % 1000, y = i / 1000;
        const std::string location = "tile-" + std::to_string(i) + ".las";
        std::vector<uint8_t> blob = test::envelope_blob({x, y, x + 1, y + 1}).bytes;
        if (i == bad_row) blob.resize(7);
        sqlite3_bind_text(insert.get(), 1, location.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_blob(insert.get(), 2, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(insert.get()) != SQLITE_DONE) return sqlite3_errmsg(db.get());
        sqlite3_reset(insert.get());
    }
    return exec(db.get(), "COMMIT") ? "" : "commit";
}

std::string tiles_or_error(const fs::path& index, const BoundingBox& box) {
    auto reader = TileIndexReader::open(index);
    if (!reader) return reader.error().to_string();
    auto tiles = reader->read_tiles(std::nullopt, box);
    if (!tiles) return tiles.error().to_string();
    std::string out = std::to_string(tiles->size()) + ":";
    for (const core::TileInfo& tile : *tiles) out += " " + tile.location;
    return out;
}

TEST(HostileIndex, HundredThousandRowsAreReadInOnePassWithBoundedMemory) {
    TempDir dir;
    const fs::path index = dir.path() / "index.gpkg";
    struct Case {
        const char* name;
        int bad_row;
        BoundingBox box;
        std::string expected;
    };
    const std::vector<Case> cases = {
        // Row 57 042 lies at (42, 57): a box strictly inside that square meets it alone.
        {"one tile selected among 100000", -1, box2d(42.25, 42.75, 57.25, 57.75), "1: tile-57042.las"},
        // Edges touch: the four squares around the corner (500, 50), in row order.
        {"corner shared by four tiles", -1, box2d(500, 500, 50, 50),
         "4: tile-49499.las tile-49500.las tile-50499.las tile-50500.las"},
        {"nothing selected", -1, box2d(-10, -5, -10, -5), "No tiles found intersecting the extraction geometry"},
        // The bad row is the last one, far from the box: it still fails the whole read.
        {"one short geometry in the last row", 99999, box2d(0.5, 0.5, 0.5, 0.5),
         "Failed to query tiles: Invalid geometry in tile index: Geometry blob too short"},
    };
    int written_bad_row = -2;  // none written yet; cases with the same bad row share an index
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.bad_row != written_bad_row) {
            ASSERT_EQ(write_grid_index(index, 100000, c.bad_row), "");
            written_bad_row = c.bad_row;
        }
        const ChildOutcome outcome = run_in_child([&] { return tiles_or_error(index, c.box); });
        EXPECT_TRUE(outcome.exited_cleanly) << outcome.describe();
        EXPECT_EQ(outcome.text, c.expected);
        EXPECT_LT(outcome.peak_rss_kb, kPeakLimitKb) << outcome.describe();
    }
}

// Another connection holds an exclusive lock: the reader retries for its busy timeout
// of five seconds, then fails with SQLite's message, and works again once the lock
// is gone.
TEST(HostileIndex, LockedIndexFailsAfterTheBusyTimeout) {
    TempDir dir;
    const fs::path index = dir.path() / "index.gpkg";
    ASSERT_EQ(write_grid_index(index, 10, -1), "");
    const BoundingBox box = box2d(0, 100, 0, 100);

    Db holder = open_db(index);
    ASSERT_TRUE(holder && exec(holder.get(), "BEGIN EXCLUSIVE")) << sqlite3_errmsg(holder.get());

    auto reader = TileIndexReader::open(index);
    ASSERT_TRUE(reader.has_value()) << reader.error().to_string();
    const auto start = std::chrono::steady_clock::now();
    auto locked = reader->read_tiles(std::nullopt, box);
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_FALSE(locked.has_value());
    EXPECT_EQ(locked.error().to_string(), "Failed to query tiles: database is locked");
    EXPECT_GE(waited, 4.5) << "failed before the busy timeout ran out";

    // The whole extraction fails the same way and writes nothing.
    const fs::path output = dir.path() / "out.las";
    const ChildOutcome extraction = run_in_child([&] {
        auto stats = ExtractionPipeline(index, output, false).execute(box);
        return stats ? std::string("succeeded") : stats.error().to_string();
    });
    EXPECT_TRUE(extraction.exited_cleanly) << extraction.describe();
    EXPECT_EQ(extraction.text, "Failed to query tiles: database is locked");
    EXPECT_FALSE(fs::exists(output));

    ASSERT_TRUE(exec(holder.get(), "COMMIT"));
    auto unlocked = reader->read_tiles(std::nullopt, box);
    ASSERT_TRUE(unlocked.has_value()) << unlocked.error().to_string();
    EXPECT_EQ(unlocked->size(), 10u);
}

// --- tiles and outputs through the whole pipeline ---------------------------------

struct Extraction {
    std::string result;    // "read R wrote W" or the error text
    std::string warnings;  // one per line
};

std::string run_extraction(const fs::path& index, const fs::path& output, const BoundingBox& box) {
    test::LogCapture logs(log::Level::Warn);
    auto stats = ExtractionPipeline(index, output, false).execute(box);
    std::string out = stats ? "read " + std::to_string(stats->points_read) + " wrote " +
                                  std::to_string(stats->points_written)
                            : stats.error().to_string();
    for (const test::LogLine& line : logs.lines()) out += "\n" + line.message;
    return out;
}

// Points 0..n-1 at x = i, y = 0, z = 0 in a format 1 tile.
std::string write_line_tile(const fs::path& path, size_t n) {
    test::TileSpec spec;
    for (size_t i = 0; i < n; ++i) spec.points.push_back({static_cast<double>(i), 0.0, 0.0});
    return test::write_tile(path, spec);
}

// A tile whose header claims billions of points it does not hold is skipped with
// the read failure, without memory for what it claims; the honest tile listed before
// it is still extracted.
TEST(HostilePipeline, TileClaimingBillionsOfPointsIsSkipped) {
    struct Case {
        const char* name;
        las::Version version;
        size_t at;       // the count field to overwrite
        uint64_t count;  // written with the field's width
        size_t width;
    };
    const std::vector<Case> cases = {
        {"4e9 in the legacy count", {1, 2}, 107, 4'000'000'000u, 4},
        {"2^62 in the 64-bit count", {1, 4}, 247, uint64_t{1} << 62, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path liar = dir.path() / "liar.las";
        const fs::path honest = dir.path() / "honest.las";
        test::TileSpec spec;
        spec.version = c.version;
        for (int i = 0; i < 5; ++i) spec.points.push_back({static_cast<double>(i), 0.0, 0.0});
        ASSERT_EQ(test::write_tile(liar, spec), "");
        ASSERT_EQ(test::write_tile(honest, spec), "");
        {
            std::fstream file(liar, std::ios::in | std::ios::out | std::ios::binary);
            const uint64_t zero = 0;
            file.seekp(107);  // the legacy count yields to the 64-bit one only when zero
            file.write(reinterpret_cast<const char*>(&zero), 4);
            file.seekp(static_cast<std::streamoff>(c.at));
            file.write(reinterpret_cast<const char*>(&c.count), static_cast<std::streamsize>(c.width));
        }
        const fs::path index = dir.path() / "index.gpkg";
        ASSERT_EQ(test::write_tile_index(index, {{honest.string(), {0, 0, 10, 10}}, {liar.string(), {0, 0, 10, 10}}}),
                  "");
        const fs::path output = dir.path() / "out.las";

        const ChildOutcome outcome = run_in_child([&] { return run_extraction(index, output, box2d(0, 10, -1, 1)); });
        EXPECT_TRUE(outcome.exited_cleanly) << outcome.describe();
        EXPECT_LT(outcome.peak_rss_kb, kPeakLimitKb) << outcome.describe();
        EXPECT_EQ(outcome.text, "read 5 wrote 5\nFailed to read points from " + core::debug_quote(liar.native()) +
                                    ": LAS/LAZ file error: failed to fill whole buffer");
        auto written = las::Reader::open(output);
        ASSERT_TRUE(written.has_value()) << written.error().message;
        EXPECT_EQ(written->header().number_of_points, 5u);
    }
}

// An output path no one can create ends the extraction with the system's message
// and leaves no file; tests run as root, so a path below a regular file stands in
// for a read-only folder.
TEST(HostilePipeline, UncreatableOutputFailsTheExtraction) {
    TempDir dir;
    const fs::path tile = dir.path() / "tile.las";
    ASSERT_EQ(write_line_tile(tile, 5), "");
    const fs::path index = dir.path() / "index.gpkg";
    ASSERT_EQ(test::write_tile_index(index, {{tile.string(), {0, 0, 10, 10}}}), "");
    std::ofstream(dir.path() / "regular") << "x";

    struct Case {
        fs::path output;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {dir.path() / "regular" / "out.las", "Output file error: Not a directory (os error 20)"},
        {dir.path() / "missing" / "out.laz", "Output file error: No such file or directory (os error 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output.string());
        const ChildOutcome outcome = run_in_child([&] { return run_extraction(index, c.output, box2d(0, 10, -1, 1)); });
        EXPECT_TRUE(outcome.exited_cleanly) << outcome.describe();
        EXPECT_EQ(outcome.text, c.expected);
        EXPECT_FALSE(fs::exists(c.output));
    }
}

}  // namespace
