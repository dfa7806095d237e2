#include "tile_scan.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "las/reader.hpp"
#include "vantrel_io/location.hpp"
#include "vantrel_io/remote_source.hpp"

namespace vantrel::cli {

namespace {

bool has_tile_extension(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".las" || extension == ".laz";
}

std::vector<std::filesystem::path> tiles_under(const std::filesystem::path& folder, std::error_code& error) {
    std::vector<std::filesystem::path> found;
    using Options = std::filesystem::directory_options;
    for (std::filesystem::recursive_directory_iterator it(folder, Options::follow_directory_symlink, error), end;
         !error && it != end; it.increment(error)) {
        std::error_code ignored;
        if (it->is_regular_file(ignored) && has_tile_extension(it->path())) found.push_back(it->path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

TileFiles find_tile_files(const std::vector<std::string>& inputs) {
    TileFiles result;
    std::set<std::filesystem::path> seen;
    auto add = [&](const std::filesystem::path& path) {
        std::error_code error;
        std::filesystem::path absolute = std::filesystem::absolute(path, error).lexically_normal();
        if (error) absolute = path;
        if (seen.insert(absolute).second) result.files.push_back(std::move(absolute));
    };
    for (const std::string& input : inputs) {
        if (io::is_remote(input)) {
            if (seen.insert(input).second) result.files.push_back(input);
            continue;
        }
        std::error_code error;
        const std::filesystem::file_status status = std::filesystem::status(input, error);
        if (std::filesystem::is_directory(status)) {
            for (const auto& path : tiles_under(input, error)) add(path);
            if (error) result.missing.push_back({input, error.message()});
        } else if (std::filesystem::exists(status)) {
            add(input);
        } else {
            result.missing.push_back({input, "no such file or folder"});
        }
    }
    return result;
}

namespace {

las::Result<las::Reader> open_tile(const std::filesystem::path& file, const std::atomic<bool>& stop) {
    if (!io::is_remote(file.native())) return las::Reader::open(file);
    auto source = io::open_remote(file.native(), &stop);
    if (!source) return las::fail(std::move(source).error());
    return las::Reader::open(std::move(*source));
}

// Runs `scan(i)` for every i in `indices` on `threads` threads.
template <typename Scan>
void on_threads(const std::vector<std::size_t>& indices, std::size_t threads, const Scan& scan) {
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t k = next++; k < indices.size(); k = next++) scan(indices[k]);
    };
    std::vector<std::jthread> pool;
    for (std::size_t t = 1; t < std::min(threads, indices.size()); ++t) pool.emplace_back(work);
    work();
}

}  // namespace

TileScan scan_tiles(const std::vector<std::filesystem::path>& files, const std::atomic<bool>& stop) {
    // One slot per file, so the workers write without a lock and the order stays the
    // order found.
    std::vector<std::optional<ScannedTile>> tiles(files.size());
    std::vector<std::optional<ScanFailure>> failures(files.size());
    auto scan = [&](std::size_t i) {
        if (stop.load(std::memory_order_relaxed)) return;
        auto reader = open_tile(files[i], stop);
        if (!reader) {
            failures[i] = ScanFailure{io::display_location(files[i].native()), reader.error().message};
            return;
        }
        const las::Header& header = reader->header();
        const core::Rect footprint{header.bounds.min.x, header.bounds.min.y, header.bounds.max.x,
                                   header.bounds.max.y};
        tiles[i] = ScannedTile{files[i].string(), footprint, core::read_tile_crs(header)};
    };
    std::vector<std::size_t> local, remote;
    for (std::size_t i = 0; i < files.size(); ++i) (io::is_remote(files[i].native()) ? remote : local).push_back(i);
    if (!remote.empty()) on_threads(remote, io::remote_connections(), scan);
    tbb::parallel_for(std::size_t{0}, local.size(), [&](std::size_t k) { scan(local[k]); });
    TileScan scan_result;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (tiles[i]) scan_result.tiles.push_back(std::move(*tiles[i]));
        if (failures[i]) scan_result.failures.push_back(std::move(*failures[i]));
    }
    return scan_result;
}

}  // namespace vantrel::cli
