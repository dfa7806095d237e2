#pragma once
// Hooks for a caller that shows an extraction's progress, may stop it, or keeps its log
// apart from other extractions', such as the Python module and the command-line tool.
// An extraction run without them behaves exactly as before.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "logging.hpp"

namespace vantrel::core {

struct ExtractionProgress {
    std::size_t tiles_done = 0;     // tiles read to the end or skipped, in tile-list order
    std::size_t tiles_total = 0;    // tiles the index selected
    std::size_t tiles_skipped = 0;  // of the tiles done, those that could not be opened or read
    uint64_t points_read = 0;       // of the tiles done
    uint64_t points_kept = 0;       // of the tiles done: the points handed to the output
};

struct ExtractionControl {
    // Called after each tile is done, never from two threads at once, possibly from a
    // pool thread. Must not throw.
    std::function<void(const ExtractionProgress&)> on_progress;
    // Set from anywhere (a signal handler included) to stop the extraction: it then
    // ends soon with a Cancelled error and leaves no output behind.
    const std::atomic<bool>* cancel = nullptr;
    // This extraction's own log. With a sink, its records up to `log_level` go there
    // (from the calling thread and pool threads, possibly at once, so the sink must be
    // thread-safe and must not throw) and never to the process-wide sink, so extractions
    // running side by side each see only their own. Without one, they go to the
    // process-wide sink at its level.
    log::Sink log_sink;
    log::Level log_level = log::Level::Off;

    bool cancelled() const noexcept { return cancel != nullptr && cancel->load(std::memory_order_relaxed); }

    bool log_enabled(log::Level level) const noexcept {
        if (!log_sink) return log::enabled(level);
        return level != log::Level::Off && static_cast<int>(level) <= static_cast<int>(log_level);
    }

    // Hands one record to this extraction's sink; callers test log_enabled() first.
    void log(log::Level level, std::string_view target, std::string_view message) const {
        if (log_sink) {
            log_sink(log::Record{level, target, message});
        } else {
            log::emit(level, target, message);
        }
    }
};

}  // namespace vantrel::core
