// vantrel extract: one extraction through the same pipeline the Python module calls,
// with a progress bar on a terminal, the pipeline's log on -v, stop signals, --strict
// and --json.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <variant>

#include <CLI/CLI.hpp>

#include "command.hpp"
#include "filter_options.hpp"
#include "geometry_options.hpp"
#include "interrupt.hpp"
#include "json_text.hpp"
#include "logging.hpp"
#include "number_format.hpp"
#include "pipeline/executor.hpp"
#include "progress_bar.hpp"
#include "stats_text.hpp"

namespace vantrel::cli {

namespace {

// The values CLI11 writes into while parsing. geometry and filter keep their raw options and are
// built into core objects only when the command runs.
struct ExtractOptions {
    std::string index;
    std::string output;
    int verbosity = 0;
    bool strict = false;
    bool json = false;
    GeometryOptions geometry;
    FilterOptions filter;
};

// The extraction's own log, routed through the progress bar so a record never lands in
// the middle of the bar's line. Warnings always pass; -v adds information, -vv
// debugging records.
void log_to_stderr(core::ExtractionControl& control, ProgressBar& bar, int verbosity) {
    // No -v gives Warn, -v (1) gives Info, and -vv or more gives Debug; a verbosity of 3 still
    // maps to Debug.
    control.log_level = verbosity >= 2 ? log::Level::Debug : verbosity == 1 ? log::Level::Info : log::Level::Warn;
    // Captures the bar by reference, so the sink must not be called once the bar is gone. Info and
    // Debug lines carry no prefix.
    control.log_sink = [&bar](const log::Record& record) {
        std::string line;
        if (record.level == log::Level::Error) {
            line = "vantrel: error: ";
        } else if (record.level == log::Level::Warn) {
            line = "vantrel: warning: ";
        }
        line.append(record.message);
        bar.print_line(line);
    };
}

// Only the Cancelled kind counts here; the caller checks other state to learn whether a signal or
// --strict caused it.
bool is_cancellation(const core::Error& error) { return error.kind() == core::Error::Kind::Cancelled; }

// plural(1, "tile") gives "1 tile" and plural(0, "tile") gives "0 tiles"; the noun must take a
// plain s.
std::string plural(std::size_t count, const char* noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// The statistics line, saying how many tiles were skipped when any was.
std::string summary_line(const core::ExtractionStats& stats) {
    // The points, tiles and time text comes from core::summary_text; the skip clause is added only
    // when a tile was skipped.
    std::string line = core::summary_text(stats.points_written, stats.tiles_processed, core::elapsed_seconds(stats));
    if (!stats.skipped.empty()) line += "; " + plural(stats.skipped.size(), "tile") + " skipped";
    return line;
}

// The statistics as one JSON object. The output's size is null when no file was written
// there (nothing kept) or it is not a regular file.
std::string json_report(const core::ExtractionStats& stats, const std::string& output) {
    // Each skipped tile becomes an object with its location and message, joined by commas.
    std::string skipped;
    for (const core::SkippedTile& tile : stats.skipped) {
        if (!skipped.empty()) skipped += ", ";
        skipped += "{\"location\": " + json_string(tile.location) + ", \"message\": " + json_string(tile.message) + "}";
    }
    std::string size = "null";
    std::error_code error;
    // The size is read only when points were written and the path is a regular file. If the size
    // cannot be read, it stays null.
    if (stats.points_written > 0 && std::filesystem::is_regular_file(output, error)) {
        const auto bytes = std::filesystem::file_size(output, error);
        if (!error) size = std::to_string(bytes);
    }
    return "{\"points_read\": " + std::to_string(stats.points_read) +
           ", \"points_written\": " + std::to_string(stats.points_written) +
           ", \"elapsed_time\": " + core::format_number(core::elapsed_seconds(stats)) +
           ", \"tiles_processed\": " + std::to_string(stats.tiles_processed) +
           ", \"tiles_selected\": " + std::to_string(stats.tiles_processed) +
           ", \"tiles_skipped\": " + std::to_string(stats.skipped.size()) + ", \"skipped\": [" + skipped +
           "], \"output\": " + json_string(output) + ", \"output_size\": " + size + "}";
}

// Builds the geometry, which is given the index path, then the filter, then checks that the index
// exists. The first error is printed with status 1, and the pipeline runs only after all three
// pass.
int run_extract(const ExtractOptions& options) {
    auto geometry = options.geometry.build(options.index);
    if (!geometry) {
        print_error(geometry.error());
        return kExitFailure;
    }
    auto filter = options.filter.build();
    if (!filter) {
        print_error(filter.error());
        return kExitFailure;
    }
    if (!index_exists(options.index)) return kExitFailure;

    // The pipeline's verbose switch is verbosity > 0, so -v and -vv both turn it on.
    const core::ExtractionPipeline pipeline(options.index, options.output, options.verbosity > 0, *filter);
    // Starts as a failure only so it holds a value; the visit inside the block overwrites it.
    core::Result<core::ExtractionStats> result = core::fail(core::Error::no_tiles_found());
    std::atomic<bool> stopped_at_skip{false};
    {
        ProgressBar bar(isatty(STDERR_FILENO) == 1);
        InterruptGuard interrupt;
        core::ExtractionControl control;
        log_to_stderr(control, bar, options.verbosity);
        // Each progress report redraws the bar. Under --strict the first report showing a skip
        // cancels through the guard, and exchange keeps later reports from cancelling again.
        control.on_progress = [&](const core::ExtractionProgress& progress) {
            bar.update(progress);
            if (options.strict && progress.tiles_skipped > 0 && !stopped_at_skip.exchange(true)) {
                InterruptGuard::cancel();
            }
        };
        control.cancel = &InterruptGuard::cancel_flag();
        // std::visit calls the execute overload for whichever geometry type was built.
        result = std::visit([&](const auto& g) { return pipeline.execute(g, control); }, *geometry);
        bar.finish();
    }
    if (!result) {
        // A signal is checked before --strict, so an interrupt wins. Its status is the guard's,
        // 128 plus the signal's number as the help text says.
        if (is_cancellation(result.error()) && InterruptGuard::interrupted()) {
            print_error("interrupted; no output written");
            return InterruptGuard::exit_status();
        }
        if (is_cancellation(result.error()) && stopped_at_skip) {
            print_error("a tile was skipped (--strict); no output written");
            return kExitFailure;
        }
        print_error(result.error().to_string());
        return kExitFailure;
    }
    const core::ExtractionStats& stats = *result;
    // A closed stdout (the reader of a pipe gone) is not the extraction's failure: the
    // output is written, so the status says so.
    const std::string report = options.json ? json_report(stats, options.output) : summary_line(stats);
    std::printf("%s\n", report.c_str());
    return 0;
}

}  // namespace

// The options live in a shared_ptr because CLI11 writes parsed values through references into it.
// The run lambda keeps it alive for as long as the Command exists.
Command add_extract_command(CLI::App& parent) {
    auto options = std::make_shared<ExtractOptions>();
    CLI::App* app = parent.add_subcommand(
        "extract",
        "Extract the points inside a geometry (and passing the attribute filter options given) from the tiles "
        "an index lists into one LAS or LAZ file (LAZ when OUTPUT ends in .laz), and print the statistics. On a "
        "terminal a progress bar shows on stderr. Ctrl-C, SIGTERM and SIGHUP stop the extraction, write no output "
        "(an existing file is left as it was) and exit with 128 + the signal's number (130 for Ctrl-C). A tile "
        "that cannot be read is skipped with a warning naming it, and the statistics line says how many were.\n"
        "e.g. vantrel extract tiles.gpkg out.laz --box 515390 515400 4918340 4918360 --class 2");
    app->add_option("INDEX", options->index, "GeoPackage tile index, e.g. one written by vantrel index")
        ->required();
    app->add_option("OUTPUT", options->output, "LAS/LAZ file to write, e.g. out.laz")->required();
    // add_flag on an int counts repeats, so -vv sets verbosity to 2.
    app->add_flag("-v,--verbose", options->verbosity,
                  "Print the pipeline's log on stderr (each tile it opens, counts); -vv adds debugging records. "
                  "Warnings, such as skipped tiles, are printed without it.\n"
                  "e.g. vantrel extract -v tiles.gpkg out.laz --cylinder 515395 4918350 5");
    app->add_flag("--strict", options->strict,
                  "Fail (status 1, no output written) when any selected tile cannot be opened or read, instead "
                  "of skipping it.\n"
                  "e.g. vantrel extract --strict tiles.gpkg out.laz --box 515390 515400 4918340 4918360");
    app->add_flag("--json", options->json,
                  "Print the statistics as one JSON object on stdout instead of the line: points_read, "
                  "points_written, elapsed_time, tiles_processed, tiles_selected, tiles_skipped, skipped "
                  "(location and message of each), output and output_size (bytes; null when nothing was "
                  "written).\n"
                  "e.g. vantrel extract --json tiles.gpkg out.laz --cylinder 515395 4918350 5");
    // The geometry and filter options are registered on this subcommand, so they are parsed
    // together with its own.
    options->geometry.add_to(*app);
    options->filter.add_to(*app);
    return {app, [options] { return run_extract(*options); }};
}

}  // namespace vantrel::cli
