#pragma once
// TileIndexReader: the tiles of a GeoPackage tile index whose footprint envelope
// meets an extraction geometry. It only reads; one reader serves one thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "error.hpp"
#include "geometry/traits.hpp"
#include "index/sqlite_handle.hpp"
#include "index/tile.hpp"

namespace vantrel::core {

// A selected tile and its place in the tile table: the row's feature id where the
// R-tree selects, its place in a whole-table read otherwise. Selections from one
// index give the same row the same place, so they can be merged in tile-list order.
struct SelectedRow {
    int64_t row = 0;
    TileInfo tile;
};

// The rows of one feature table whose envelope meets a geometry, found for one
// geometry after another through a statement prepared once: what many extractions
// over one index need, where finding the table, its R-tree and preparing the query
// again cost about half a millisecond per geometry. Lives no longer than its reader.
class TileSelector {
public:
    // As TileIndexReader::select_rows, in the selector's table.
    template <ExtractGeometry G>
    Result<std::vector<SelectedRow>> select_rows(const G& geometry) {
        auto rows = candidates(geometry.index_window());
        if (!rows) return fail(std::move(rows).error());
        std::erase_if(*rows, [&](const SelectedRow& row) { return !geometry.intersects_rect(row.tile.bounds); });
        if (rows->empty()) return fail(Error::no_tiles_found());
        return std::move(*rows);
    }

    // The rows that may meet a geometry with `window`: those the R-tree finds there, or
    // every row when there is no R-tree to use.
    Result<std::vector<SelectedRow>> candidates(const IndexWindow& window);

private:
    friend class TileIndexReader;
    TileSelector(sqlite3* db, sqlite::Statement statement, bool uses_rtree)
        : db_(db), statement_(std::move(statement)), uses_rtree_(uses_rtree) {}

    sqlite3* db_;
    sqlite::Statement statement_;
    bool uses_rtree_;
};

class TileIndexReader {
public:
    // Opens the existing SQLite file at `path`, read-write (read-only when the file
    // is), without reading anything from it; the first query finds out whether it is a
    // GeoPackage. Never creates a file: a missing one fails with GeoPackageOpen
    // "no such file: PATH", as does any other failure to open it.
    static Result<TileIndexReader> open(const std::filesystem::path& path);

    // The names gpkg_contents lists with data_type 'features', in the order SQLite
    // returns them; possibly none. Fails with TileQuery.
    Result<std::vector<std::string>> list_tables() const;

    // The first geometry column gpkg_geometry_columns records for `table`.
    // Fails with TileQuery.
    Result<std::string> find_geometry_column(const std::string& table) const;

    // Every row of `table` (or of the first feature table) whose envelope meets
    // `geometry`, in row order, duplicates kept. When the table has a GeoPackage
    // R-tree, only the rows it places in the geometry's index window are read;
    // otherwise every row is. All rows read are checked before any is selected, so one
    // bad row among them fails the call. Fails with TileQuery or NoTilesFound.
    template <ExtractGeometry G>
    Result<std::vector<TileInfo>> read_tiles(const std::optional<std::string>& table, const G& geometry) const {
        auto rows = select_rows(table, geometry);
        if (!rows) return fail(std::move(rows).error());
        std::vector<TileInfo> tiles;
        tiles.reserve(rows->size());
        for (SelectedRow& row : *rows) tiles.push_back(std::move(row.tile));
        return tiles;
    }

    // The same selection, each tile with its place in the table.
    template <ExtractGeometry G>
    Result<std::vector<SelectedRow>> select_rows(const std::optional<std::string>& table, const G& geometry) const {
        auto tiles = selector(table);
        if (!tiles) return fail(std::move(tiles).error());
        return tiles->select_rows(geometry);
    }

    // The selector of `table` (or of the first feature table), for selections one
    // geometry after another. Fails with TileQuery as the selections would.
    Result<TileSelector> selector(const std::optional<std::string>& table) const;

    // Gives each remote tile of `tiles` the layout the index stores for it, if any
    // (see index/stored_layouts.hpp). Fails with TileQuery.
    Result<void> attach_stored_layouts(std::vector<TileInfo>& tiles) const;

    // The 2D envelope in a GeoPackage geometry header, each axis ordered. Looks at
    // the first 40 bytes only. Fails with InvalidGeometry.
    static Result<Rect> extract_bounds_from_blob(std::span<const uint8_t> blob);

    const std::filesystem::path& path() const noexcept { return path_; }

private:
    TileIndexReader(std::filesystem::path path, sqlite::Connection connection)
        : path_(std::move(path)), connection_(std::move(connection)) {}

    std::filesystem::path path_;
    sqlite::Connection connection_;
};

}  // namespace vantrel::core
