#include "log_forwarding.hpp"

#include <utility>

namespace vantrel::bindings {

namespace {

constexpr const char* kLoggerName = "vantrel";

// The numeric levels of Python's logging, fixed by that module.
constexpr int kPythonError = 40;
constexpr int kPythonWarning = 30;
constexpr int kPythonInfo = 20;
constexpr int kPythonDebug = 10;

int python_level(log::Level level) {
    switch (level) {
        case log::Level::Error: return kPythonError;
        case log::Level::Warn: return kPythonWarning;
        case log::Level::Info: return kPythonInfo;
        default: return kPythonDebug;  // debug and trace
    }
}

OwnedRef vantrel_logger() {
    OwnedRef logging(PyImport_ImportModule("logging"));
    if (!logging) return OwnedRef();
    return OwnedRef(PyObject_CallMethod(logging.get(), "getLogger", "s", kLoggerName));
}

// -1 with a Python error set when the logger cannot be asked.
int is_enabled_for(PyObject* logger, int python_level) {
    OwnedRef answer(PyObject_CallMethod(logger, "isEnabledFor", "i", python_level));
    if (!answer) return -1;
    return PyObject_IsTrue(answer.get());
}

}  // namespace

bool attach_null_handler() {
    OwnedRef logging(PyImport_ImportModule("logging"));
    if (!logging) return false;
    OwnedRef logger(PyObject_CallMethod(logging.get(), "getLogger", "s", kLoggerName));
    if (!logger) return false;
    OwnedRef handler(PyObject_CallMethod(logging.get(), "NullHandler", nullptr));
    if (!handler) return false;
    OwnedRef added(PyObject_CallMethod(logger.get(), "addHandler", "O", handler.get()));
    return static_cast<bool>(added);
}

bool LogForwarder::start() {
    logger_ = vantrel_logger();
    if (!logger_) return false;
    // The most verbose core level whose Python level the logger would handle.
    constexpr std::pair<int, log::Level> gates[] = {{kPythonDebug, log::Level::Trace},
                                                    {kPythonInfo, log::Level::Info},
                                                    {kPythonWarning, log::Level::Warn},
                                                    {kPythonError, log::Level::Error}};
    level_ = log::Level::Off;
    for (const auto& [python, core] : gates) {
        const int enabled = is_enabled_for(logger_.get(), python);
        if (enabled < 0) return false;
        if (enabled) {
            level_ = core;
            break;
        }
    }
    return true;
}

bool LogForwarder::forward(const std::vector<QueuedRecord>& records) const {
    for (const QueuedRecord& record : records) {
        // Messages carry paths and system texts: an undecodable byte must not lose the record.
        OwnedRef message(PyUnicode_DecodeUTF8(record.message.data(), static_cast<Py_ssize_t>(record.message.size()),
                                              "replace"));
        if (!message) return false;
        // The message is passed as it is, with no arguments, so a "%" in a path is not a format.
        OwnedRef logged(PyObject_CallMethod(logger_.get(), "log", "iO", python_level(record.level), message.get()));
        if (!logged) return false;
    }
    return true;
}

}  // namespace vantrel::bindings
