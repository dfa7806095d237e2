#pragma once
// Stage 1 of a many-jobs pass: the tiles opened in order, each once, and planned for
// each job still reading (a job ends at a tile whose format its filter cannot answer);
// a tile no job reads any more is passed over unopened.
#include <tbb/concurrent_queue.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "debug_format.hpp"
#include "error.hpp"
#include "pipeline/each_pass.hpp"
#include "pipeline/extraction_control.hpp"
#include "pipeline/log_target.hpp"
#include "pipeline/shared_chunk.hpp"
#include "pipeline/tile_opener.hpp"
#include "pipeline/tile_plan.hpp"
#include "vantrel_io/location.hpp"

namespace vantrel::core::each_detail {

using stream_detail::kNoChunk;
using SharedWork = std::unique_ptr<SharedChunk>;

// Decoded chunks' buffers, handed back once their kept records are copied out and
// given to the next chunks: a new buffer would be cleared to its whole size before the
// decoder overwrote it. No more buffers exist than chunks in flight.
using SpareRecords = tbb::concurrent_queue<std::vector<uint8_t>>;

// Stage 1's state: the next tile to open and the next chunk of the open one.
class EachTileSequence {
public:
    EachTileSequence(const EachPass& pass, bool verbose, const ExtractionControl& control, SpareRecords& spare)
        : pass_(pass), verbose_(verbose), control_(control), spare_(spare), opener_(pass.tiles, control.cancel,
                  [&pass](std::size_t tile, const las::Reader& reader) { return plan_ahead(pass, tile, reader); }),
          stopped_(pass.jobs.size(), false) {}

    SharedWork next() {
        while (!current_ || next_chunk_ == chunk_count_) {
            if (next_tile_ == pass_.tiles.size()) return nullptr;
            open(next_tile_++);
            if (chunk_count_ == 0) return make_work(kNoChunk, true);
        }
        const std::size_t chunk = next_chunk_++;
        return make_work(chunk, next_chunk_ == chunk_count_);
    }

private:
    void open(std::size_t index) {
        using log::Level;
        const TileInfo& info = pass_.tiles[index];
        current_ = std::make_shared<SharedTile>();
        current_->tile.info = &info;
        next_chunk_ = 0;
        chunk_count_ = 0;
        for (std::size_t job : pass_.readers[index]) {
            if (stopped_[job]) continue;
            JobOnTile entry;
            entry.job = job;
            entry.last_of_job = pass_.jobs[job].tiles.back() == index;
            current_->jobs.push_back(std::move(entry));
        }
        const std::size_t job_count = current_->jobs.size();
        current_->first_failure = std::make_unique<std::atomic<std::size_t>[]>(job_count);
        for (std::size_t entry = 0; entry < job_count; ++entry) current_->first_failure[entry] = kNoChunk;
        // Every job that read this tile has ended on a filter an earlier tile could not
        // answer: the tile is passed over.
        if (job_count == 0) return;

        const std::string shown = debug_quote(io::display_location(info.location));
        if (verbose_) VANTREL_PIPELINE_LOG(control_, Level::Info, "Processing tile: " + shown);
        Result<OpenedTile> opened = opener_.open(index);
        if (!opened) {
            current_->tile.open_failure = "Failed to open " + shown + ": " + opened.error().to_string();
            VANTREL_PIPELINE_LOG(control_, Level::Warn, current_->tile.open_failure);
            return;
        }
        if (opened->stored_layout_stale && verbose_) {
            VANTREL_PIPELINE_LOG(control_, Level::Info,
                                 "Tile " + shown + " changed since it was indexed: its stored layout is not used");
        }
        // Each job plans with its own reach; what was planned ahead was their union.
        PointCloudReader* reader = &opened->reader;
        bool any_planned = false;
        for (JobOnTile& entry : current_->jobs) {
            const ExtractionJob& job = *pass_.jobs[entry.job].job;
            Result<TilePlan> plan = std::visit(
                [&](const auto& shape) { return plan_tile(*reader, shape, job.filter, shown); }, job.geometry);
            if (!plan) {
                entry.plan_failure.emplace(std::move(plan).error());
                stopped_[entry.job] = true;
                continue;
            }
            entry.plan = std::move(plan).value();
            any_planned = true;
        }
        current_->tile.reader.emplace(std::move(opened->reader));
        if (!any_planned) return;
        chunk_count_ = current_->tile.reader->chunk_count();
        announce_union_of_reads();
    }

    // For a remote tile opened ahead: the cubes any job reading `tile` reaches, and the
    // chunks any of them reads announced, so they are fetched while earlier tiles are
    // read. Jobs that ended at an earlier tile still count here; that costs a few bytes
    // fetched, never a wrong plan, since each job plans again with its own reach.
    static ChunkCubes plan_ahead(const EachPass& pass, std::size_t tile, const las::Reader& reader) {
        std::vector<bool> read(reader.chunk_count(), false);
        std::optional<std::vector<std::optional<las::copc::Cube>>> reached_by_any(
            std::in_place, reader.chunk_count());
        for (std::size_t job : pass.readers[tile]) {
            ChunkCubes cubes = std::visit([&](const auto& shape) { return reached_cubes(reader, shape); },
                                          *pass.geometries[job]);
            const TilePlan plan = std::visit([&](const auto& shape) { return plan_from_cubes(cubes, shape); },
                                             *pass.geometries[job]);
            for (std::size_t chunk = 0; chunk < read.size(); ++chunk) read[chunk] = read[chunk] || !plan.skips(chunk);
            if (!cubes) {
                reached_by_any.reset();
            } else if (reached_by_any) {
                for (std::size_t chunk = 0; chunk < cubes->size() && chunk < reached_by_any->size(); ++chunk) {
                    if (!(*reached_by_any)[chunk]) (*reached_by_any)[chunk] = (*cubes)[chunk];
                }
            }
        }
        std::vector<std::size_t> chunks;
        for (std::size_t chunk = 0; chunk < read.size(); ++chunk) {
            if (read[chunk]) chunks.push_back(chunk);
        }
        reader.will_read_chunks(chunks);
        return reached_by_any;
    }

    // Tells the reader the chunks some job reads, so a remote tile fetches them ahead.
    void announce_union_of_reads() const {
        const PointCloudReader& reader = *current_->tile.reader;
        std::vector<std::size_t> chunks;
        chunks.reserve(chunk_count_);
        for (std::size_t chunk = 0; chunk < chunk_count_; ++chunk) {
            const bool read = std::any_of(current_->jobs.begin(), current_->jobs.end(), [&](const JobOnTile& entry) {
                return !entry.plan_failure && !entry.plan.skips(chunk);
            });
            if (read) chunks.push_back(chunk);
        }
        reader.will_read_chunks(chunks);
    }

    SharedWork make_work(std::size_t chunk, bool last_of_tile) {
        auto work = std::make_unique<SharedChunk>();
        work->tile = current_;
        work->chunk = chunk;
        work->last_of_tile = last_of_tile;
        if (chunk != kNoChunk) spare_.try_pop(work->records);
        // Each share points at the tile through the shared one, as one-job work does.
        const std::shared_ptr<stream_detail::TileInFlight> tile(current_, &current_->tile);
        work->shares.resize(current_->jobs.size());
        for (JobShare& share : work->shares) {
            share.work.tile = tile;
            share.work.chunk = chunk;
            share.work.last_of_tile = last_of_tile;
        }
        if (last_of_tile) current_.reset();
        return work;
    }

    const EachPass& pass_;
    bool verbose_;
    const ExtractionControl& control_;
    SpareRecords& spare_;
    TileOpener opener_;
    std::vector<bool> stopped_;  // per job: ended by a plan failure
    std::size_t next_tile_ = 0;
    std::shared_ptr<SharedTile> current_;
    std::size_t next_chunk_ = 0;
    std::size_t chunk_count_ = 0;
};

}  // namespace vantrel::core::each_detail
