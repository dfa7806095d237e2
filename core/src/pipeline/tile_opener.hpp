#pragma once
// Opens an extraction's tiles in list order. A remote tile costs a round trip before it
// can be planned (none when the index stores its layout) and another for its chunks,
// so while one tile is read, the next few remote tiles are opened, planned and their
// chunks' requests started, each on a thread of its own that mostly waits. Only bytes are fetched ahead: what is logged about a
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
    // The layout the index stores for the tile no longer matched the object, which was
    // then read afresh.
    bool stored_layout_stale = false;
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
            if (ahead_.contains(next) || !io::is_remote(tiles_[next].location)) continue;
            try {
                ahead_.emplace(next, std::async(std::launch::async, [this, next] { return open_ahead(next); }));
            } catch (const std::system_error&) {
                break;  // no thread to spare: those tiles are opened when reached
            }
        }
        auto started = ahead_.find(index);
        if (started != ahead_.end()) {
            Ahead ahead = started->second.get();
            ahead_.erase(started);
            return hand_over(index, std::move(ahead));
        }
        // A stored layout is checked by the first response to the chunks' requests, so
        // the tile is planned (and those requests started) before it is handed over.
        if (tiles_[index].stored_layout) return hand_over(index, open_ahead(index));
        Result<PointCloudReader> reader = PointCloudReader::open(tiles_[index].location, cancel_);
        if (!reader) return fail(std::move(reader).error());
        return OpenedTile{std::move(reader).value(), std::nullopt};
    }

private:
    struct Ahead {
        las::Result<las::Reader> reader;
        ChunkCubes cubes;
        bool stored_layout_stale = false;
    };

    Result<OpenedTile> hand_over(std::size_t index, Ahead ahead) const {
        Result<PointCloudReader> reader = PointCloudReader::open(tiles_[index].location, std::move(ahead.reader));
        if (!reader) return fail(std::move(reader).error());
        reader->note_octree(ahead.cubes);
        return OpenedTile{std::move(reader).value(), std::move(ahead.cubes), ahead.stored_layout_stale};
    }

    Ahead open_ahead(std::size_t tile) const {
        const TileInfo& info = tiles_[tile];
        if (!info.stored_layout) return open_planned(tile, io::open_remote(info.location, cancel_));
        {
            auto source = io::open_remote_as_stored(info.location, *info.stored_layout, cancel_);
            if (!source) return open_planned(tile, std::move(source));
            const io::RemoteSource* remote = source->get();
            las::Result<las::Reader> reader = las::Reader::open(std::move(*source));
            // Stored bytes that do not open are read afresh: the object then decides.
            if (!reader) return open_planned(tile, io::open_remote(info.location, cancel_));
            ChunkCubes cubes = plan_ahead_(tile, *reader);
            // The reader owns `remote`, so it lives while it is asked.
            las::Result<io::RemoteSource::LayoutCheck> check = remote->check_stored_layout();
            if (!check) return {las::fail(std::move(check).error()), std::nullopt};
            if (*check != io::RemoteSource::LayoutCheck::Stale) return {std::move(reader), std::move(cubes)};
        }
        // Nothing read through the stale layout is kept (its reader and blocks are gone):
        // the object is opened as if the index stored nothing.
        Ahead fresh = open_planned(tile, io::open_remote(info.location, cancel_));
        fresh.stored_layout_stale = true;
        return fresh;
    }

    Ahead open_planned(std::size_t tile, las::Result<std::unique_ptr<const io::RemoteSource>> source) const {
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
