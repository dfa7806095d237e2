// TileIndexReader against small GeoPackages written for each case: by the house's
// writer where the index is well-formed, by hand where a case needs duplicate rows,
// broken values, several tables or names the writer never uses.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "geometry/box.hpp"
#include "gpkg_fixture.hpp"
#include "index/reader.hpp"
#include "index/sql.hpp"
#include "index/stored_layouts.hpp"
#include "tile_index_fixture.hpp"

namespace vantrel::core {
namespace {

using test::Blob;
using test::GeoPackage;
using test::Value;

// x/y 0..100, no z: meets every tile the cases below store.
const BoundingBox kEverything{0, 100, 0, 100, std::nullopt, std::nullopt};

// Reads the whole file as bytes, so the index can be compared before and after a reader has used
// it.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each test gets its own TempDir, removed with the fixture. Files written by the helpers below all
// land in it.
class TileIndexReaderTest : public testing::Test {
protected:
    // An empty path means the temporary folder is unusable, so the test stops before writing
    // anything.
    void SetUp() override { ASSERT_FALSE(dir.path().empty()); }

    // An index as vantrel writes them (TileIndexWriter)...
    std::filesystem::path written(const std::vector<std::pair<std::string, Rect>>& rows) {
        // The name is fixed, so a second call in one test writes to the same path as the first.
        // ReadsWithoutWritingAndStaysUsableAfterFailure relies on this to replace the index.
        const auto path = dir.path() / "index.gpkg";
        // EXPECT rather than ASSERT, because ASSERT cannot return from a function that returns a
        // value. A failed write still marks the test failed.
        EXPECT_EQ(test::write_tile_index(path, rows), "");
        return path;
    }

    // ... or by hand, for layouts and rows the writer never makes.
    std::filesystem::path write(const GeoPackage& gpkg, const std::string& name = "index.gpkg") {
        const auto path = dir.path() / name;
        // GeoPackage::write reports failure as a non-empty message and success as "".
        const std::string error = gpkg.write(path);
        EXPECT_EQ(error, "");
        return path;
    }

    // The display text of whatever open + read_tiles(first table, geometry) fails with.
    std::string failure(const std::filesystem::path& path, const BoundingBox& geometry = kEverything) {
        // Open errors and query errors both come back as display text, so a case can expect either
        // one.
        auto reader = TileIndexReader::open(path);
        if (!reader) return reader.error().to_string();
        auto tiles = reader->read_tiles(std::nullopt, geometry);
        if (!tiles) return tiles.error().to_string();
        // When nothing fails, this marker (with the tile count) takes the place of an error text,
        // so a comparison against the expected text fails visibly.
        return "(no failure: " + std::to_string(tiles->size()) + " tiles)";
    }

    // Holds every file a test writes.
    test::TempDir dir;
};

// Rows come back in table order, with duplicates kept, and only x and y decide selection. The box
// spans x 5..15 and y 5..8. "/abs/far.laz" at 50..60 is left out. " spaced name .laz" reaches x 5
// and y 5, touching the box only at its corner (5, 5), and is kept. The row stored as {20, 10, 12,
// 0} is returned with its pairs put in order, {12, 0, 20, 10}.
TEST_F(TileIndexReaderTest, SelectsMatchingRowsInRowOrderWithDuplicates) {
    GeoPackage gpkg;
    gpkg.table()
        .add("tiles/a.laz", {0, 0, 10, 10})
        .add("/abs/far.laz", {50, 50, 60, 60})
        .add("tiles/b.laz", {10, 0, 20, 10})
        .add("tiles/a.laz", {0, 0, 10, 10})
        .add(Value(std::string("reversed.laz")), Value(test::envelope_blob({20, 10, 12, 0})))  // stored max < min
        .add(" spaced name .laz", {-5, -5, 5, 5});
    const auto path = write(gpkg);

    auto reader = TileIndexReader::open(path);
    ASSERT_TRUE(reader.has_value()) << reader.error().to_string();
    // z limits are given but are never compared with the tiles' envelopes.
    const BoundingBox box{5, 15, 5, 8, 100.0, 200.0};  // z plays no part in selection
    auto tiles = reader->read_tiles(std::nullopt, box);
    ASSERT_TRUE(tiles.has_value()) << tiles.error().to_string();
    const std::vector<TileInfo> expected = {
        {"tiles/a.laz", {0, 0, 10, 10}},
        {"tiles/b.laz", {10, 0, 20, 10}},
        {"tiles/a.laz", {0, 0, 10, 10}},
        {"reversed.laz", {12, 0, 20, 10}},
        {" spaced name .laz", {-5, -5, 5, 5}},
    };
    EXPECT_EQ(*tiles, expected);

    // Reading again repeats every step; a named table gives the same rows.
    auto again = reader->read_tiles(std::string("tiles"), box);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, expected);
}

// Contact is tested on closed ranges with no tolerance. "touching.laz" ends exactly at 0 and meets
// the box at (0, 0). "short.laz" ends one representable step below 0 on x and is left out.
TEST_F(TileIndexReaderTest, EdgeContactIsDecidedByTheGeometryAlone) {
    const auto path = written({{"touching.laz", {-10, -10, 0, 0}},  // meets the box at its corner
                               {"short.laz", {-10, -10, std::nextafter(0.0, -1.0), 0}}});
    auto reader = TileIndexReader::open(path);
    ASSERT_TRUE(reader.has_value());
    auto tiles = reader->read_tiles(std::nullopt, kEverything);
    ASSERT_TRUE(tiles.has_value());
    ASSERT_EQ(tiles->size(), 1u);
    EXPECT_EQ((*tiles)[0].location, "touching.laz");
}

TEST_F(TileIndexReaderTest, NoSelectedTileIsNoTilesFound) {
    // Every comparison with NaN is false, so an envelope holding NaN overlaps no box.
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    GeoPackage empty;
    GeoPackage outside;
    outside.table()
        .add("far.laz", {200, 200, 300, 300})
        .add("nan.laz", {nan, 0, 10, 10})  // NaN envelopes meet nothing
        .add("nan-y.laz", {0, 0, 10, nan});
    // An empty table and a table whose rows all miss the box fail with the same NoTilesFound kind
    // and text.
    for (const auto& [name, gpkg] : {std::pair{"empty", empty}, std::pair{"outside", outside}}) {
        SCOPED_TRACE(name);
        auto reader = TileIndexReader::open(write(gpkg, std::string(name) + ".gpkg"));
        ASSERT_TRUE(reader.has_value());
        auto tiles = reader->read_tiles(std::nullopt, kEverything);
        ASSERT_FALSE(tiles.has_value());
        EXPECT_EQ(tiles.error().kind(), Error::Kind::NoTilesFound);
        EXPECT_EQ(tiles.error().to_string(), "No tiles found intersecting the extraction geometry");
    }
}

TEST_F(TileIndexReaderTest, OnlyTheFirstFeatureTableIsUsed) {
    GeoPackage gpkg;
    gpkg.table().add("first.laz", {0, 0, 10, 10});
    // table(1) is the second table added. Its data type "attributes" keeps it out of the feature
    // tables.
    gpkg.add_table("hidden").data_type = "attributes";
    gpkg.table(1).add("hidden.laz", {0, 0, 10, 10});
    gpkg.add_table("second").add("second.laz", {0, 0, 10, 10});
    auto reader = TileIndexReader::open(write(gpkg));
    ASSERT_TRUE(reader.has_value());

    auto tables = reader->list_tables();
    ASSERT_TRUE(tables.has_value());
    // Only feature tables are listed, in the order they were added, so "hidden" is missing from
    // the list.
    EXPECT_EQ(*tables, (std::vector<std::string>{"tiles", "second"}));

    auto tiles = reader->read_tiles(std::nullopt, kEverything);
    ASSERT_TRUE(tiles.has_value());
    // The default read uses "tiles", the first listed table, and ignores "second" even though its
    // tile overlaps the box.
    EXPECT_EQ(*tiles, (std::vector<TileInfo>{{"first.laz", {0, 0, 10, 10}}}));

    auto second = reader->read_tiles(std::string("second"), kEverything);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, (std::vector<TileInfo>{{"second.laz", {0, 0, 10, 10}}}));
}

// Names holding double quotes are quoted as one identifier each, so they neither
// break the tile query nor change what it selects.
TEST_F(TileIndexReaderTest, NamesWithDoubleQuotesAreQuoted) {
    GeoPackage gpkg;
    // Both the table name and the geometry column name hold a double quote, so every statement
    // that names them has to quote them.
    gpkg.table().name = "ti\"les";
    gpkg.table().geometry_column = "ge\"om";
    gpkg.table().add("quoted.laz", {0, 0, 10, 10});
    // A name that would close the identifier and append to the statement if pasted in.
    gpkg.add_table("x\" FROM \"tiles\" --").add("injected.laz", {0, 0, 10, 10});
    auto reader = TileIndexReader::open(write(gpkg));
    ASSERT_TRUE(reader.has_value());

    // The geometry column is found under the table name as stored, quote included.
    auto column = reader->find_geometry_column("ti\"les");
    ASSERT_TRUE(column.has_value());
    EXPECT_EQ(*column, "ge\"om");
    auto tiles = reader->read_tiles(std::nullopt, kEverything);
    ASSERT_TRUE(tiles.has_value()) << tiles.error().to_string();
    EXPECT_EQ(*tiles, (std::vector<TileInfo>{{"quoted.laz", {0, 0, 10, 10}}}));

    // The name is used as one whole identifier. Only the row of that table is selected, not the
    // rows of "tiles".
    auto injected = reader->read_tiles(std::string("x\" FROM \"tiles\" --"), kEverything);
    ASSERT_TRUE(injected.has_value()) << injected.error().to_string();
    EXPECT_EQ(*injected, (std::vector<TileInfo>{{"injected.laz", {0, 0, 10, 10}}}));

    // An unknown name with a quote reports the name as stored.
    auto missing = reader->read_tiles(std::string("no\"pe"), kEverything);
    // The name appears in the error as stored, with its quote unescaped.
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().to_string(),
              "Failed to query tiles: No geometry column found for table 'no\"pe': Query returned no rows");
}

// A read must not change the file. A failed read (an unknown table) must not stop the same reader
// from reading again.
TEST_F(TileIndexReaderTest, ReadsWithoutWritingAndStaysUsableAfterFailure) {
    const auto path = written({{"a.laz", {0, 0, 10, 10}}});
    const std::string before = read_file(path);
    {
        auto reader = TileIndexReader::open(path);
        ASSERT_TRUE(reader.has_value());
        EXPECT_EQ(reader->path(), path);
        EXPECT_FALSE(reader->read_tiles(std::string("missing"), kEverything).has_value());
        auto tiles = reader->read_tiles(std::nullopt, kEverything);
        ASSERT_TRUE(tiles.has_value());
        EXPECT_EQ(tiles->size(), 1u);
    }
    // The bytes are compared after the reader above has gone out of scope.
    EXPECT_EQ(read_file(path), before);
    // Nothing stays open or locked: the file can be replaced and read again.
    written({{"b.laz", {0, 0, 10, 10}}});
    auto reader = TileIndexReader::open(path);
    ASSERT_TRUE(reader.has_value());
    auto tiles = reader->read_tiles(std::nullopt, kEverything);
    ASSERT_TRUE(tiles.has_value());
    EXPECT_EQ(tiles->front().location, "b.laz");
}

// A "file:" name with a query string opens the file read-only and still reads its tiles. This
// shows that open passes such names to SQLite as URIs.
TEST_F(TileIndexReaderTest, OpensSqliteUriFilenames) {
    const auto path = written({{"a.laz", {0, 0, 10, 10}}});
    auto reader = TileIndexReader::open("file:" + path.string() + "?mode=ro");
    ASSERT_TRUE(reader.has_value()) << reader.error().to_string();
    auto tiles = reader->read_tiles(std::nullopt, kEverything);
    ASSERT_TRUE(tiles.has_value()) << tiles.error().to_string();
    EXPECT_EQ(tiles->size(), 1u);
}

// A mistyped path fails at once and creates nothing; an empty file that exists is
// opened and fails at the first query.
TEST_F(TileIndexReaderTest, MissingIndexFailsWithoutCreatingIt) {
    // Neither a missing file nor a file in a missing folder is created by the failed open.
    for (const auto& path : {dir.path() / "absent.gpkg", dir.path() / "missing" / "index.gpkg"}) {
        auto reader = TileIndexReader::open(path);
        ASSERT_FALSE(reader.has_value()) << path;
        EXPECT_EQ(reader.error().kind(), Error::Kind::GeoPackageOpen);
        EXPECT_EQ(reader.error().to_string(), "Failed to open GeoPackage: no such file: " + path.string());
        EXPECT_FALSE(std::filesystem::exists(path)) << path;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));

    const auto empty = dir.path() / "empty.gpkg";
    // A zero-length file opens like a new, empty SQLite database. The failure comes from the first
    // metadata query instead.
    std::ofstream{empty};
    auto reader = TileIndexReader::open(empty);
    ASSERT_TRUE(reader.has_value()) << reader.error().to_string();
    auto tiles = reader->read_tiles(std::nullopt, kEverything);
    ASSERT_FALSE(tiles.has_value());
    EXPECT_EQ(tiles.error().to_string(), "Failed to query tiles: no such table: gpkg_contents");
    // The file stays at zero bytes, so even the failed query wrote nothing.
    EXPECT_EQ(std::filesystem::file_size(empty), 0u);
}

TEST_F(TileIndexReaderTest, OpenFailures) {
    // The path goes on past a NUL byte. The error gives the NUL's position instead of opening the
    // part before it.
    const std::string with_nul = (dir.path() / "index.gpkg").string() + std::string("\0.x", 3);
    auto reader = TileIndexReader::open(with_nul);
    ASSERT_FALSE(reader.has_value());
    EXPECT_EQ(reader.error().to_string(), "Failed to open GeoPackage: nul byte found in provided data at position: " +
                                              std::to_string(with_nul.find('\0')));
    // The part before the NUL names "index.gpkg" in the test folder, and that file must not exist
    // afterwards.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "index.gpkg"));

    // A lone NUL reports position 0.
    reader = TileIndexReader::open(std::string("\0", 1));
    ASSERT_FALSE(reader.has_value());
    EXPECT_EQ(reader.error().to_string(), "Failed to open GeoPackage: nul byte found in provided data at position: 0");
}

// Every way the metadata or a row can fail, with the exact text the caller sees.
TEST_F(TileIndexReaderTest, QueryFailures) {
    // Each case changes a default GeoPackage (one feature table "tiles" with columns location and
    // geom) and expects the exact text of the resulting failure. Errors from SQLite pass through
    // after the prefix. Type errors name the column by position (0 for location, 1 for the
    // geometry) and by name.
    struct Case {
        std::string name;
        std::function<void(GeoPackage&)> build;
        std::string expected;
    };
    const std::string prefix = "Failed to query tiles: ";
    const Value good_geometry = Value(test::envelope_blob({0, 0, 10, 10}));
    const std::vector<Case> cases = {
        {"no gpkg_contents", [](GeoPackage& g) { g.with_contents = false; },
         prefix + "no such table: gpkg_contents"},
        {"no feature table", [](GeoPackage& g) { g.table().data_type = "attributes"; },
         prefix + "No feature tables found"},
        {"no table at all", [](GeoPackage& g) { g.tables.clear(); }, prefix + "No feature tables found"},
        {"no geometry column row", [](GeoPackage& g) { g.table().register_geometry_column = false; },
         prefix + "No geometry column found for table 'tiles': Query returned no rows"},
        {"no gpkg_geometry_columns", [](GeoPackage& g) { g.extra_sql.push_back("DROP TABLE gpkg_geometry_columns"); },
         prefix + "no such table: gpkg_geometry_columns"},
        {"geometry column name not text",
         [](GeoPackage& g) {
             // The table's own row in gpkg_geometry_columns is left out, and a hand-written one is
             // added whose column name is a blob.
             g.table().register_geometry_column = false;
             g.extra_sql.push_back("INSERT INTO gpkg_geometry_columns VALUES ('tiles', x'00', 'POLYGON', 0, 0, 0)");
         },
         prefix + "No geometry column found for table 'tiles': Invalid column type Blob at index: 0, name: column_name"},
        {"no location column", [](GeoPackage& g) { g.table().location_column = "path"; },
         prefix + "Failed to prepare query: no such column: location"},
        {"feature table missing",
         [](GeoPackage& g) { g.extra_sql.push_back("DROP TABLE tiles"); },
         prefix + "Failed to prepare query: no such table: tiles"},
        {"NULL location", [&](GeoPackage& g) { g.table().add(Value(), good_geometry); },
         prefix + "Invalid column type Null at index: 0, name: location"},
        {"INTEGER location",
         [&](GeoPackage& g) {
             // With no declared type, the column does not turn the integer into text, so the
             // reader sees an Integer value.
             g.table().location_type = "";
             g.table().add(Value(int64_t{7}), good_geometry);
         },
         prefix + "Invalid column type Integer at index: 0, name: location"},
        {"BLOB location",
         [&](GeoPackage& g) { g.table().add(Value(Blob{{'a'}}), good_geometry); },
         prefix + "Invalid column type Blob at index: 0, name: location"},
        {"location not UTF-8",
         [&](GeoPackage& g) { g.table().add(Value(std::string("tiles/\xE9t\xE9.laz")), good_geometry); },
         prefix + "Conversion error from type Text at index: 0, invalid utf-8 sequence of 1 bytes from index 6"},
        {"location cut inside a character",
         [&](GeoPackage& g) { g.table().add(Value(std::string("a\xE2\x82")), good_geometry); },
         prefix + "Conversion error from type Text at index: 0, incomplete utf-8 byte sequence from index 1"},
        {"TEXT geometry",
         [](GeoPackage& g) { g.table().add(Value(std::string("a.laz")), Value(std::string("GP"))); },
         prefix + "Invalid column type Text at index: 1, name: geom"},
        {"NULL geometry in a quoted column",
         [](GeoPackage& g) {
             // The column's name, quote included, appears unescaped in the type error.
             g.table().geometry_column = "ge\"om";
             g.table().add(Value(std::string("a.laz")), Value());
         },
         prefix + "Invalid column type Null at index: 1, name: ge\"om"},
        {"REAL geometry", [](GeoPackage& g) { g.table().add(Value(std::string("a.laz")), Value(1.5)); },
         prefix + "Invalid column type Real at index: 1, name: geom"},
        {"zero-length geometry", [](GeoPackage& g) { g.table().add(Value(std::string("a.laz")), Value(Blob{})); },
         prefix + "Invalid geometry in tile index: Geometry blob too short"},
        // The bad row lies far outside the geometry and after a good one: it still fails the read.
        {"7-byte geometry on an unselected row",
         [&](GeoPackage& g) {
             // The broken row sits between two rows that meet the box. The read still fails as a
             // whole, and neither good row is returned.
             g.table().add("a.laz", {0, 0, 10, 10});
             // Seven bytes, one short of the 8-byte fixed part of a geometry header.
             g.table().add(Value(std::string("far.laz")), Value(Blob{{0x47, 0x50, 0, 3, 0, 0, 0}}));
             g.table().add("b.laz", {10, 0, 20, 10});
         },
         prefix + "Invalid geometry in tile index: Geometry blob too short"},
        {"geometry without envelope",
         [&](GeoPackage& g) {
             // Flags 0x01 give envelope indicator 0, so the header carries no envelope to read.
             g.table().add(Value(std::string("a.laz")), Value(test::envelope_blob({0, 0, 1, 1}, 0x01)));
         },
         prefix + "Invalid geometry in tile index: Geometry has no envelope - WKB parsing not yet implemented"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GeoPackage gpkg;
        // Each case starts from a fresh default GeoPackage.
        c.build(gpkg);
        const auto path = write(gpkg, "case.gpkg");
        EXPECT_EQ(failure(path), c.expected);
    }
}

// Open succeeds on a non-database file. The failure only shows at the first query, as the "Failed
// to query tiles" prefix shows.
TEST_F(TileIndexReaderTest, FileThatIsNotADatabase) {
    const auto path = dir.path() / "notes.gpkg";
    {
        std::ofstream out(path, std::ios::binary);
        for (int i = 0; i < 200; ++i) out << "this is a text file, not an SQLite database\n";
    }
    EXPECT_EQ(failure(path), "Failed to query tiles: file is not a database");
}

// Many extractions select through one selector, its statement run again for each
// geometry: each answer must be what a selection of its own gives, whatever came
// before it (a failure, a geometry meeting nothing), with or without an R-tree.
TEST_F(TileIndexReaderTest, OneSelectorAnswersEachGeometryAsItsOwnSelection) {
    // Tiles a and b share the edge x = 10; c lies apart from both.
    GeoPackage gpkg;
    gpkg.table().add("a.laz", {0, 0, 10, 10}).add("b.laz", {10, 0, 20, 10}).add("c.laz", {50, 50, 60, 60});
    const std::vector<BoundingBox> boxes = {
        {5, 15, 5, 8, std::nullopt, std::nullopt},      // a and b
        {200, 300, 200, 300, std::nullopt, std::nullopt},  // nothing: NoTilesFound
        {55, 58, 55, 58, std::nullopt, std::nullopt},   // c
        kEverything,
        {5, 15, 5, 8, std::nullopt, std::nullopt},  // the first again
    };
    // The same rows are checked in an index without and with an R-tree, so both ways of selecting
    // have to agree with a fresh selection.
    for (const test::Rtree rtree : {test::Rtree::None, test::Rtree::Built}) {
        SCOPED_TRACE(static_cast<int>(rtree));
        gpkg.table().rtree = rtree;
        // Each variant gets its own file name, so the two indexes do not replace each other.
        auto reader = TileIndexReader::open(write(gpkg, "index-" + std::to_string(static_cast<int>(rtree)) + ".gpkg"));
        ASSERT_TRUE(reader.has_value());
        // One selector is kept for all boxes. Its earlier results, including a NoTilesFound, must
        // not affect the later ones.
        auto selector = reader->selector(std::nullopt);
        ASSERT_TRUE(selector.has_value()) << selector.error().to_string();
        for (const BoundingBox& box : boxes) {
            // Each answer is set beside a one-off selection of the same box from the same reader.
            const auto shared = selector->select_rows(box);
            const auto own = reader->select_rows(std::nullopt, box);
            ASSERT_EQ(shared.has_value(), own.has_value());
            // When both fail, their error texts must also match.
            if (!own) {
                EXPECT_EQ(shared.error().to_string(), own.error().to_string());
                continue;
            }
            ASSERT_EQ(shared->size(), own->size());
            for (std::size_t i = 0; i < own->size(); ++i) {
                // Row ids are compared as well as tiles, so results with the same tiles but
                // different rows would still show up.
                EXPECT_EQ((*shared)[i].row, (*own)[i].row);
                EXPECT_EQ((*shared)[i].tile, (*own)[i].tile);
            }
        }
    }
}

// The stored layouts an extraction holds are bounded: the first remote tiles take them
// until the budget is reached, the rest (and local tiles, which never have any) none.
TEST_F(TileIndexReaderTest, StoredLayoutsAreAttachedWithinABudget) {
    // Each layout holds one 1000-byte range. The fill byte tells them apart, so the check can see
    // which stored layout a tile received.
    auto layout = [](uint8_t fill) {
        auto stored = std::make_shared<io::StoredLayout>();
        stored->size = 10000;
        stored->etag = "\"e\"";
        stored->ranges.push_back({0, std::vector<uint8_t>(1000, fill)});
        return std::shared_ptr<const io::StoredLayout>(std::move(stored));
    };
    const Rect square{0, 0, 10, 10};
    const auto path = dir.path() / "layouts.gpkg";
    // The local tile is written with no layout (nullptr) among three remote ones.
    ASSERT_EQ(test::write_tile_index(path,
                                     {{"https://h/a.laz", square},
                                      {"local.laz", square},
                                      {"https://h/b.laz", square},
                                      {"https://h/c.laz", square}},
                                     {layout(1), nullptr, layout(2), layout(3)}),
              "");
    // Opened read-only: attach only reads the stored layouts.
    auto db = sqlite::open(path, SQLITE_OPEN_READONLY);
    ASSERT_TRUE(db) << db.error();
    // A remote tile gets its layout only while the amount already held is below the budget. With
    // budget 1500, a is attached (held 0), b is attached (held 1000 or more), and c is refused
    // (held over 1500). With budget 1, only a is attached.
    for (const auto& [budget, expected] : std::vector<std::pair<std::size_t, std::vector<bool>>>{
             {stored_layouts::kHeldBudget, {true, false, true, true}},
             {1500, {true, false, true, false}},  // held 1,000+ after the first, past it after two
             {1, {true, false, false, false}},
         }) {
        // Tiles are rebuilt for each budget with only their locations, so layouts from the
        // previous round do not carry over.
        std::vector<TileInfo> tiles;
        for (const char* location : {"https://h/a.laz", "local.laz", "https://h/b.laz", "https://h/c.laz"}) {
            tiles.push_back(TileInfo{location});
        }
        ASSERT_TRUE(stored_layouts::attach(db->get(), tiles, budget));
        for (std::size_t i = 0; i < tiles.size(); ++i) {
            EXPECT_EQ(tiles[i].stored_layout != nullptr, expected[i]) << "budget " << budget << ", tile " << i;
        }
        if (tiles[2].stored_layout) {
            // b holds the layout stored for it (fill 2), not a neighbour's.
            EXPECT_EQ(tiles[2].stored_layout->ranges.at(0).bytes, std::vector<uint8_t>(1000, 2));
        }
    }
}

}  // namespace
}  // namespace vantrel::core
