#pragma once
// An output path that names one of the extraction's own inputs would destroy it: the
// check runs before any tile is read, so such a run touches no file.
#include <sys/types.h>

#include <filesystem>
#include <set>
#include <utility>
#include <vector>

#include "error.hpp"
#include "index/tile.hpp"

namespace vantrel::core {

// The files an extraction reads (the index and its tiles), each known by device and
// inode, so that any spelling of one (relative, through `..`, through a link) is
// recognised. Tiles that cannot be found (remote ones, missing ones) are none of them.
class InputFiles {
public:
    InputFiles(const std::filesystem::path& index_path, const std::vector<TileInfo>& tiles);

    // Whether `path` names one of them. A path with nothing at it yet names none.
    bool holds(const std::filesystem::path& path) const;

private:
    std::set<std::pair<dev_t, ino_t>> files_;
};

// The failure an output that is an input of the extraction gives.
Error output_is_input(const std::filesystem::path& output_path);

// Fails with OutputError when `output_path` is the same file (same device and inode,
// however spelled) as the index or any of `tiles`. A path with nothing at it yet
// cannot be an input.
Result<void> check_output_is_no_input(const std::filesystem::path& output_path,
                                      const std::filesystem::path& index_path, const std::vector<TileInfo>& tiles);

}  // namespace vantrel::core
