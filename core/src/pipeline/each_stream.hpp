#pragma once
// The pipeline of a many-jobs pass: the stages of one extraction (extraction_stream.hpp)
// with each tile opened and planned once for the jobs that read it, each chunk decoded
// once for all of them (shared_chunk.hpp), and each job's share of a chunk handed to
// that job's own gathering and output, as a one-job extraction hands its chunk:
//   1. EachChunkSource, in order: open each tile, plan it per job, hand out its chunks;
//   2. EachChunkReader, in parallel: decode a chunk, keep each job's points;
//   3. EachGatherer, in order: each job's share to its gathering and output (an output
//      opens at its job's first tile), and the run's progress once per tile;
//   4. EachCompressor, in parallel: compress the jobs' formed output chunks;
//   5. EachAppender, in order: append them to each job's file, and finish each job
//      after its last tile (the output renamed into place, the job's statistics).
#include <tbb/parallel_for.h>
#include <tbb/parallel_pipeline.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "error.hpp"
#include "pipeline/each_pass.hpp"
#include "pipeline/each_tile_sequence.hpp"
#include "pipeline/extract_each.hpp"
#include "pipeline/extraction_stream.hpp"
#include "pipeline/output_stream.hpp"
#include "pipeline/shared_chunk.hpp"
#include "pipeline/thread_cap.hpp"

namespace vantrel::core {

namespace each_detail {

// 1.
class EachChunkSource {
public:
    EachChunkSource(EachTileSequence& tiles, const ExtractionControl& control) : tiles_(tiles), control_(control) {}
    SharedWork operator()(tbb::flow_control& flow) const {
        SharedWork work = control_.cancelled() ? nullptr : tiles_.next();
        if (!work) flow.stop();
        return work;
    }

private:
    EachTileSequence& tiles_;
    const ExtractionControl& control_;
};

// 2.
class EachChunkReader {
public:
    EachChunkReader(const EachPass& pass, const ExtractionControl& control) : pass_(pass), control_(control) {}
    SharedWork operator()(SharedWork work) const {
        if (work->chunk == kNoChunk || control_.cancelled()) return work;
        read_shared_chunk(*work, pass_.geometries);
        return work;
    }

private:
    const EachPass& pass_;
    const ExtractionControl& control_;
};

// 3. Each job's share to its gathering; the run's progress counts the tile once.
class EachGathering {
public:
    EachGathering(const EachPass& pass, JobRun* runs, bool verbose, const ExtractionControl& control,
                  ExtractionProgress& progress, SpareRecords& spare)
        : pass_(pass), runs_(runs), verbose_(verbose), control_(control), progress_(progress), spare_(spare) {}

    void take(SharedChunk& work) {
        const SharedTile& shared = *work.tile;
        const std::optional<PointCloudReader>& reader = shared.tile.reader;
        uint64_t tile_read = 0;
        bool tile_done = false;  // some job read the tile to its end
        bool tile_skipped = !shared.tile.open_failure.empty();
        for (std::size_t entry = 0; entry < shared.jobs.size(); ++entry) {
            const JobOnTile& job = shared.jobs[entry];
            if (job.plan_failure) continue;
            JobRun& run = runs_[job.job];
            if (!run.output) start(run, pass_.jobs[job.job], reader);
            JobShare& share = work.shares[entry];
            if (reader) copy_out_kept(work, share, reader->record_format().record_length());
            const uint64_t read_before = run.gathering->points_read();
            const uint64_t kept_before = run.output->points_kept();
            const std::size_t skipped_before = run.gathering->tiles_skipped();
            run.gathering->take(share.work);
            if (!work.last_of_tile) continue;
            // The output's last chunk is compressed in stage 4 like any other, not
            // by finish() in stage 5, which runs one job at a time.
            if (job.last_of_job && !control_.cancelled()) run.output->end_records(share.work.last_chunks);
            tile_read = std::max(tile_read, run.gathering->points_read() - read_before);
            progress_.points_kept += run.output->points_kept() - kept_before;
            if (run.gathering->tiles_skipped() > skipped_before) {
                tile_skipped = true;
            } else {
                tile_done = true;
            }
        }
        if (work.records.capacity() != 0) spare_.push(std::move(work.records));
        if (!work.last_of_tile) return;
        ++progress_.tiles_done;
        progress_.points_read += tile_read;
        if (tile_skipped && !tile_done) ++progress_.tiles_skipped;
        if (control_.on_progress) control_.on_progress(progress_);
    }

private:
    // The job's output, made at its first tile, which gives it its header when open.
    void start(JobRun& run, const PassJob& job, const std::optional<PointCloudReader>& first_tile) {
        run.output.emplace(pass_.tiles[job.tiles.front()], job.job->output_path);
        if (first_tile) run.output->take_first_tile_header(first_tile->header());
        run.gathering.emplace(*run.output, job.tiles.size(), verbose_, control_, false);
    }

    const EachPass& pass_;
    JobRun* runs_;
    bool verbose_;
    const ExtractionControl& control_;
    ExtractionProgress& progress_;
    SpareRecords& spare_;
};

class EachGatherer {
public:
    explicit EachGatherer(EachGathering& gathering) : gathering_(gathering) {}
    SharedWork operator()(SharedWork work) const {
        gathering_.take(*work);
        return work;
    }

private:
    EachGathering& gathering_;
};

// 4.
class EachCompressor {
public:
    EachCompressor(JobRun* runs) : runs_(runs) {}
    SharedWork operator()(SharedWork work) const {
        std::vector<std::pair<const OutputStream*, OutputChunk*>> chunks;
        for (std::size_t entry = 0; entry < work->shares.size(); ++entry) {
            JobShare& share = work->shares[entry];
            if (share.work.output.chunks.empty() && share.work.last_chunks.chunks.empty()) continue;
            const OutputStream& output = *runs_[work->tile->jobs[entry].job].output;
            for (OutputChunk& chunk : share.work.output.chunks) chunks.emplace_back(&output, &chunk);
            for (OutputChunk& chunk : share.work.last_chunks.chunks) chunks.emplace_back(&output, &chunk);
        }
        if (chunks.size() == 1) {
            chunks.front().first->compress(*chunks.front().second);
        } else if (!chunks.empty()) {
            tbb::parallel_for(std::size_t{0}, chunks.size(),
                              [&](std::size_t i) { chunks[i].first->compress(*chunks[i].second); });
        }
        return work;
    }

private:
    JobRun* runs_;
};

// 5.
class EachAppender {
public:
    EachAppender(JobRun* runs, const JobFinish& finish) : runs_(runs), finish_(finish) {}
    void operator()(SharedWork work) const {
        const SharedTile& shared = *work->tile;
        for (std::size_t entry = 0; entry < shared.jobs.size(); ++entry) {
            const JobOnTile& job = shared.jobs[entry];
            JobRun& run = runs_[job.job];
            if (run.finished) continue;
            if (job.plan_failure) {
                finish_(job.job, run, job.plan_failure);
                continue;
            }
            run.output->append(work->shares[entry].work.output);
            run.output->append(work->shares[entry].work.last_chunks);
            if (work->last_of_tile && job.last_of_job) finish_(job.job, run, std::nullopt);
        }
    }

private:
    JobRun* runs_;
    const JobFinish& finish_;
};

}  // namespace each_detail

// Reads the tiles of `pass` once for all its jobs and streams each job's kept records
// to its own output; `finish` is called once per job whose tiles were all done. Jobs
// left unfinished (a cancelled run) have their new files removed by `runs` going.
inline void stream_pass(const EachPass& pass, bool verbose, const ExtractionControl& control,
                        ExtractionProgress& progress, JobRun* runs, const JobFinish& finish) {
    using namespace each_detail;
    SpareRecords spare;
    EachTileSequence sequence(pass, verbose, control, spare);
    EachGathering gathering(pass, runs, verbose, control, progress, spare);
    const std::size_t live_tokens = 4 * allowed_threads();
    using tbb::filter_mode;
    tbb::parallel_pipeline(
        live_tokens,
        tbb::make_filter<void, SharedWork>(filter_mode::serial_in_order, EachChunkSource(sequence, control)) &
            tbb::make_filter<SharedWork, SharedWork>(filter_mode::parallel, EachChunkReader(pass, control)) &
            tbb::make_filter<SharedWork, SharedWork>(filter_mode::serial_in_order, EachGatherer(gathering)) &
            tbb::make_filter<SharedWork, SharedWork>(filter_mode::parallel, EachCompressor(runs)) &
            tbb::make_filter<SharedWork, void>(filter_mode::serial_in_order, EachAppender(runs, finish)));
}

}  // namespace vantrel::core
