#pragma once
// VANTREL_THREADS: the most threads one process's extractions may run at once, so
// that several worker processes on one machine do not each take every core.
#include <cstddef>
#include <optional>

#include "error.hpp"

namespace vantrel::core {

inline constexpr const char* kThreadCapVariable = "VANTREL_THREADS";

// The cap that `value` (the variable's text, or nullptr when it is unset) asks for:
// none when unset or empty, else a positive decimal integer. Anything else fails as
// InvalidSettings: "VANTREL_THREADS must be a positive integer, got \"abc\"".
Result<std::optional<std::size_t>> parse_thread_cap(const char* value);

// Reads VANTREL_THREADS on the first call of the process and, when it sets a cap,
// keeps the process's one tbb::global_control limiting oneTBB's parallelism from
// then on. Every call returns the outcome of that first reading. A call that succeeds
// also keeps oneTBB's worker threads for the next extraction (pipeline/worker_hold.hpp).
Result<void> apply_thread_cap();

// The threads oneTBB may run at once in this process: every core, or fewer under the
// cap apply_thread_cap() set. At least 1.
std::size_t allowed_threads();

}  // namespace vantrel::core
