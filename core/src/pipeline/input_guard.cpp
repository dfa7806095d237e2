/*
 * Checks, by device and inode, whether an extraction's output is the same file as its index or any
 * of its tiles. identify stats a path, names compares one path against the output's identity, and
 * check_output_is_no_input stops at the first match.
 */
#include "pipeline/input_guard.hpp"

#include <sys/stat.h>

#include "debug_format.hpp"

namespace vantrel::core {

namespace {

struct FileIdentity {
    dev_t device;
    ino_t inode;
};

bool identify(const char* path, FileIdentity& identity) {
    struct stat status {};
    if (::stat(path, &status) != 0) return false;
    identity = {status.st_dev, status.st_ino};
    return true;
}

bool names(const FileIdentity& output, const char* path) {
    FileIdentity other{};
    return identify(path, other) && other.device == output.device && other.inode == output.inode;
}

}  // namespace

Result<void> check_output_is_no_input(const std::filesystem::path& output_path,
                                      const std::filesystem::path& index_path, const std::vector<TileInfo>& tiles) {
    FileIdentity output{};
    // An output that cannot be stat'ed, such as one not created yet, cannot be an input, so the
    // check passes.
    if (!identify(output_path.c_str(), output)) return {};
    bool is_input = names(output, index_path.c_str());
    // A tile that cannot be stat'ed, remote or missing, never matches.
    for (std::size_t i = 0; i < tiles.size() && !is_input; ++i) is_input = names(output, tiles[i].location.c_str());
    if (!is_input) return {};
    return fail(Error::output_error("the output path is an input of this extraction: " +
                                             debug_quote(output_path.native())));
}

}  // namespace vantrel::core
