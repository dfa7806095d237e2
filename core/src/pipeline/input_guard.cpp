#include "pipeline/input_guard.hpp"

#include <sys/stat.h>

#include <optional>

#include "debug_format.hpp"

namespace vantrel::core {

namespace {

std::optional<std::pair<dev_t, ino_t>> identify(const char* path) {
    struct stat status {};
    if (::stat(path, &status) != 0) return std::nullopt;
    return std::pair{status.st_dev, status.st_ino};
}

}  // namespace

InputFiles::InputFiles(const std::filesystem::path& index_path, const std::vector<TileInfo>& tiles) {
    if (auto index = identify(index_path.c_str())) files_.insert(*index);
    for (const TileInfo& tile : tiles) {
        if (auto file = identify(tile.location.c_str())) files_.insert(*file);
    }
}

bool InputFiles::holds(const std::filesystem::path& path) const {
    const auto file = identify(path.c_str());
    return file && files_.contains(*file);
}

Error output_is_input(const std::filesystem::path& output_path) {
    return Error::output_error("the output path is an input of this extraction: " +
                                        debug_quote(output_path.native()));
}

Result<void> check_output_is_no_input(const std::filesystem::path& output_path,
                                      const std::filesystem::path& index_path, const std::vector<TileInfo>& tiles) {
    // Nothing at the output path: no input to compare, and no tile is looked at.
    if (!identify(output_path.c_str())) return {};
    if (!InputFiles(index_path, tiles).holds(output_path)) return {};
    return fail(output_is_input(output_path));
}

}  // namespace vantrel::core
