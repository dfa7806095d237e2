// A tile index written by GDAL's ogr2ogr from the footprints of real tiles is read
// back with the same locations and envelopes. Skipped without ogr2ogr or the
// shared data.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "geometry/box.hpp"
#include "gpkg_fixture.hpp"
#include "index/reader.hpp"

namespace vantrel::core {
namespace {

namespace fs = std::filesystem;

const fs::path kTiles = fs::path(VANTREL_SHARED_DATA) / "tiles" / "lone-star";

// The LAS header keeps max x, min x, max y, min y as little-endian doubles from
// byte 179 on; that block is plain even in a LAZ file.
bool footprint(const fs::path& tile, Rect& rect) {
    std::ifstream in(tile, std::ios::binary);
    std::array<char, 211> header{};
    if (!in.read(header.data(), header.size())) return false;
    if (std::memcmp(header.data(), "LASF", 4) != 0) return false;
    const auto at = [&](size_t offset) {
        double v;
        std::memcpy(&v, header.data() + offset, sizeof v);
        return v;
    };
    rect = {at(187), at(203), at(179), at(195)};
    return true;
}

// 17 significant digits bring every double back exactly.
std::string corner(double x, double y) {
    char text[64];
    std::snprintf(text, sizeof text, "[%.17g, %.17g]", x, y);
    return text;
}

TEST(TileIndexFromOgr2ogr, ReadsLocationsAndEnvelopes) {
    if (!fs::is_directory(kTiles)) GTEST_SKIP() << "shared tiles not found at " << kTiles;
    if (std::system("ogr2ogr --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ogr2ogr is not installed";

    std::vector<TileInfo> expected;
    for (int i = 1; i <= 4; ++i) {
        const fs::path tile = kTiles / ("split-" + std::to_string(i) + ".laz");
        Rect rect;
        ASSERT_TRUE(footprint(tile, rect)) << tile;
        expected.push_back({tile.string(), rect});
    }

    test::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const fs::path geojson = dir.path() / "footprints.geojson";
    {
        std::ofstream out(geojson);
        out << "{\"type\": \"FeatureCollection\", \"features\": [\n";
        for (size_t i = 0; i < expected.size(); ++i) {
            const Rect& r = expected[i].bounds;
            out << (i ? ",\n" : "") << "{\"type\": \"Feature\", \"properties\": {\"location\": \""
                << expected[i].location << "\"}, \"geometry\": {\"type\": \"Polygon\", \"coordinates\": [["
                << corner(r.min_x, r.min_y) << ", " << corner(r.max_x, r.min_y) << ", " << corner(r.max_x, r.max_y)
                << ", " << corner(r.min_x, r.max_y) << ", " << corner(r.min_x, r.min_y) << "]]}}";
        }
        out << "\n]}\n";
    }
    const fs::path index = dir.path() / "index.gpkg";
    const std::string command =
        "ogr2ogr -f GPKG -nln tiles '" + index.string() + "' '" + geojson.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    auto reader = TileIndexReader::open(index);
    ASSERT_TRUE(reader.has_value()) << reader.error().to_string();
    auto tables = reader->list_tables();
    ASSERT_TRUE(tables.has_value()) << tables.error().to_string();
    EXPECT_EQ(*tables, std::vector<std::string>{"tiles"});

    const BoundingBox everything{0, 1e7, 0, 1e7, std::nullopt, std::nullopt};
    auto tiles = reader->read_tiles(std::nullopt, everything);
    ASSERT_TRUE(tiles.has_value()) << tiles.error().to_string();
    EXPECT_EQ(*tiles, expected);

    // A box inside the third tile only, clear of its neighbours' edges.
    const BoundingBox third{515393.5, 515400, 4918366, 4918379, std::nullopt, std::nullopt};
    auto selected = reader->read_tiles(std::nullopt, third);
    ASSERT_TRUE(selected.has_value()) << selected.error().to_string();
    EXPECT_EQ(*selected, std::vector<TileInfo>{expected[2]});
}

}  // namespace
}  // namespace vantrel::core
