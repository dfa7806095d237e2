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
        auto tiles = read_candidate_tiles(table, geometry.index_window());
        if (!tiles) return fail(std::move(tiles).error());
        std::erase_if(*tiles, [&](const TileInfo& tile) { return !geometry.intersects_rect(tile.bounds); });
        if (tiles->empty()) return fail(Error::no_tiles_found());
        return std::move(*tiles);
    }

    // The 2D envelope in a GeoPackage geometry header, each axis ordered. Looks at
    // the first 40 bytes only. Fails with InvalidGeometry.
    static Result<Rect> extract_bounds_from_blob(std::span<const uint8_t> blob);

    const std::filesystem::path& path() const noexcept { return path_; }

private:
    TileIndexReader(std::filesystem::path path, sqlite::Connection connection)
        : path_(std::move(path)), connection_(std::move(connection)) {}

    // The rows of the tile table that may meet a geometry with `window`: those its
    // R-tree finds there, or every row when there is no R-tree to use.
    Result<std::vector<TileInfo>> read_candidate_tiles(const std::optional<std::string>& table,
                                                       const IndexWindow& window) const;

    std::filesystem::path path_;
    sqlite::Connection connection_;
};

}  // namespace vantrel::core
