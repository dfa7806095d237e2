#pragma once
// TileIndexWriter: the GeoPackage tile index this house writes (`vantrel index`, and
// the tests and benchmarks through it): one polygon layer `tiles` (footprints, with
// each tile's path in `location`) and its R-tree spatial index, which GDAL, QGIS and
// TileIndexReader all read. It shares the reader's SQL helpers and geometry codec.
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "error.hpp"
#include "geometry/traits.hpp"
#include "index/sqlite_handle.hpp"
#include "vantrel_io/stored_layout.hpp"

namespace vantrel::core {

inline constexpr const char* kTileTable = "tiles";
inline constexpr const char* kGeometryColumn = "geom";

// A row of gpkg_spatial_ref_sys; srs_id 0 is the standard's undefined geographic
// system, which the layer uses when its tiles do not agree on one.
struct LayerCrs {
    int srs_id = 0;
    std::string name = "Undefined geographic SRS";
    std::string organization = "NONE";
    int organization_coordsys_id = 0;
    std::string definition = "undefined";
};

struct IndexEntry {
    std::string location;
    Rect footprint;
    // A remote tile's layout, kept in the index's table of them (see
    // index/stored_layouts.hpp); none leaves the tile without a row there.
    std::shared_ptr<const io::StoredLayout> stored_layout;
};

// One open write transaction on a tile index: everything it adds becomes visible
// together at commit(), or not at all when it is destroyed without one. Failures are
// IndexWrite errors carrying SQLite's message or why an index was refused.
class TileIndexWriter {
public:
    // A new GeoPackage at `path`, which must not exist yet or be an empty file, with an
    // empty layer in `crs`.
    static Result<TileIndexWriter> create(const std::filesystem::path& path, const LayerCrs& crs);
    // An index this command wrote before, to add tiles to. Refuses other files.
    static Result<TileIndexWriter> open_for_append(const std::filesystem::path& path);

    // The locations already listed.
    Result<std::set<std::string>> locations() const;
    // The layer's srs_id.
    Result<int> srs_id() const;

    Result<void> add(const std::vector<IndexEntry>& entries, int srs_id);
    // Brings the layer's extent up to date and commits.
    Result<void> commit();

private:
    explicit TileIndexWriter(sqlite::Connection connection) : connection_(std::move(connection)) {}
    sqlite::Connection connection_;
};

}  // namespace vantrel::core
