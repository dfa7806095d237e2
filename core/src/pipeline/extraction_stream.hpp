#pragma once
// The extraction as one oneTBB parallel_pipeline over the chunks of the selected tiles:
//   1. ChunkSource, in order: open each tile, plan it, hand out its chunks;
//   2. ChunkReader, in parallel: decode and filter a chunk;
//   3. TileGatherer, in order: pass a chunk's kept records to the output, which forms
//      the output's LAZ chunks, and drop a tile whose chunk failed (a tile whose chunks
//      were handed out largest first has them put back in file order here);
//   4. ChunkCompressor, in parallel: compress those chunks;
//   5. ChunkAppender, in order: append them to the file.
// A bounded number of chunks is in flight (four per thread allowed), so memory follows
// them, not the size of a tile or of the answer. Each piece of work is owned by the
// token that carries it, so whatever stops the pipeline frees it.
#include <tbb/parallel_for.h>
#include <tbb/parallel_pipeline.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "debug_format.hpp"
#include "error.hpp"
#include "filter/attribute_filter.hpp"
#include "geometry/traits.hpp"
#include "index/tile.hpp"
#include "las/point_records.hpp"
#include "logging.hpp"
#include "pipeline/chunk_filter.hpp"
#include "pipeline/chunk_group.hpp"
#include "pipeline/extraction_control.hpp"
#include "pipeline/log_target.hpp"
#include "pipeline/output_stream.hpp"
#include "pipeline/quantisation_warnings.hpp"
#include "pipeline/thread_cap.hpp"
#include "pipeline/tile_opener.hpp"
#include "pointcloud/reader.hpp"
#include "vantrel_io/location.hpp"

namespace vantrel::core {

struct StreamTotals {
    uint64_t points_read = 0;
    std::vector<SkippedTile> skipped;  // in tile-list order
    // A failure that ends the extraction rather than skipping a tile: a filter that a
    // selected tile's format cannot answer.
    std::optional<Error> failure;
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
    // The last read failure logged for this tile: jobs that read it together and fail
    // alike log it once.
    std::string logged_failure;
    // Where its chunks are handed out in another order than the file's (see
    // largest_first_runs): the chunks to read in file order, the order their outcomes
    // are gathered in. Empty: handed out in file order.
    std::vector<std::size_t> file_order;
};

struct ChunkWork {
    std::shared_ptr<TileInFlight> tile;
    std::size_t chunk = kNoChunk;  // kNoChunk: no chunk of the tile to read
    // Chunks read together (see chunk_group.hpp), ascending, `chunk` the first: the
    // tile's every chunk to read, and the kept records of each. Empty: `chunk` alone.
    std::vector<std::size_t> group;
    std::vector<std::vector<uint8_t>> group_kept;
    bool last_of_tile = false;
    // The points of the chunks the plan skips that this work stands for: counted from
    // the chunk table, never read.
    uint64_t points_skipped = 0;
    std::optional<Error> error;
    uint64_t points_read = 0;
    std::vector<uint8_t> kept;
    OutputChunks output;
    // At the output's last tile: its last chunks, appended after `output` (which may
    // cut back an undone tile first).
    OutputChunks last_chunks;
};

using Work = std::unique_ptr<ChunkWork>;

inline void lower_to(std::atomic<std::size_t>& value, std::size_t candidate) {
    std::size_t current = value.load(std::memory_order_relaxed);
    while (candidate < current && !value.compare_exchange_weak(current, candidate, std::memory_order_relaxed)) {
    }
}

// Whether the run goes on: neither cancelled nor stopped by an output failure.
inline bool running(const ExtractionControl& control, const OutputStream& output) {
    return !control.cancelled() && !output.failed();
}

// Stage 1's state: the next tile to open and the next chunk of the open one.
template <ExtractGeometry G>
class TileSequence {
public:
    TileSequence(const std::vector<TileInfo>& tiles, const G& geometry, const AttributeFilter& filter, bool verbose,
                 const ExtractionControl& control, OutputStream& output, std::atomic<bool>& group_in_flight)
        : tiles_(tiles),
          geometry_(geometry),
          filter_(filter),
          verbose_(verbose),
          control_(control),
          output_(output),
          group_in_flight_(group_in_flight),
          opener_(tiles, control.cancel, [&geometry](std::size_t, const las::Reader& reader) {
              ChunkCubes cubes = reached_cubes(reader, geometry);
              announce_reads(reader, plan_from_cubes(cubes, geometry));
              return cubes;
          }) {}

    // The next piece of work, or null when every tile has been handed out or failure()
    // ends the extraction.
    Work next() {
        while (!current_ || next_chunk_ == chunk_count_) {
            if (failure_ || next_tile_ == tiles_.size()) return nullptr;
            open(next_tile_++);
            if (failure_) return nullptr;
            if (chunk_count_ == 0) return finish_tile_without_chunks();
        }
        auto work = std::make_unique<ChunkWork>();
        work->tile = current_;
        if (!group_.empty()) return hand_out_group(std::move(work));
        if (!current_->file_order.empty()) return hand_out_reordered(std::move(work));
        // A small query reaches a few of a cloud-optimised tile's hundreds of chunks: the
        // ones it skips ride along with the chunk before them (or the tile's first), not
        // each through every stage of the pipeline.
        work->points_skipped = pass_skipped_chunks();
        if (next_chunk_ < chunk_count_) {
            work->chunk = next_chunk_++;
            work->points_skipped += pass_skipped_chunks();
        }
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
        group_.clear();
        Result<OpenedTile> opened = opener_.open(index);
        if (!opened) {
            current_->open_failure = "Failed to open " + shown + ": " + opened.error().to_string();
            VANTREL_PIPELINE_LOG(control_, Level::Warn, current_->open_failure);
            return;
        }
        if (opened->stored_layout_stale && verbose_) {
            VANTREL_PIPELINE_LOG(control_, Level::Info,
                                 "Tile " + shown + " changed since it was indexed: its stored layout is not used");
        }
        Result<TilePlan> plan = plan_tile(opened->reader, geometry_, filter_, shown, opened->cubes);
        if (!plan) {
            failure_.emplace(std::move(plan).error());
            current_.reset();
            return;
        }
        current_->reader.emplace(std::move(opened->reader));
        if (index == 0) output_.take_first_tile_header(current_->reader->header());
        current_->plan = std::move(plan).value();
        chunk_count_ = current_->reader->chunk_count();
        announce_reads(*current_->reader, current_->plan);
        if (take_group_slot()) {
            group_ = chunk_group(*current_->reader, current_->plan, max_group_points());
            if (group_.empty()) group_in_flight_.store(false, std::memory_order_release);
        }
        // A remote tile's chunks arrive in file order: it is read in that order.
        if (group_.empty() && !io::is_remote(info.location)) {
            handout_ = largest_first_runs(*current_->reader, current_->plan, max_group_points());
            next_handout_ = 0;
            if (!handout_.empty()) {
                current_->file_order = handout_;
                std::sort(current_->file_order.begin(), current_->file_order.end());
            }
        }
    }

    // A group holds the kept records of all its chunks until the last is read, and they
    // reach the output (converted, cut into output chunks) only then, where chunk by
    // chunk they would have gone on while later chunks decode: with 335,000 points kept
    // from a 460,000-point group that serial step took 20 ms on its own. So a group is
    // kept to a quarter of the points of the chunks in flight (four per thread, of at
    // most 65,536 points each as cloud-optimised writers make them), one at a time:
    // memory stays within one and a quarter times what it is without groups.
    static uint64_t max_group_points() { return uint64_t{65536} * allowed_threads(); }

    // Whether no group is in flight; if so, the slot is taken (and given back at once
    // when the tile forms none).
    bool take_group_slot() { return !group_in_flight_.exchange(true, std::memory_order_acq_rel); }

    // The tile's every chunk as one piece of work.
    Work hand_out_group(Work work) {
        for (std::size_t chunk = 0; chunk < chunk_count_; ++chunk) {
            if (current_->plan.skips(chunk)) work->points_skipped += current_->reader->chunk_point_count(chunk);
        }
        work->chunk = group_.front();
        work->group = std::exchange(group_, {});
        next_chunk_ = chunk_count_;
        work->last_of_tile = true;
        return work;
    }

    // The next chunk of a tile handed out largest first in runs; the points of the
    // chunks the plan skips ride with the first.
    Work hand_out_reordered(Work work) {
        if (next_handout_ == 0) {
            for (std::size_t chunk = 0; chunk < chunk_count_; ++chunk) {
                if (current_->plan.skips(chunk)) work->points_skipped += current_->reader->chunk_point_count(chunk);
            }
        }
        work->chunk = handout_[next_handout_++];
        if (next_handout_ == handout_.size()) {
            handout_.clear();
            next_chunk_ = chunk_count_;
            work->last_of_tile = true;
        }
        return work;
    }

    // Moves past the chunks from the next one on that the plan skips; their points.
    uint64_t pass_skipped_chunks() {
        uint64_t points = 0;
        for (; next_chunk_ < chunk_count_ && current_->plan.skips(next_chunk_); ++next_chunk_) {
            points += current_->reader->chunk_point_count(next_chunk_);
        }
        return points;
    }

    Work finish_tile_without_chunks() {
        auto work = std::make_unique<ChunkWork>();
        work->tile = std::move(current_);
        work->last_of_tile = true;
        return work;
    }

public:
    const std::optional<Error>& failure() const noexcept { return failure_; }

private:
    const std::vector<TileInfo>& tiles_;
    const G& geometry_;
    const AttributeFilter& filter_;
    bool verbose_;
    std::optional<Error> failure_;
    const ExtractionControl& control_;
    OutputStream& output_;
    std::atomic<bool>& group_in_flight_;  // cleared by the stage that gathers the group
    TileOpener opener_;
    std::size_t next_tile_ = 0;
    std::vector<std::size_t> group_;  // the open tile's group, until handed out
    std::vector<std::size_t> handout_;  // the open tile's chunks in the order handed out, if not the file's
    std::size_t next_handout_ = 0;
    std::shared_ptr<TileInFlight> current_;
    std::size_t next_chunk_ = 0;
    std::size_t chunk_count_ = 0;
};

// 1. In order: hands out the chunks of the tiles, opening each tile as it is reached,
// until every tile is handed out or the run stops.
template <ExtractGeometry G>
class ChunkSource {
public:
    ChunkSource(TileSequence<G>& tiles, const ExtractionControl& control, const OutputStream& output)
        : tiles_(tiles), control_(control), output_(output) {}

    Work operator()(tbb::flow_control& flow) const {
        Work work = running(control_, output_) ? tiles_.next() : nullptr;
        if (!work) flow.stop();
        return work;
    }

private:
    TileSequence<G>& tiles_;
    const ExtractionControl& control_;
    const OutputStream& output_;
};

// 2. In parallel: decodes a chunk and keeps the records inside the geometry.
template <ExtractGeometry G>
class ChunkReader {
public:
    ChunkReader(const G& geometry, ThreadScratch& scratch, const ExtractionControl& control,
                const OutputStream& output)
        : geometry_(geometry), scratch_(scratch), control_(control), output_(output) {}

    Work operator()(Work work) const {
        TileInFlight& tile = *work->tile;
        if (work->chunk == kNoChunk || !running(control_, output_)) return work;
        if (!work->group.empty()) return read_group(std::move(work));
        if (work->chunk > tile.first_failure.load(std::memory_order_relaxed)) return work;
        Result<uint64_t> read =
            filter_chunk(*tile.reader, tile.plan, work->chunk, geometry_, scratch_.local(), work->kept);
        if (!read) {
            work->error.emplace(std::move(read).error());
            work->kept = {};
            lower_to(tile.first_failure, work->chunk);
            return work;
        }
        work->points_read = *read;
        return work;
    }

private:
    Work read_group(Work work) const {
        TileInFlight& tile = *work->tile;
        GroupRead read = filter_group(*tile.reader, tile.plan, work->group, geometry_, scratch_, allowed_threads(),
                                      [this] { return running(control_, output_); }, work->group_kept);
        if (read.failure) {
            work->error = std::move(read.failure);
            work->group_kept = {};
            lower_to(tile.first_failure, *read.failed_chunk);
            return work;
        }
        work->points_read = read.points_read;
        return work;
    }

    const G& geometry_;
    ThreadScratch& scratch_;
    const ExtractionControl& control_;
    const OutputStream& output_;
};

// Stage 3's state for one output: the tile being gathered, and the totals of the tiles
// done. Kept records go on to the output chunk by chunk; a chunk that fails drops its
// whole tile. With `reports_progress` it reports each tile done to the control; the
// outputs of a many-jobs run leave that to the run, which counts each tile once.
class TileGathering {
public:
    TileGathering(OutputStream& output, std::size_t tile_count, bool verbose, const ExtractionControl& control,
                  bool reports_progress = true)
        : output_(output), verbose_(verbose), reports_progress_(reports_progress), control_(control) {
        progress_.tiles_total = tile_count;
    }

    void take(ChunkWork& work) {
        if (output_.failed()) return;
        TileInFlight& tile = *work.tile;
        // The first tile in list order gives the output its header (when it opens).
        if (progress_.tiles_done == 0 && tile.reader && !output_reference_) {
            output_reference_.emplace(tile.reader->header());
        }
        if (tile.reader && !dropped_) {
            if (tile.file_order.empty()) {
                gather(work, tile);
            } else {
                gather_in_file_order(work, tile);
            }
        }
        if (work.last_of_tile) finish_tile(work, tile);
    }

    uint64_t points_read() const noexcept { return progress_.points_read; }
    bool all_tiles_done() const noexcept { return progress_.tiles_done == progress_.tiles_total; }
    std::size_t tiles_skipped() const noexcept { return progress_.tiles_skipped; }
    std::vector<SkippedTile> take_skipped() noexcept { return std::move(skipped_); }

private:
    // Without a URL's query string or user information.
    static std::string shown(const TileInFlight& tile) { return debug_quote(io::display_location(tile.info->location)); }

    // A chunk handed out ahead of its turn waits here until those before it in the file
    // are gathered; a failure too, so that the one logged is the first in the file.
    void gather_in_file_order(ChunkWork& work, TileInFlight& tile) {
        early_.emplace(work.chunk, EarlyChunk{std::move(work.error), work.points_read + work.points_skipped,
                                              std::move(work.kept)});
        while (!dropped_ && next_in_file_ < tile.file_order.size()) {
            auto due = early_.find(tile.file_order[next_in_file_]);
            if (due == early_.end()) return;
            ++next_in_file_;
            EarlyChunk chunk = std::move(due->second);
            early_.erase(due);
            if (chunk.error) {
                drop(*chunk.error, tile, work.output);
                return;
            }
            points_read_ += chunk.points;
            add(tile, std::move(chunk.kept), work.output);
        }
    }

    void drop(const Error& error, TileInFlight& tile, OutputChunks& ready) {
        read_failure_ = "Failed to read points from " + shown(tile) + ": " + error.to_string();
        if (tile.logged_failure != read_failure_) {
            VANTREL_PIPELINE_LOG(control_, log::Level::Warn, read_failure_);
            tile.logged_failure = read_failure_;
        }
        dropped_ = true;
        if (!control_.cancelled()) output_.drop_tile(ready);
    }

    void gather(ChunkWork& work, TileInFlight& tile) {
        if (work.error) return drop(*work.error, tile, work.output);
        points_read_ += work.points_read + work.points_skipped;
        if (work.chunk == kNoChunk) return;
        add(tile, std::move(work.kept), work.output);
        for (std::vector<uint8_t>& kept : work.group_kept) add(tile, std::move(kept), work.output);
    }

    void add(const TileInFlight& tile, std::vector<uint8_t> kept, OutputChunks& ready) {
        if (kept.empty()) return;
        kept_ += kept.size() / tile.reader->record_format().record_length();
        if (control_.cancelled()) return;
        output_.add(las::PointRecords{tile.reader->record_format(), tile.reader->header().transforms, std::move(kept)},
                    ready);
    }

    void finish_tile(ChunkWork& work, const TileInFlight& tile) {
        if (tile.reader && !dropped_) {
            progress_.points_read += points_read_;
            if (verbose_) {
                VANTREL_PIPELINE_LOG(control_, log::Level::Info,
                                     "Tile " + shown(tile) + ": " + std::to_string(points_read_) +
                                         " -> " + std::to_string(kept_) + " points");
            }
            if (kept_ > 0 && output_reference_) {
                warn_of_moved_points(*output_reference_, io::display_location(tile.info->location),
                                     tile.reader->header(), control_);
            }
            if (!control_.cancelled()) output_.end_tile(work.output);
            progress_.points_kept += kept_;
        } else {
            skipped_.push_back({io::display_location(tile.info->location),
                                tile.reader ? std::move(read_failure_) : tile.open_failure});
            ++progress_.tiles_skipped;
        }
        dropped_ = false;
        read_failure_.clear();
        points_read_ = 0;
        kept_ = 0;
        early_.clear();
        next_in_file_ = 0;
        ++progress_.tiles_done;
        if (reports_progress_ && control_.on_progress) control_.on_progress(progress_);
    }

    OutputStream& output_;
    bool verbose_;
    bool reports_progress_;
    const ExtractionControl& control_;
    ExtractionProgress progress_;
    std::optional<OutputReference> output_reference_;
    std::vector<SkippedTile> skipped_;
    // The tile being gathered.
    bool dropped_ = false;
    std::string read_failure_;  // the warning, once dropped_
    uint64_t points_read_ = 0;
    uint64_t kept_ = 0;
    // Of a tile handed out in another order: the outcomes gathered ahead of their turn,
    // by chunk, and the place in its file order of the next one due.
    struct EarlyChunk {
        std::optional<Error> error;
        uint64_t points = 0;
        std::vector<uint8_t> kept;
    };
    std::map<std::size_t, EarlyChunk> early_;
    std::size_t next_in_file_ = 0;
};

// 3. In order: hands each chunk's outcome to the tile being gathered.
class TileGatherer {
public:
    TileGatherer(TileGathering& gathering, OutputStream& output, const ExtractionControl& control,
                 std::atomic<bool>& group_in_flight)
        : gathering_(gathering), output_(output), control_(control), group_in_flight_(group_in_flight) {}
    Work operator()(Work work) const {
        gathering_.take(*work);
        // Its kept records are the output's now: another group may form.
        if (!work->group.empty()) group_in_flight_.store(false, std::memory_order_release);
        // The output's last chunk is compressed in stage 4 beside the chunks still
        // there, not by finish() once the pipeline has drained.
        if (work->last_of_tile && gathering_.all_tiles_done() && !control_.cancelled()) {
            output_.end_records(work->last_chunks);
        }
        return work;
    }

private:
    TileGathering& gathering_;
    OutputStream& output_;
    const ExtractionControl& control_;
    std::atomic<bool>& group_in_flight_;
};

// 4. In parallel: compresses the output chunks a piece of work carries (several where
// a tile was held to its end or the output ends, which are then compressed side by
// side too).
class ChunkCompressor {
public:
    explicit ChunkCompressor(const OutputStream& output) : output_(output) {}

    Work operator()(Work work) const {
        std::vector<OutputChunk>& formed = work->output.chunks;
        std::vector<OutputChunk>& last = work->last_chunks.chunks;
        const std::size_t count = formed.size() + last.size();
        const auto chunk = [&](std::size_t i) -> OutputChunk& {
            return i < formed.size() ? formed[i] : last[i - formed.size()];
        };
        if (count == 1) {
            output_.compress(chunk(0));
        } else if (count > 1) {
            tbb::parallel_for(std::size_t{0}, count, [&](std::size_t i) { output_.compress(chunk(i)); });
        }
        return work;
    }

private:
    const OutputStream& output_;
};

// 5. In order: appends the compressed chunks to the file, and cuts back undone tiles.
class ChunkAppender {
public:
    explicit ChunkAppender(OutputStream& output) : output_(output) {}
    void operator()(Work work) const {
        output_.append(work->output);
        output_.append(work->last_chunks);
    }

private:
    OutputStream& output_;
};

}  // namespace stream_detail

// Reads every tile of `tiles` and streams the kept records to `output`, in tile-list
// order and file order within a tile, whatever the scheduling.
template <ExtractGeometry G>
StreamTotals stream_tiles(const std::vector<TileInfo>& tiles, const G& geometry, const AttributeFilter& filter,
                          bool verbose, const ExtractionControl& control, OutputStream& output) {
    using namespace stream_detail;
    std::atomic<bool> group_in_flight{false};
    TileSequence<G> sequence(tiles, geometry, filter, verbose, control, output, group_in_flight);
    TileGathering gathering(output, tiles.size(), verbose, control);
    ThreadScratch scratch;
    const std::size_t live_tokens = 4 * allowed_threads();
    using tbb::filter_mode;
    tbb::parallel_pipeline(live_tokens,
                           tbb::make_filter<void, Work>(filter_mode::serial_in_order,
                                                        ChunkSource<G>(sequence, control, output)) &
                               tbb::make_filter<Work, Work>(filter_mode::parallel,
                                                            ChunkReader<G>(geometry, scratch, control, output)) &
                               tbb::make_filter<Work, Work>(filter_mode::serial_in_order,
                                                            TileGatherer(gathering, output, control, group_in_flight)) &
                               tbb::make_filter<Work, Work>(filter_mode::parallel, ChunkCompressor(output)) &
                               tbb::make_filter<Work, void>(filter_mode::serial_in_order, ChunkAppender(output)));
    return StreamTotals{gathering.points_read(), gathering.take_skipped(), sequence.failure()};
}

}  // namespace vantrel::core
