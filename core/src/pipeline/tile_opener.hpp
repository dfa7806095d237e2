#pragma once
// Opens an extraction's tiles in list order. A remote tile costs a round trip before it
// can be planned and another for its chunks, so while one tile is read, the next few
// remote tiles are opened, planned and their chunks' requests started, each on a thread
// of its own that mostly waits. Only bytes are fetched ahead: what is logged about a
// tile is logged when open() reaches it, so the log keeps the tiles' order.
#include <atomic>
#include <cstddef>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <system_error>
#include <vector>

#include "error.hpp"
#include "index/tile.hpp"
#include "las/reader.hpp"
#include "pipeline/tile_plan.hpp"
#include "pointcloud/reader.hpp"
#include "vantrel_io/location.hpp"
#include "vantrel_io/remote_source.hpp"

namespace vantrel::core {

struct OpenedTile {
    PointCloudReader reader;
    // The tile's reached_cubes when they were found ahead (its chunks' requests then
    // started already); none when the tile is still to be planned.
    std::optional<ChunkCubes> cubes;
};

class TileOpener {
public:
    static constexpr std::size_t kLookAhead = 4;
    // Finds the reached_cubes of the reader of tile `tile` (its place in the list) and
    // announces the chunks the plan will read.
    using PlanAhead = std::function<ChunkCubes(std::size_t tile, const las::Reader&)>;

    TileOpener(const std::vector<TileInfo>& tiles, const std::atomic<bool>* cancel, PlanAhead plan_ahead)
        : tiles_(tiles), cancel_(cancel), plan_ahead_(std::move(plan_ahead)) {}

    // Tiles in increasing index order, each once.
    Result<OpenedTile> open(std::size_t index) {
        for (std::size_t next = index + 1; next <= index + kLookAhead && next < tiles_.size(); ++next) {
            const std::string& location = tiles_[next].location;
            if (ahead_.contains(next) || !io::is_remote(location)) continue;
            try {
                ahead_.emplace(next, std::async(std::launch::async,
                                                [this, next, &location] { return open_ahead(next, location); }));
            } catch (const std::system_error&) {
                break;  // no thread to spare: those tiles are opened when reached
            }
        }
        auto started = ahead_.find(index);
        if (started == ahead_.end()) {
            Result<PointCloudReader> reader = PointCloudReader::open(tiles_[index].location, cancel_);
            if (!reader) return fail(std::move(reader).error());
            return OpenedTile{std::move(reader).value(), std::nullopt};
        }
        Ahead ahead = started->second.get();
        ahead_.erase(started);
        Result<PointCloudReader> reader = PointCloudReader::open(tiles_[index].location, std::move(ahead.reader));
        if (!reader) return fail(std::move(reader).error());
        reader->note_octree(ahead.cubes);
        return OpenedTile{std::move(reader).value(), std::move(ahead.cubes)};
    }

private:
    struct Ahead {
        las::Result<las::Reader> reader;
        ChunkCubes cubes;
    };

    Ahead open_ahead(std::size_t tile, const std::string& location) const {
        las::Result<std::unique_ptr<const las::ByteSource>> source = io::open_remote(location, cancel_);
        if (!source) return {las::fail(std::move(source).error()), std::nullopt};
        las::Result<las::Reader> reader = las::Reader::open(std::move(*source));
        if (!reader) return {std::move(reader), std::nullopt};
        ChunkCubes cubes = plan_ahead_(tile, *reader);
        return {std::move(reader), std::move(cubes)};
    }

    const std::vector<TileInfo>& tiles_;
    const std::atomic<bool>* cancel_;
    PlanAhead plan_ahead_;
    // Opens under way; destroying one waits for it (bounded by the request timeouts, and
    // cut short by `cancel_`). Declared last, so that they end before what they use.
    std::map<std::size_t, std::future<Ahead>> ahead_;
};

}  // namespace vantrel::core
