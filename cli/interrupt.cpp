#include "interrupt.hpp"

#include <signal.h>
#include <unistd.h>

namespace vantrel::cli {

namespace {

std::atomic<bool> cancel_requested{false};
std::atomic<int> first_signal{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

extern "C" void on_stop_signal(int signal_number) {
    int none = 0;
    if (!first_signal.compare_exchange_strong(none, signal_number)) {
        // The second one: the user does not want to wait for the work to clean up.
        _exit(128 + signal_number);
    }
    cancel_requested.store(true);
}

}  // namespace

InterruptGuard::InterruptGuard() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &action, &previous_[i]);
}

InterruptGuard::~InterruptGuard() {
    for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &previous_[i], nullptr);
}

const std::atomic<bool>& InterruptGuard::cancel_flag() noexcept { return cancel_requested; }

void InterruptGuard::cancel() noexcept { cancel_requested.store(true); }

int InterruptGuard::signal_received() noexcept { return first_signal.load(); }

}  // namespace vantrel::cli
