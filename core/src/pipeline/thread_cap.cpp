#include "pipeline/thread_cap.hpp"

#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>

#include <tbb/global_control.h>
#include <tbb/info.h>

#include <algorithm>

#include "debug_format.hpp"
#include "pipeline/worker_hold.hpp"

namespace vantrel::core {

namespace {

// The variable as read once for the process: a live limit, or the failure that
// every extraction then reports.
class ProcessThreadCap {
public:
    ProcessThreadCap() {
        Result<std::optional<std::size_t>> cap = parse_thread_cap(std::getenv(kThreadCapVariable));
        if (!cap) {
            failure_.emplace(std::move(cap).error());
        } else if (*cap) {
            control_.emplace(tbb::global_control::max_allowed_parallelism, **cap);
        }
    }

    Result<void> outcome() const {
        if (failure_) return fail(*failure_);
        return {};
    }

private:
    std::optional<Error> failure_;
    std::optional<tbb::global_control> control_;
};

}  // namespace

Result<std::optional<std::size_t>> parse_thread_cap(const char* value) {
    if (value == nullptr || *value == '\0') return std::optional<std::size_t>();
    const std::string_view text(value);
    std::size_t cap = 0;
    // from_chars takes no sign and no space, so only plain digits reach the end.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), cap);
    if (error != std::errc() || end != text.data() + text.size() || cap == 0) {
        return fail(Error::invalid_settings(std::string(kThreadCapVariable) + " must be a positive integer, got " +
                                            debug_quote(text)));
    }
    return std::optional<std::size_t>(cap);
}

Result<void> apply_thread_cap() {
    // A function-local static: read once, safely, whichever thread extracts first.
    static const ProcessThreadCap cap;
    if (Result<void> outcome = cap.outcome(); !outcome) return outcome;
    // After the limit, so that the workers start under it.
    hold_workers();
    return {};
}

std::size_t allowed_threads() {
    const auto cores = static_cast<std::size_t>(std::max(1, tbb::info::default_concurrency()));
    const std::size_t limit = tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
    return std::max<std::size_t>(1, std::min(cores, limit));
}

}  // namespace vantrel::core
