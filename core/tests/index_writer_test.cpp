// The index writer and the reader agree: rows written come back in order with their
// footprints exact, the R-tree the writer keeps selects them as a full read does, and
// the writer refuses what `vantrel index` relies on never happening.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <utility>
#include <vector>

#include "geometry/box.hpp"
#include "gpkg_fixture.hpp"
#include "index/reader.hpp"
#include "index/writer.hpp"
#include "tile_index_fixture.hpp"

namespace vantrel::core {
namespace {

using test::TempDir;
using test::write_tile_index;

BoundingBox box(double min_x, double min_y, double max_x, double max_y) {
    return BoundingBox{min_x, max_x, min_y, max_y, std::nullopt, std::nullopt};
}

std::vector<std::pair<std::string, Rect>> read_back(const std::filesystem::path& index, const BoundingBox& geometry) {
    auto reader = TileIndexReader::open(index);
    EXPECT_TRUE(reader);
    auto tiles = reader->read_tiles(std::nullopt, geometry);
    if (!tiles) return {};
    std::vector<std::pair<std::string, Rect>> rows;
    for (const TileInfo& tile : *tiles) rows.push_back({tile.location, tile.bounds});
    return rows;
}

int64_t count(const std::filesystem::path& index, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(index.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
    const int64_t value = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -1;
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return value;
}

// Footprints that float32 R-tree bounds cannot hold exactly, far from the origin,
// tiny and negative: each comes back exact, in row order, through the R-tree and whole.
TEST(IndexWriter, RowsComeBackExactAndTheRtreeSelectsThem) {
    TempDir dir;
    const std::vector<std::pair<std::string, Rect>> rows = {
        {"z/last-name-first.laz", {515367.602, 4918339.364, 515552.04325, 4918532.1}},
        {"a.las", {-10.125, -20.5, -10.0000001, -20.4999999}},
        {"with \"quotes\" and 'apostrophes'.laz", {0.1, 0.2, 0.30000000000000004, 0.4}},
        {"far.laz", {1e9, 1e9, 1e9 + 1, 1e9 + 1}},
    };
    const auto index = dir.path() / "index.gpkg";
    ASSERT_EQ(write_tile_index(index, rows), "");
    EXPECT_EQ(read_back(index, box(-1e12, -1e12, 1e12, 1e12)), rows);
    EXPECT_EQ(count(index, "SELECT count(*) FROM rtree_tiles_geom"), 4);
    // A window meeting only the second row's footprint, by a hair.
    EXPECT_EQ(read_back(index, box(-10.0000002, -20.49999992, -10.0000001, -20.4999998)),
              (std::vector<std::pair<std::string, Rect>>{rows[1]}));
}

// The writer keeps one row per location and writes only new files: appending to an
// index it wrote works, a second row for a location fails with SQLite's text.
TEST(IndexWriter, OneRowPerLocationAndAppendsOnlyToItsOwnIndexes) {
    TempDir dir;
    const auto index = dir.path() / "index.gpkg";
    ASSERT_EQ(write_tile_index(index, {{"a.las", {0, 0, 1, 1}}}), "");
    {
        auto appended = TileIndexWriter::open_for_append(index);
        ASSERT_TRUE(appended) << appended.error().to_string();
        ASSERT_TRUE(appended->add({{"b.las", {1, 0, 2, 1}}}, 0));
        auto twice = appended->add({{"a.las", {5, 5, 6, 6}}}, 0);
        ASSERT_FALSE(twice);
        EXPECT_EQ(twice.error().kind(), Error::Kind::IndexWrite);
        EXPECT_EQ(twice.error().to_string(), "Failed to write tile index: a.las: UNIQUE constraint failed: tiles.location");
        ASSERT_TRUE(appended->commit());
    }
    EXPECT_EQ(read_back(index, box(-10, -10, 10, 10)),
              (std::vector<std::pair<std::string, Rect>>{{"a.las", {0, 0, 1, 1}}, {"b.las", {1, 0, 2, 1}}}));

    test::GeoPackage foreign;
    foreign.table().add("a.las", {0, 0, 1, 1});
    ASSERT_EQ(foreign.write(dir.path() / "foreign.gpkg"), "");
    auto refused = TileIndexWriter::open_for_append(dir.path() / "foreign.gpkg");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "Failed to write tile index: not a tile index written by vantrel index; --append adds only to those");
}

}  // namespace
}  // namespace vantrel::core
