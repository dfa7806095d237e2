/*
 * Runs several extraction jobs against one tile index, splitting them into passes whose jobs share
 * one tile list. extract_each opens the index, selects each job's tiles and checks the outputs,
 * then groups the jobs into passes. make_pass turns a pass's jobs into their deduplicated tiles
 * and a record of which pass jobs read each tile. stream_pass streams the pass and calls a
 * JobFinisher as each job ends. Each caller job has one result slot, filled either by its
 * selection failure or by the finisher; a cancellation seen before a pass or after the last one
 * replaces all results with a single cancelled error.
 */
#include "pipeline/extract_each.hpp"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "debug_format.hpp"
#include "index/reader.hpp"
#include "pipeline/each_stream.hpp"
#include "pipeline/job_passes.hpp"
#include "pipeline/job_selection.hpp"
#include "pipeline/log_target.hpp"
#include "pipeline/thread_cap.hpp"

namespace vantrel::core {

namespace {

using Clock = std::chrono::steady_clock;
using JobResults = std::vector<std::optional<Result<ExtractionStats>>>;

// The pass holding `jobs` (places among the caller's jobs, increasing): its tiles, the
// union of theirs in tile-list order, and who reads each.
EachPass make_pass(std::span<const ExtractionJob> all_jobs, const JobSelection& selection,
                   const std::vector<std::size_t>& jobs) {
    EachPass pass;
    std::vector<std::size_t> tiles;
    for (std::size_t job : jobs) {
        const std::vector<std::size_t>& places = *selection.job_tiles[job];
        tiles.insert(tiles.end(), places.begin(), places.end());
    }
    std::sort(tiles.begin(), tiles.end());
    // Sorting and removing duplicates gives the pass's tile list. For example, job A with tiles
    // {3,7} and job B with {5,7} give {3,5,7}.
    tiles.erase(std::unique(tiles.begin(), tiles.end()), tiles.end());
    pass.tiles.reserve(tiles.size());
    for (std::size_t tile : tiles) pass.tiles.push_back(selection.tiles[tile]);
    pass.readers.resize(tiles.size());
    for (std::size_t job : jobs) {
        PassJob pass_job;
        pass_job.job = &all_jobs[job];
        // The caller's position of the job, which JobFinisher uses to find its result slot.
        pass_job.index = job;
        for (std::size_t tile : *selection.job_tiles[job]) {
            // The tile is always in `tiles`, since that list is the union of every pass job's
            // tiles. In the example, A's places are {0,2} and B's are {1,2}.
            const std::size_t place = static_cast<std::size_t>(std::lower_bound(tiles.begin(), tiles.end(), tile) -
                                                               tiles.begin());
            pass_job.tiles.push_back(place);
            // Holds the job's place in pass.jobs, not its caller index, so readers[2] becomes
            // {0,1} in the example.
            pass.readers[place].push_back(pass.jobs.size());
        }
        pass.geometries.push_back(&all_jobs[job].geometry);
        pass.jobs.push_back(std::move(pass_job));
    }
    return pass;
}

// A job's end, as a separate extraction ends: its totals logged, its output put in
// place (or nothing written when it kept no point), its statistics.
class JobFinisher {
public:
    JobFinisher(const EachPass& pass, JobResults& results, Clock::time_point start, bool verbose,
                const ExtractionControl& control)
        : pass_(pass), results_(results), start_(start), verbose_(verbose), control_(control) {}

    void operator()(std::size_t job, JobRun& run, std::optional<Error> failure) {
        using log::Level;
        run.finished = true;
        // Uses the caller's index, so results land in the caller's order whatever the pass order.
        std::optional<Result<ExtractionStats>>& result = results_[pass_.jobs[job].index];
        // A cancelled run writes no further output: this one goes with the others.
        if (control_.cancelled()) failure.emplace(Error::cancelled());
        // A failed job keeps only its error; finish() is never reached and its output is reset
        // below.
        if (failure) {
            result.emplace(fail(std::move(*failure)));
        } else {
            result.emplace(finish(pass_.jobs[job], run));
        }
        run.gathering.reset();
        run.output.reset();  // removes the new file of a job that failed
    }

private:
    Result<ExtractionStats> finish(const PassJob& job, JobRun& run) const {
        using log::Level;
        OutputStream& output = *run.output;
        const uint64_t points_read = run.gathering->points_read();
        if (verbose_) {
            VANTREL_PIPELINE_LOG(control_, Level::Info,
                                 "Total: read " + std::to_string(points_read) + " points, writing " +
                                     std::to_string(output.points_kept()) + " points");
        }
        // With no points kept and no output failure, finish() is not called, so no file is
        // written; the job still succeeds with zero points_written.
        if (output.points_kept() == 0 && !output.failed()) {
            VANTREL_PIPELINE_LOG(control_, Level::Warn, "No points to write!");
        } else if (Result<void> written = output.finish(); !written) {
            return fail(std::move(written).error());
        } else if (verbose_) {
            VANTREL_PIPELINE_LOG(control_, Level::Info,
                                 "Wrote output to: " + debug_quote(job.job->output_path.native()));
        }
        ExtractionStats stats;
        // Measured from the start of extract_each, so a job in a later pass also counts the
        // earlier passes' time.
        stats.elapsed_time = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_);
        stats.tiles_processed = job.tiles.size();
        stats.points_read = points_read;
        stats.points_written = output.points_kept();
        stats.skipped = run.gathering->take_skipped();
        return stats;
    }

    const EachPass& pass_;
    JobResults& results_;
    Clock::time_point start_;
    bool verbose_;
    const ExtractionControl& control_;
};

// A cancelled run returns this one error instead of per-job results.
Result<std::vector<Result<ExtractionStats>>> cancelled() {
    return fail(Error::cancelled());
}

}  // namespace

Result<std::vector<Result<ExtractionStats>>> extract_each(const std::filesystem::path& index_path,
                                                          std::span<const ExtractionJob> jobs, bool verbose,
                                                          const ExtractionControl& control) {
    using log::Level;
    // The thread cap is applied before the index is opened or any tile is read.
    if (Result<void> capped = apply_thread_cap(); !capped) return fail(std::move(capped).error());
    const Clock::time_point start = Clock::now();

    if (verbose) VANTREL_PIPELINE_LOG(control, Level::Info, "Opening tile index: " + debug_quote(index_path.native()));
    Result<TileIndexReader> index = TileIndexReader::open(index_path);
    if (!index) return fail(std::move(index).error());
    JobSelection selection = select_job_tiles(*index, jobs);
    if (Result<void> attached = index->attach_stored_layouts(selection.tiles); !attached) {
        return fail(std::move(attached).error());
    }
    if (Result<void> checked = check_job_outputs(jobs, index_path, selection.tiles); !checked) {
        return fail(std::move(checked).error());
    }
    if (verbose) {
        VANTREL_PIPELINE_LOG(control, Level::Info,
                             "Found " + std::to_string(selection.tiles.size()) + " intersecting tiles for " +
                                 std::to_string(jobs.size()) + " jobs");
    }

    // One empty slot per caller job. A slot is filled once, either with its selection failure or
    // by the finisher.
    JobResults results(jobs.size());
    std::vector<JobSpan> spans;
    for (std::size_t job = 0; job < jobs.size(); ++job) {
        const Result<std::vector<std::size_t>>& tiles = selection.job_tiles[job];
        // A job whose tile selection failed gets that error as its result and is left out of the
        // passes.
        if (!tiles) {
            results[job].emplace(fail(tiles.error()));
            continue;
        }
        // The job's first and last tile indexes form the span passed to plan_passes, with
        // kMaxOpenOutputs as its limit.
        spans.push_back({job, tiles->front(), tiles->back()});
    }
    const std::vector<std::vector<std::size_t>> passes = plan_passes(spans, kMaxOpenOutputs);

    std::vector<EachPass> planned;
    planned.reserve(passes.size());
    ExtractionProgress progress;
    for (const std::vector<std::size_t>& pass : passes) {
        planned.push_back(make_pass(jobs, selection, pass));
        // Tiles are counted once per pass, so a tile read in two passes counts twice toward the
        // total.
        progress.tiles_total += planned.back().tiles.size();
    }
    for (const EachPass& pass : planned) {
        // Checked between passes: a cancellation discards the results of the passes already done.
        if (control.cancelled()) return cancelled();
        // One JobRun per pass job, indexed like pass.jobs. They live only until this pass ends.
        auto runs = std::make_unique<JobRun[]>(pass.jobs.size());
        JobFinisher finisher(pass, results, start, verbose, control);
        // Adapts the finisher to JobFinish. It captures by reference, so it is valid only while
        // stream_pass runs.
        const JobFinish finish = [&](std::size_t job, JobRun& run, std::optional<Error> failure) {
            finisher(job, run, std::move(failure));
        };
        stream_pass(pass, verbose, control, progress, runs.get(), finish);
    }
    // Catches a cancellation during the last pass, which the loop's check would not see.
    if (control.cancelled()) return cancelled();

    std::vector<Result<ExtractionStats>> done;
    done.reserve(jobs.size());
    for (std::optional<Result<ExtractionStats>>& result : results) {
        assert(result && "every job is finished once its pass ran uncancelled");
        done.push_back(std::move(*result));
    }
    return done;
}

}  // namespace vantrel::core
