/*
 * Runs the one-output-per-shape extraction. It parses the template, builds the filter and reads
 * the shapes. Then name_jobs turns each shape into a job with its output path, and create_folders
 * makes the missing folders, all before core::extract_each reads any tile. During the run the
 * progress bar, the log sink and the guard's cancel flag are shared with the engine. A --strict
 * skip and a stop signal both end the run by cancelling, and stopped_at_skip tells the two apart
 * afterwards. Results are read by index against NamedJobs, so jobs and fids must stay in the same
 * order; tally folds them into the counts that both reports print.
 */
#include "each_extraction.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "command.hpp"
#include "extraction_report.hpp"
#include "interrupt.hpp"
#include "json_text.hpp"
#include "logging.hpp"
#include "number_format.hpp"
#include "output_template.hpp"
#include "pipeline/extract_each.hpp"
#include "progress_bar.hpp"
#include "shape_geometry.hpp"
#include "stats_text.hpp"

namespace vantrel::cli {

namespace {

namespace fs = std::filesystem;

// The engine's warning for an extraction that keeps no point, word for word.
constexpr std::string_view kNoPointsWarning = "No points to write!";

// The jobs and the feature id of each, filled together so index i of fids belongs to index i of
// jobs. The JSON report and the error lines find a shape's fid by its result's index.
struct NamedJobs {
    std::vector<core::ExtractionJob> jobs;
    std::vector<std::int64_t> fids;  // aligned with jobs
};

// One job per shape, named by the template. Fails on the first shape whose geometry or
// name is refused, and on two shapes naming the same output.
las::Expected<NamedJobs, std::string> name_jobs(const std::vector<ShapeFeature>& features,
                                                const OutputTemplate& output_template, const EachRequest& request,
                                                const core::AttributeFilter& filter) {
    const std::string& path = request.geometry->shapes_path();
    NamedJobs named;
    // Keyed by the absolute, lexically normalised path, so two spellings of one file collide. For
    // example, features naming "out/x.laz" and "out/a/../x.laz" get the same key, and the second
    // is refused with both fids named.
    std::map<fs::path, std::int64_t> named_by;  // normalised absolute output -> fid
    for (const ShapeFeature& feature : features) {
        const std::string where = "\"" + path + "\" feature " + std::to_string(feature.fid) + ": ";
        // A refused geometry stops naming at once, so no job is made for any shape.
        auto geometry = shape_geometry(feature, request.geometry->radius(), path);
        if (!geometry) return las::fail(std::move(geometry).error());
        // The template is filled from the feature's attribute values, which read_shapes fetched by
        // the template's names. A failure is prefixed with the file and fid.
        auto output = output_template.expand(feature.values);
        if (!output) return las::fail(where + output.error());
        std::error_code error;
        const fs::path key = fs::absolute(*output, error).lexically_normal();
        // On a duplicate key emplace leaves the map unchanged and points at the first holder,
        // whose fid goes into the message.
        const auto [place, fresh] = named_by.emplace(key, feature.fid);
        if (!fresh) {
            return las::fail("features " + std::to_string(place->second) + " and " + std::to_string(feature.fid) +
                             " of \"" + path + "\" both name the output \"" + *output + "\"");
        }
        // The shape is moved into core::AnyGeometry, whichever alternative the variant holds;
        // geometry is not read after this.
        core::AnyGeometry any = std::visit([](auto& shape) { return core::AnyGeometry(std::move(shape)); }, *geometry);
        named.jobs.push_back({fs::path(*output), std::move(any), filter});
        named.fids.push_back(feature.fid);
    }
    return named;
}

// The folders outputs go into that do not exist yet, created; the ones created are
// returned, so that those left empty can be removed after the run.
las::Expected<std::vector<fs::path>, std::string> create_folders(const std::vector<core::ExtractionJob>& jobs) {
    std::vector<fs::path> created;
    for (const core::ExtractionJob& job : jobs) {
        const fs::path parent = job.output_path.parent_path();
        if (parent.empty()) continue;
        // Walks up from the parent, collecting each folder that does not exist yet. For
        // "a/b/1.laz" with no "a", missing becomes ["a/b", "a"]. A later job in "a/b" finds it
        // existing and adds nothing, so no folder is listed twice.
        std::vector<fs::path> missing;
        std::error_code error;
        for (fs::path folder = parent; !folder.empty() && !fs::exists(folder, error); folder = folder.parent_path()) {
            missing.push_back(folder);
            // At a root parent_path returns the same path, so without this break the walk would
            // repeat it forever.
            if (folder == folder.parent_path()) break;
        }
        if (missing.empty()) continue;
        // create_directories can return false without setting an error, so only a set error fails
        // the request.
        if (!fs::create_directories(parent, error) && error) {
            return las::fail("cannot create the folder \"" + parent.string() + "\" for \"" +
                             job.output_path.string() + "\": " + error.message());
        }
        // Only folders found missing are recorded, so cleanup never touches a folder the run did
        // not make.
        created.insert(created.end(), missing.begin(), missing.end());
    }
    return created;
}

// Folders this run created and no output went into, deepest first.
void remove_empty_folders(std::vector<fs::path> created) {
    // Longest path first, because a child's path is longer than its parent's. "a/b" is tried
    // before "a", and removing it can leave "a" empty in time for its own check.
    std::sort(created.begin(), created.end(), [](const fs::path& a, const fs::path& b) {
        return a.native().size() > b.native().size();
    });
    for (const fs::path& folder : created) {
        std::error_code error;
        // A folder that holds any output, or whose emptiness cannot be read, is left in place.
        if (fs::is_empty(folder, error) && !error) fs::remove(folder, error);
    }
}

// Each result lands in exactly one of files_written, without_tiles, without_points or failed.
// skipped_tiles is a set of locations, so a tile skipped for several shapes counts once.
struct Tally {
    std::size_t files_written = 0;
    std::size_t without_tiles = 0;
    std::size_t without_points = 0;
    std::size_t failed = 0;
    std::uint64_t points_written = 0;
    std::set<std::string> skipped_tiles;
};

Tally tally(const std::vector<core::Result<core::ExtractionStats>>& results) {
    Tally counts;
    for (const auto& result : results) {
        if (!result) {
            // A shape that met no tile comes back as a NoTilesFound error. It is counted apart
            // from real failures and does not set the exit status.
            if (result.error().kind() == core::Error::Kind::NoTilesFound) {
                ++counts.without_tiles;
            } else {
                ++counts.failed;
            }
            continue;
        }
        counts.points_written += result->points_written;
        // A successful job that kept no point counts as without_points, not as a file. For
        // example, results of 120, 0 and 5 points give files_written 2, without_points 1 and
        // points_written 125.
        ++(result->points_written > 0 ? counts.files_written : counts.without_points);
        for (const core::SkippedTile& tile : result->skipped) counts.skipped_tiles.insert(tile.location);
    }
    return counts;
}

// "Wrote 12 files (34567 points) in 1.23 seconds; 2 shapes with no tiles; 1 tile skipped".
std::string summary_line(const Tally& counts, double seconds) {
    std::string line = "Wrote " + plural(counts.files_written, "file") + " (" +
                       plural(static_cast<std::size_t>(counts.points_written), "point") + ") in " +
                       core::format_two_decimals(seconds) + " seconds";
    // Each clause after the first appears only when its count is non-zero, so a run with nothing
    // to note prints just the "Wrote ..." part.
    if (counts.without_tiles > 0) line += "; " + plural(counts.without_tiles, "shape") + " with no tiles";
    if (counts.without_points > 0) line += "; " + plural(counts.without_points, "shape") + " with no points";
    if (counts.failed > 0) line += "; " + plural(counts.failed, "shape") + " failed";
    if (!counts.skipped_tiles.empty()) line += "; " + plural(counts.skipped_tiles.size(), "tile") + " skipped";
    return line;
}

// One object per job, holding its fid. A failed job gets its error text, its output and a null
// output_size; a successful one gets "error": null and the members from json_stats_members.
std::string json_report(const Tally& counts, double seconds, const NamedJobs& named,
                        const std::vector<core::Result<core::ExtractionStats>>& results) {
    std::string jobs;
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (!jobs.empty()) jobs += ", ";
        const std::string output = named.jobs[i].output_path.string();
        jobs += "{\"fid\": " + std::to_string(named.fids[i]);
        if (results[i]) {
            jobs += ", \"error\": null, " + json_stats_members(*results[i], output) + "}";
        } else {
            jobs += ", \"error\": " + json_string(results[i].error().to_string()) +
                    ", \"output\": " + json_string(output) + ", \"output_size\": null}";
        }
    }
    // The totals come from the Tally, so tiles_skipped counts distinct locations, while each job
    // lists its own skipped tiles.
    return "{\"files_written\": " + std::to_string(counts.files_written) +
           ", \"jobs_without_tiles\": " + std::to_string(counts.without_tiles) +
           ", \"jobs_without_points\": " + std::to_string(counts.without_points) +
           ", \"jobs_failed\": " + std::to_string(counts.failed) +
           ", \"tiles_skipped\": " + std::to_string(counts.skipped_tiles.size()) +
           ", \"points_written\": " + std::to_string(counts.points_written) +
           ", \"elapsed_time\": " + core::format_number(seconds) + ", \"jobs\": [" + jobs + "]}";
}

}  // namespace

// Every check that can refuse the request prints its error line and returns status 1 before any
// folder or tile is touched.
int run_extract_each(const EachRequest& request) {
    auto output_template = OutputTemplate::parse(request.output_template);
    if (!output_template) {
        print_error(output_template.error());
        return kExitFailure;
    }
    auto filter = request.filter->build();
    if (!filter) {
        print_error(filter.error());
        return kExitFailure;
    }
    if (!index_exists(request.index)) return kExitFailure;
    // The template's field names are passed so that each feature comes back with the values expand
    // needs.
    auto features = request.geometry->read_shapes(request.index, output_template->names());
    if (!features) {
        print_error(features.error());
        return kExitFailure;
    }
    auto named = name_jobs(*features, *output_template, request, *filter);
    if (!named) {
        print_error(named.error());
        return kExitFailure;
    }
    auto created = create_folders(named->jobs);
    if (!created) {
        print_error(created.error());
        return kExitFailure;
    }

    // Timing starts after validation and folder creation, and the measured seconds include the
    // bar's finish.
    const auto start = std::chrono::steady_clock::now();
    // Starts as a failure only so it holds a value; the call inside the block overwrites it.
    core::Result<std::vector<core::Result<core::ExtractionStats>>> run =
        core::fail(core::Error::no_tiles_found());
    // Set only by a --strict stop, so that afterwards a Cancelled error can be told apart from a
    // signal.
    std::atomic<bool> stopped_at_skip{false};
    {
        // The bar draws only when stderr is a terminal. The block ends both the bar and the guard
        // before any outcome is printed.
        ProgressBar bar(isatty(STDERR_FILENO) == 1);
        InterruptGuard interrupt;
        core::ExtractionControl control;
        log_to_stderr(control, bar, request.verbosity);
        // A shape that keeps no point is counted in the summary; a warning line for
        // each of a thousand poles in a gap would bury the ones that matter.
        control.log_sink = [shown = std::move(control.log_sink)](const log::Record& record) {
            if (record.level == log::Level::Warn && record.message == kNoPointsWarning) return;
            shown(record);
        };
        control.on_progress = [&](const core::ExtractionProgress& progress) {
            bar.update(progress);
            // exchange lets only the first report with a skip cancel; later reports see true and
            // do nothing.
            if (request.strict && progress.tiles_skipped > 0 && !stopped_at_skip.exchange(true)) {
                InterruptGuard::cancel();
            }
        };
        // The engine watches the guard's cancel flag; on_progress asks for a stop through
        // InterruptGuard::cancel.
        control.cancel = &InterruptGuard::cancel_flag();
        run = core::extract_each(request.index, named->jobs, request.verbosity > 0, control);
        bar.finish();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Runs before any outcome is reported, so after a failure or a cancellation the folders that
    // received no file are cleared as well.
    remove_empty_folders(std::move(*created));

    if (!run) {
        const bool cancelled = is_cancellation(run.error());
        // The signal test comes first, so an interrupt wins even when a --strict stop also
        // happened. The exit status comes from the guard.
        if (cancelled && InterruptGuard::interrupted()) {
            print_error("interrupted; the files of shapes done before are kept, no other output written");
            return InterruptGuard::exit_status();
        }
        if (cancelled && stopped_at_skip) {
            print_error("a tile was skipped (--strict); the files of shapes done before it are kept, no other "
                        "output written");
            return kExitFailure;
        }
        print_error(run.error().to_string());
        return kExitFailure;
    }
    const Tally counts = tally(*run);
    if (request.strict && !counts.skipped_tiles.empty()) {
        // The skip came at the end of the last shape's tiles, after its file was done.
        print_error("a tile was skipped (--strict); the files of shapes done before it are kept");
        return kExitFailure;
    }
    // Fails when no shape met a tile. With zero shapes, 0 == 0 also takes this branch.
    if (counts.without_tiles == run->size()) {
        print_error("No tiles found intersecting any of the " + plural(run->size(), "shape"));
        return kExitFailure;
    }
    // Shapes with no tiles are left to the summary. Every other failed shape gets its own error
    // line, with fid and output, before the report.
    for (std::size_t i = 0; i < run->size(); ++i) {
        const auto& result = (*run)[i];
        if (result || result.error().kind() == core::Error::Kind::NoTilesFound) continue;
        print_error("feature " + std::to_string(named->fids[i]) + " (" + named->jobs[i].output_path.string() +
                    "): " + result.error().to_string());
    }
    const std::string report =
        request.json ? json_report(counts, seconds, *named, *run) : summary_line(counts, seconds);
    std::printf("%s\n", report.c_str());
    // Only real failures give status 1; shapes without tiles or without points still exit 0.
    return counts.failed > 0 ? kExitFailure : 0;
}

}  // namespace vantrel::cli
