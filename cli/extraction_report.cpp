/*
 * Holds the reporting helpers the extraction commands share. log_to_stderr sends the engine's log
 * through the progress bar, and is_cancellation and plural serve the error and summary text.
 * json_stats_members writes one extraction's statistics as JSON members without surrounding
 * braces, so a caller can add members of its own and close the object.
 */
#include "extraction_report.hpp"

#include <filesystem>
#include <system_error>

#include "json_text.hpp"
#include "logging.hpp"
#include "number_format.hpp"
#include "stats_text.hpp"

namespace vantrel::cli {

// No -v gives Warn, -v gives Info, and -vv and above give Debug. Lines go through the bar so they
// never break its line, which means the bar must outlive the sink.
void log_to_stderr(core::ExtractionControl& control, ProgressBar& bar, int verbosity) {
    control.log_level = verbosity >= 2 ? log::Level::Debug : verbosity == 1 ? log::Level::Info : log::Level::Warn;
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

bool is_cancellation(const core::Error& error) { return error.kind() == core::Error::Kind::Cancelled; }

std::string plural(std::size_t count, const char* noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string json_stats_members(const core::ExtractionStats& stats, const std::string& output) {
    std::string skipped;
    for (const core::SkippedTile& tile : stats.skipped) {
        if (!skipped.empty()) skipped += ", ";
        skipped += "{\"location\": " + json_string(tile.location) + ", \"message\": " + json_string(tile.message) + "}";
    }
    std::string size = "null";
    std::error_code error;
    // output_size stays null unless points were written and the output is a regular file whose
    // size can be read.
    if (stats.points_written > 0 && std::filesystem::is_regular_file(output, error)) {
        const auto bytes = std::filesystem::file_size(output, error);
        if (!error) size = std::to_string(bytes);
    }
    return "\"points_read\": " + std::to_string(stats.points_read) +
           ", \"points_written\": " + std::to_string(stats.points_written) +
           ", \"elapsed_time\": " + core::format_number(core::elapsed_seconds(stats)) +
           ", \"tiles_processed\": " + std::to_string(stats.tiles_processed) +
           ", \"tiles_selected\": " + std::to_string(stats.tiles_processed) +
           ", \"tiles_skipped\": " + std::to_string(stats.skipped.size()) + ", \"skipped\": [" + skipped +
           "], \"output\": " + json_string(output) + ", \"output_size\": " + size;
}

}  // namespace vantrel::cli
