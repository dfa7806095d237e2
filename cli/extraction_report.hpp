#pragma once
// What `extract` shows of a run, with one output or with --each: the log on stderr
// through the progress bar, the cancellation it was stopped by, and the statistics'
// JSON pieces.
#include <cstddef>
#include <string>

#include "error.hpp"
#include "pipeline/extraction_control.hpp"
#include "progress_bar.hpp"

namespace vantrel::cli {

// The extraction's own log, routed through the progress bar so a record never lands in
// the middle of the bar's line. Warnings always pass; -v adds information, -vv
// debugging records.
void log_to_stderr(core::ExtractionControl& control, ProgressBar& bar, int verbosity);

// Whether the run ended because its cancel flag was set.
bool is_cancellation(const core::Error& error);

// "1 tile", "2 tiles".
std::string plural(std::size_t count, const char* noun);

// The statistics' JSON members, without braces: points_read, points_written,
// elapsed_time, tiles_processed, tiles_selected, tiles_skipped, skipped (location and
// message of each), output and output_size (bytes; null when no file was written there,
// nothing being kept, or it is not a regular file).
std::string json_stats_members(const core::ExtractionStats& stats, const std::string& output);

}  // namespace vantrel::cli
