#pragma once
// The extraction as one oneTBB parallel_pipeline over the chunks of the selected tiles:
//   1. in order: open each tile, plan it, hand out its chunks;
//   2. in parallel: decode and filter a chunk;
//   3. in order: gather a tile's kept records and, once the tile is read to its end,
//      pass them to the output, which forms the output's LAZ chunks;
//   4. in parallel: compress those chunks;
//   5. in order: append them to the file.
// A bounded number of chunks is in flight, so memory follows them (and the kept records
// of the tile being gathered), not the size of the answer. A tile's records are held
// until its last chunk is read, because a chunk that fails drops the whole tile.
#include <tbb/info.h>
#include <tbb/parallel_pipeline.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "debug_format.hpp"
#include "error.hpp"
#include "filter/attribute_filter.hpp"
#include "geometry/traits.hpp"
#include "index/tile.hpp"
#include "las/point_records.hpp"
#include "logging.hpp"
#include "pipeline/chunk_filter.hpp"
#include "pipeline/extraction_control.hpp"
#include "pipeline/log_target.hpp"
#include "pipeline/output_stream.hpp"
#include "pipeline/tile_opener.hpp"
#include "pipeline/quantisation_warnings.hpp"
#include "pointcloud/reader.hpp"
#include "vantrel_io/location.hpp"

namespace vantrel::core {

struct StreamTotals {
    uint64_t points_read = 0;
    std::vector<SkippedTile> skipped;  // in tile-list order
    // A failure that ends the extraction rather than skipping a tile: a filter that a
    // selected tile's format cannot answer.
    std::optional<TileIndexError> failure;
};

namespace stream_detail {

constexpr std::size_t kNoChunk = std::numeric_limits<std::size_t>::max();

// One tile while its chunks are in flight; shared by them, released with the last.
struct TileInFlight {
    const TileInfo* info = nullptr;
    std::optional<PointCloudReader> reader;  // empty: the tile could not be opened
    std::string open_failure;                // then the warning that said so
    TilePlan plan;
    // The lowest chunk known to fail: later chunks cannot change the outcome.
    std::atomic<std::size_t> first_failure{kNoChunk};
};

struct ChunkWork {
    std::shared_ptr<TileInFlight> tile;
    std::size_t chunk = kNoChunk;  // kNoChunk: a tile that has no chunk to read
    bool last_of_tile = false;
    std::optional<TileIndexError> error;
    uint64_t points_read = 0;
    std::vector<uint8_t> kept;
    std::vector<OutputChunk> output;
};

inline void lower_to(std::atomic<std::size_t>& value, std::size_t candidate) {
    std::size_t current = value.load(std::memory_order_relaxed);
    while (candidate < current && !value.compare_exchange_weak(current, candidate, std::memory_order_relaxed)) {
    }
}

// Stage 1's state: the next tile to open and the next chunk of the open one.
template <ExtractGeometry G>
class ChunkSource {
public:
    ChunkSource(const std::vector<TileInfo>& tiles, const G& geometry, const AttributeFilter& filter, bool verbose,
                const ExtractionControl& control, OutputStream& output)
        : tiles_(tiles),
          geometry_(geometry),
          filter_(filter),
          verbose_(verbose),
          control_(control),
          output_(output),
          opener_(tiles, control.cancel) {}

    // The next piece of work, or null when every tile has been handed out or failure()
    // ends the extraction.
    std::unique_ptr<ChunkWork> next() {
        while (!current_ || next_chunk_ == chunk_count_) {
            if (failure_ || next_tile_ == tiles_.size()) return nullptr;
            open(next_tile_++);
            if (failure_) return nullptr;
            if (chunk_count_ == 0) return finish_tile_without_chunks();
        }
        auto work = std::make_unique<ChunkWork>();
        work->tile = current_;
        work->chunk = next_chunk_++;
        work->last_of_tile = next_chunk_ == chunk_count_;
        return work;
    }

private:
    void open(std::size_t index) {
        using log::Level;
        const TileInfo& info = tiles_[index];
        const std::string shown = debug_quote(io::display_location(info.location));
        if (verbose_) VANTREL_PIPELINE_LOG(control_, Level::Info, "Processing tile: " + shown);
        current_ = std::make_shared<TileInFlight>();
        current_->info = &info;
        next_chunk_ = 0;
        chunk_count_ = 0;
        Result<PointCloudReader> reader = opener_.open(index);
        if (!reader) {
            current_->open_failure = "Failed to open " + shown + ": " + reader.error().to_string();
            VANTREL_PIPELINE_LOG(control_, Level::Warn, current_->open_failure);
            return;
        }
        Result<TilePlan> plan = plan_tile(*reader, geometry_, filter_, shown);
        if (!plan) {
            failure_.emplace(std::move(plan).error());
            current_.reset();
            return;
        }
        current_->reader.emplace(std::move(reader).value());
        if (index == 0) output_.take_first_tile_header(current_->reader->header());
        current_->plan = std::move(plan).value();
        chunk_count_ = current_->reader->chunk_count();
        announce_reads(*current_->reader, current_->plan);
    }

    std::unique_ptr<ChunkWork> finish_tile_without_chunks() {
        auto work = std::make_unique<ChunkWork>();
        work->tile = std::move(current_);
        work->last_of_tile = true;
        return work;
    }

public:
    const std::optional<TileIndexError>& failure() const noexcept { return failure_; }

private:
    const std::vector<TileInfo>& tiles_;
    const G& geometry_;
    const AttributeFilter& filter_;
    bool verbose_;
    std::optional<TileIndexError> failure_;
    const ExtractionControl& control_;
    OutputStream& output_;
    TileOpener opener_;
    std::size_t next_tile_ = 0;
    std::shared_ptr<TileInFlight> current_;
    std::size_t next_chunk_ = 0;
    std::size_t chunk_count_ = 0;
};

template <ExtractGeometry G>
void read_chunk(ChunkWork& work, const G& geometry, const ExtractionControl& control) {
    TileInFlight& tile = *work.tile;
    if (work.chunk == kNoChunk || control.cancelled()) return;
    if (work.chunk > tile.first_failure.load(std::memory_order_relaxed)) return;
    Result<uint64_t> read = filter_chunk(*tile.reader, tile.plan, work.chunk, geometry, work.kept);
    if (!read) {
        work.error.emplace(std::move(read).error());
        work.kept = {};
        lower_to(tile.first_failure, work.chunk);
        return;
    }
    work.points_read = *read;
}

// Stage 3's state: the tile being gathered, and the totals of the tiles done.
class TileGatherer {
public:
    TileGatherer(OutputStream& output, std::size_t tile_count, bool verbose, const ExtractionControl& control)
        : output_(output), verbose_(verbose), control_(control) {
        progress_.tiles_total = tile_count;
    }

    void take(ChunkWork& work) {
        TileInFlight& tile = *work.tile;
        // The first tile in list order gives the output its header (when it opens).
        if (progress_.tiles_done == 0 && tile.reader && !output_reference_) {
            output_reference_.emplace(tile.reader->header());
        }
        if (tile.reader && !failed_) gather(work, tile);
        if (work.last_of_tile) finish_tile(work, tile);
    }

    uint64_t points_read() const noexcept { return progress_.points_read; }
    std::vector<SkippedTile> take_skipped() noexcept { return std::move(skipped_); }

private:
    // Without a URL's query string or user information.
    static std::string shown(const TileInFlight& tile) { return debug_quote(io::display_location(tile.info->location)); }

    void gather(ChunkWork& work, const TileInFlight& tile) {
        if (work.error) {
            read_failure_ = "Failed to read points from " + shown(tile) + ": " + work.error->to_string();
            VANTREL_PIPELINE_LOG(control_, log::Level::Warn, read_failure_);
            failed_ = true;
            held_.clear();
            return;
        }
        if (work.chunk == kNoChunk) return;
        points_read_ += work.points_read;
        if (work.kept.empty()) return;
        kept_ += work.kept.size() / tile.reader->record_format().record_length();
        held_.push_back(las::PointRecords{tile.reader->record_format(), tile.reader->header().transforms,
                                          std::move(work.kept)});
    }

    void finish_tile(ChunkWork& work, const TileInFlight& tile) {
        if (tile.reader && !failed_) {
            progress_.points_read += points_read_;
            if (verbose_) {
                VANTREL_PIPELINE_LOG(control_, log::Level::Info,
                                     "Tile " + shown(tile) + ": " + std::to_string(points_read_) +
                                         " -> " + std::to_string(kept_) + " points");
            }
            if (kept_ > 0 && output_reference_) {
                warn_of_moved_points(*output_reference_, io::display_location(tile.info->location), tile.reader->header(),
                                     control_);
            }
            if (!control_.cancelled()) output_.write(held_, work.output);
            progress_.points_kept += kept_;
        } else {
            skipped_.push_back({io::display_location(tile.info->location), tile.reader ? std::move(read_failure_) : tile.open_failure});
            ++progress_.tiles_skipped;
        }
        held_.clear();
        failed_ = false;
        read_failure_.clear();
        points_read_ = 0;
        kept_ = 0;
        ++progress_.tiles_done;
        if (control_.on_progress) control_.on_progress(progress_);
    }

    OutputStream& output_;
    bool verbose_;
    const ExtractionControl& control_;
    ExtractionProgress progress_;
    std::optional<OutputReference> output_reference_;
    std::vector<SkippedTile> skipped_;
    // The tile being gathered.
    std::vector<las::PointRecords> held_;
    bool failed_ = false;
    std::string read_failure_;  // the warning, once failed_
    uint64_t points_read_ = 0;
    uint64_t kept_ = 0;
};

}  // namespace stream_detail

// Reads every tile of `tiles` and streams the kept records to `output`, in tile-list
// order and file order within a tile, whatever the scheduling.
template <ExtractGeometry G>
StreamTotals stream_tiles(const std::vector<TileInfo>& tiles, const G& geometry, const AttributeFilter& filter,
                          bool verbose, const ExtractionControl& control, OutputStream& output) {
    using stream_detail::ChunkWork;
    using Work = ChunkWork*;
    stream_detail::ChunkSource<G> source(tiles, geometry, filter, verbose, control, output);
    stream_detail::TileGatherer gatherer(output, tiles.size(), verbose, control);
    const std::size_t live_tokens = 4 * static_cast<std::size_t>(std::max(1, tbb::info::default_concurrency()));

    tbb::parallel_pipeline(
        live_tokens,
        tbb::make_filter<void, Work>(tbb::filter_mode::serial_in_order,
                                     [&](tbb::flow_control& flow) -> Work {
                                         if (control.cancelled()) {
                                             flow.stop();
                                             return nullptr;
                                         }
                                         std::unique_ptr<ChunkWork> work = source.next();
                                         if (!work) flow.stop();
                                         return work.release();
                                     }) &
            tbb::make_filter<Work, Work>(tbb::filter_mode::parallel,
                                         [&](Work work) {
                                             stream_detail::read_chunk(*work, geometry, control);
                                             return work;
                                         }) &
            tbb::make_filter<Work, Work>(tbb::filter_mode::serial_in_order,
                                         [&](Work work) {
                                             gatherer.take(*work);
                                             return work;
                                         }) &
            tbb::make_filter<Work, Work>(tbb::filter_mode::parallel,
                                         [&](Work work) {
                                             for (OutputChunk& chunk : work->output) output.compress(chunk);
                                             return work;
                                         }) &
            tbb::make_filter<Work, void>(tbb::filter_mode::serial_in_order, [&](Work work) {
                std::unique_ptr<ChunkWork> owned(work);
                output.append(owned->output);
            }));
    return StreamTotals{gatherer.points_read(), gatherer.take_skipped(), source.failure()};
}

}  // namespace vantrel::core
