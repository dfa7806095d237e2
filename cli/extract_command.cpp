// vantrel extract: one extraction through the same pipeline the Python module calls,
// with a progress bar on a terminal, the pipeline's log on -v, and Ctrl-C.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <system_error>
#include <variant>

#include <CLI/CLI.hpp>

#include "command.hpp"
#include "geometry_options.hpp"
#include "interrupt.hpp"
#include "logging.hpp"
#include "pipeline/executor.hpp"
#include "progress_bar.hpp"
#include "stats_text.hpp"

namespace vantrel::cli {

namespace {

struct ExtractOptions {
    std::string index;
    std::string output;
    int verbosity = 0;
    GeometryOptions geometry;
};

// Routes the pipeline's log records through the progress bar so a record never lands
// in the middle of the bar's line. Warnings always pass; -v adds information, -vv
// debugging records. Removes its sink when destroyed.
class LogToStderr {
public:
    LogToStderr(ProgressBar& bar, int verbosity) {
        log::set_max_level(verbosity >= 2 ? log::Level::Debug : verbosity == 1 ? log::Level::Info : log::Level::Warn);
        log::set_sink([&bar](const log::Record& record) {
            std::string line;
            if (record.level == log::Level::Error) {
                line = "vantrel: error: ";
            } else if (record.level == log::Level::Warn) {
                line = "vantrel: warning: ";
            }
            line.append(record.message);
            bar.print_line(line);
        });
    }
    ~LogToStderr() {
        log::set_sink({});
        log::set_max_level(log::Level::Off);
    }
    LogToStderr(const LogToStderr&) = delete;
    LogToStderr& operator=(const LogToStderr&) = delete;
};

bool is_cancellation(const core::TileIndexError& error) {
    auto source = error.source();
    return source && source->io != nullptr && *source->io == std::errc::operation_canceled;
}

int run_extract(const ExtractOptions& options) {
    auto geometry = options.geometry.build(options.index);
    if (!geometry) {
        print_error(geometry.error());
        return kExitFailure;
    }
    if (!index_exists(options.index)) return kExitFailure;

    const core::ExtractionPipeline pipeline(options.index, options.output, options.verbosity > 0);
    core::Result<core::ExtractionStats> result = core::fail(core::TileIndexError::no_tiles_found());
    {
        ProgressBar bar(isatty(STDERR_FILENO) == 1);
        LogToStderr log_sink(bar, options.verbosity);
        InterruptGuard interrupt;
        core::ExtractionControl control;
        control.on_progress = [&bar](const core::ExtractionProgress& progress) { bar.update(progress); };
        control.cancel = &InterruptGuard::cancel_flag();
        result = std::visit([&](const auto& g) { return pipeline.execute(g, control); }, *geometry);
        bar.finish();
    }
    if (!result) {
        if (InterruptGuard::interrupted() && is_cancellation(result.error())) {
            print_error("interrupted; no output written");
            return kExitInterrupted;
        }
        print_error(result.error().to_string());
        return kExitFailure;
    }
    const core::ExtractionStats& stats = *result;
    std::printf("%s\n",
                core::summary_text(stats.points_written, stats.tiles_processed, core::elapsed_seconds(stats)).c_str());
    return 0;
}

}  // namespace

Command add_extract_command(CLI::App& parent) {
    auto options = std::make_shared<ExtractOptions>();
    CLI::App* app = parent.add_subcommand(
        "extract",
        "Extract the points inside a geometry from the tiles an index lists into one LAS or LAZ file (LAZ when "
        "OUTPUT ends in .laz), and print the statistics. On a terminal a progress bar shows on stderr; Ctrl-C "
        "stops the extraction, writes no output and exits with status 130.\n"
        "e.g. vantrel extract tiles.gpkg out.laz --box 515390 515400 4918340 4918360");
    app->add_option("INDEX", options->index, "GeoPackage tile index, e.g. one written by vantrel index")
        ->required();
    app->add_option("OUTPUT", options->output, "LAS/LAZ file to write, e.g. out.laz")->required();
    app->add_flag("-v,--verbose", options->verbosity,
                  "Print the pipeline's log on stderr (each tile it opens, counts); -vv adds debugging records. "
                  "Warnings, such as skipped tiles, are printed without it.\n"
                  "e.g. vantrel extract -v tiles.gpkg out.laz --cylinder 515395 4918350 5");
    options->geometry.add_to(*app);
    return {app, [options] { return run_extract(*options); }};
}

}  // namespace vantrel::cli
