#pragma once
// Finds the LAS/LAZ files under the paths given to `vantrel index` and reads each
// one's header (never its points), many at a time.
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "geometry/traits.hpp"
#include "tile_crs.hpp"
#include "vantrel_io/stored_layout.hpp"

namespace vantrel::cli {

struct ScannedTile {
    std::string location;  // absolute, normalised path; a remote location as given
    core::Rect footprint;  // the header's x/y bounds
    core::TileCrs crs;
    // A remote tile's bytes an extraction's reader needs before its chunks (see
    // tile_layout.hpp), when they were asked for and can be validated.
    std::shared_ptr<const io::StoredLayout> stored_layout;
};

struct ScanFailure {
    std::string location;  // as messages show it: a URL without its query string
    std::string message;  // the reader's text
};

struct TileFiles {
    std::vector<std::filesystem::path> files;  // absolute, without duplicates, in the order found
    std::vector<ScanFailure> missing;           // inputs that name nothing
};

// Files are taken as given; folders are searched recursively for names ending in
// .las or .laz in any letter case, each folder's files in name order. http://, https://
// and s3:// locations are taken as given, never looked for on disk.
TileFiles find_tile_files(const std::vector<std::string>& inputs);

struct TileScan {
    std::vector<ScannedTile> tiles;      // in the order of `files`
    std::vector<ScanFailure> failures;   // in the order of `files`
};

// Reads the headers in parallel: local files on oneTBB's pool; remote ones by waves of
// head and tail requests run together by the process's request thread (as many at once
// as VANTREL_HTTP_CONNECTIONS allows), their headers then decoded on oneTBB's pool.
// With `store_layouts`, each remote tile's layout is taken too (its tail asked for is
// then the extraction's, which holds a COPC hierarchy's root page as a rule).
// Once `stop` is set the files not started yet are left out of both lists, and remote
// requests in flight end.
TileScan scan_tiles(const std::vector<std::filesystem::path>& files, const std::atomic<bool>& stop,
                    bool store_layouts);

}  // namespace vantrel::cli
