#pragma once
// The signals that ask the command to stop (Ctrl-C's SIGINT, SIGTERM from `timeout` or
// `kill`, SIGHUP from a closed terminal): the first asks the work in progress to stop
// through its cancel flag, so it cleans up (no temporary file left, an existing output
// untouched); a second one ends the process at once.
#include <signal.h>

#include <atomic>
#include <iterator>

namespace vantrel::cli {

class InterruptGuard {
public:
    // Installs the handlers; the previous ones come back when the guard is destroyed.
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

    // Set by the first stop signal, or by cancel(); lock-free, so a handler may store to it.
    static const std::atomic<bool>& cancel_flag() noexcept;
    // Stops the work without a signal (e.g. --strict at a skipped tile).
    static void cancel() noexcept;
    // The first stop signal received, 0 when none was.
    static int signal_received() noexcept;
    static bool interrupted() noexcept { return signal_received() != 0; }
    // What shells report for a process ended by the signal received: 128 + its number.
    static int exit_status() noexcept { return 128 + signal_received(); }

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction previous_[std::size(kSignals)] {};
};

}  // namespace vantrel::cli
