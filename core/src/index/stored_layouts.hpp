#pragma once
// The index's table of remote tiles' stored layouts, `vantrel_tile_layouts`: an
// attributes table of the GeoPackage (listed in gpkg_contents, so GDAL shows it as a
// table without geometry), one row per remote tile, keyed by the tile's location. The
// extraction reads the first features table, so an index with this table reads as one
// without it everywhere else.
#include <sqlite3.h>

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "index/tile.hpp"
#include "las/expected.hpp"

namespace vantrel::core::stored_layouts {

inline constexpr const char* kTable = "vantrel_tile_layouts";

// The stored layouts of one extraction's selection stay in memory until it ends, so
// they are attached to the first tiles only, until their bytes reach this budget (about
// 800 tiles of 80 KiB): a selection of any size holds a bounded amount. Tiles past it
// are read as if none were stored, and a query that reaches so many tiles spends its
// time in their chunks, not in their first round trip.
inline constexpr std::size_t kHeldBudget = std::size_t{64} << 20;

struct Row {
    const std::string* location;
    const io::StoredLayout* layout;
};

// Adds `rows` (creating the table and its gpkg_contents row when missing), within the
// caller's transaction. Fails with SQLite's message.
las::Expected<void, std::string> add(sqlite3* db, std::span<const Row> rows);

// Sets stored_layout on each of `tiles` the table lists, in list order until
// `budget` bytes are held. An index without the table
// leaves them all without; a row whose ranges are malformed is passed over (the tile
// is then read as if none were stored). Fails with SQLite's message.
las::Expected<void, std::string> attach(sqlite3* db, std::vector<TileInfo>& tiles,
                                        std::size_t budget = kHeldBudget);

}  // namespace vantrel::core::stored_layouts
