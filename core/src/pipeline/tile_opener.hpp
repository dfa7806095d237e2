#pragma once
// Opens an extraction's tiles in list order. A remote tile costs a round trip before it
// can be planned, so while one tile is read, the requests opening the next few remote
// tiles (their head and tail) are already in flight, each waiting on its own thread.
// Only the bytes are fetched ahead: a tile is decoded, and what is logged about it is
// logged, when open() reaches it, so the log keeps the tiles' order.
#include <atomic>
#include <cstddef>
#include <future>
#include <map>
#include <memory>
#include <system_error>
#include <vector>

#include "error.hpp"
#include "index/tile.hpp"
#include "las/byte_source.hpp"
#include "pointcloud/reader.hpp"
#include "vantrel_io/location.hpp"
#include "vantrel_io/remote_source.hpp"

namespace vantrel::core {

class TileOpener {
public:
    static constexpr std::size_t kLookAhead = 4;

    TileOpener(const std::vector<TileInfo>& tiles, const std::atomic<bool>* cancel) : tiles_(tiles), cancel_(cancel) {}

    // Tiles in increasing index order, each once.
    Result<PointCloudReader> open(std::size_t index) {
        for (std::size_t next = index + 1; next <= index + kLookAhead && next < tiles_.size(); ++next) {
            const std::string& location = tiles_[next].location;
            if (ahead_.contains(next) || !io::is_remote(location)) continue;
            try {
                ahead_.emplace(next, std::async(std::launch::async, [&location, cancel = cancel_] {
                                   return io::open_remote(location, cancel);
                               }));
            } catch (const std::system_error&) {
                break;  // no thread to spare: those tiles are opened when reached
            }
        }
        auto started = ahead_.find(index);
        if (started == ahead_.end()) return PointCloudReader::open(tiles_[index].location, cancel_);
        las::Result<std::unique_ptr<const las::ByteSource>> source = started->second.get();
        ahead_.erase(started);
        if (!source) return fail(Error::point_cloud_io(std::move(source).error()));
        return PointCloudReader::open(tiles_[index].location, std::move(*source));
    }

private:
    const std::vector<TileInfo>& tiles_;
    const std::atomic<bool>* cancel_;
    // Opens under way; destroying one waits for it (bounded by the request timeouts, and
    // cut short by `cancel_`).
    std::map<std::size_t, std::future<las::Result<std::unique_ptr<const las::ByteSource>>>> ahead_;
};

}  // namespace vantrel::core
