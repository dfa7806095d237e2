#pragma once
// The index's table of remote tiles' stored layouts, `vantrel_tile_layouts`: an
// attributes table of the GeoPackage (listed in gpkg_contents, so GDAL shows it as a
// table without geometry), one row per remote tile, keyed by the tile's location. The
// extraction reads the first features table, so an index with this table reads as one
// without it everywhere else.
#include <sqlite3.h>

#include <span>
#include <string>
#include <vector>

#include "index/tile.hpp"
#include "las/expected.hpp"

namespace vantrel::core::stored_layouts {

inline constexpr const char* kTable = "vantrel_tile_layouts";

struct Row {
    const std::string* location;
    const io::StoredLayout* layout;
};

// Adds `rows` (creating the table and its gpkg_contents row when missing), within the
// caller's transaction. Fails with SQLite's message.
las::Expected<void, std::string> add(sqlite3* db, std::span<const Row> rows);

// Sets stored_layout on each of `tiles` the table lists. An index without the table
// leaves them all without; a row whose ranges are malformed is passed over (the tile
// is then read as if none were stored). Fails with SQLite's message.
las::Expected<void, std::string> attach(sqlite3* db, std::vector<TileInfo>& tiles);

}  // namespace vantrel::core::stored_layouts
