#include "tile_scan.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <string>

#include "las/reader.hpp"
#include "tile_layout.hpp"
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

TileScan scan_tiles(const std::vector<std::filesystem::path>& files, const std::atomic<bool>& stop,
                    bool store_layouts) {
    // One slot per file, so the workers write without a lock and the order stays the
    // order found.
    std::vector<std::optional<ScannedTile>> tiles(files.size());
    std::vector<std::optional<ScanFailure>> failures(files.size());
    auto record = [&](std::size_t i, las::Result<las::Reader> reader,
                      std::shared_ptr<const io::StoredLayout> layout = nullptr) {
        if (!reader) {
            failures[i] = ScanFailure{io::display_location(files[i].native()), reader.error().message};
            return;
        }
        const las::Header& header = reader->header();
        const core::Rect footprint{header.bounds.min.x, header.bounds.min.y, header.bounds.max.x,
                                   header.bounds.max.y};
        tiles[i] = ScannedTile{files[i].string(), footprint, core::read_tile_crs(header), std::move(layout)};
    };
    std::vector<std::size_t> local, remote;
    for (std::size_t i = 0; i < files.size(); ++i) (io::is_remote(files[i].native()) ? remote : local).push_back(i);

    // Remote tiles a wave at a time: the heads and tails of a wave go to the request
    // thread at once (it runs as many as the process may, reusing connections), then
    // their headers are decoded on oneTBB's pool. A wave bounds the bytes held.
    const std::size_t wave = 4 * io::remote_connections();
    for (std::size_t start = 0; start < remote.size() && !stop.load(std::memory_order_relaxed); start += wave) {
        const std::size_t count = std::min(wave, remote.size() - start);
        std::vector<std::string> locations;
        for (std::size_t k = 0; k < count; ++k) locations.push_back(files[remote[start + k]].native());
        auto sources = io::open_remote_many(locations, &stop, store_layouts);
        tbb::parallel_for(std::size_t{0}, count, [&](std::size_t k) {
            if (stop.load(std::memory_order_relaxed)) return;
            if (!sources[k]) return record(remote[start + k], las::fail(std::move(sources[k]).error()));
            if (!store_layouts) return record(remote[start + k], las::Reader::open(std::move(*sources[k])));
            auto recorder = std::make_unique<LayoutRecorder>(std::move(*sources[k]));
            const LayoutRecorder& recording = *recorder;  // owned by the reader from here on
            las::Result<las::Reader> reader = las::Reader::open(std::move(recorder));
            std::shared_ptr<const io::StoredLayout> layout;
            if (reader) layout = take_layout(*reader, recording);
            record(remote[start + k], std::move(reader), std::move(layout));
        });
    }
    tbb::parallel_for(std::size_t{0}, local.size(), [&](std::size_t k) {
        if (stop.load(std::memory_order_relaxed)) return;
        record(local[k], las::Reader::open(files[local[k]]));
    });
    TileScan scan_result;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (tiles[i]) scan_result.tiles.push_back(std::move(*tiles[i]));
        if (failures[i]) scan_result.failures.push_back(std::move(*failures[i]));
    }
    return scan_result;
}

}  // namespace vantrel::cli
