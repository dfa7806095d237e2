#pragma once
// The core's log records, handed to Python's standard logging: every record goes to the
// logger "vantrel", at ERROR, WARNING, INFO or DEBUG (debug and trace records alike).
//
// During an extraction the core may log from pool threads, which must never touch a
// Python object. Each extraction therefore has its own queue (its sink only queues, in
// the order the records were made), which the calling thread, holding the interpreter
// lock, hands to the logger while the extraction runs.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>
#include <vector>

#include "logging.hpp"
#include "owned_ref.hpp"

namespace vantrel::bindings {

// Adds a logging.NullHandler to the "vantrel" logger, as a library should, so that
// nothing is printed unless the application configures logging. False with a Python
// error set when the logging module cannot be used.
bool attach_null_handler();

struct QueuedRecord {
    log::Level level;
    std::string message;
};

// One extraction's way to the "vantrel" logger.
class LogForwarder {
public:
    // Looks the logger up and reads its effective level once, so nothing Python would
    // drop is formatted. False with a Python error set when the logger cannot be
    // looked up or asked.
    bool start();

    // The most verbose core level the logger takes; Off when it takes none.
    log::Level level() const noexcept { return level_; }

    // Hands the records to the logger in order. False with a Python error set at the
    // first logging call that fails; the records after it are not logged.
    bool forward(const std::vector<QueuedRecord>& records) const;

private:
    OwnedRef logger_;
    log::Level level_ = log::Level::Off;
};

}  // namespace vantrel::bindings
