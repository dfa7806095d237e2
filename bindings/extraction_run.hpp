#pragma once
// One extraction run from Python without holding the interpreter lock: the engine runs
// on a thread of its own while the calling thread waits for it, lock released, waking
// at least every 50 ms (and whenever the engine logs) to take the lock back, hand the
// log records to `logging`, call the progress callable and check for signals. A Python
// exception raised by any of these (a KeyboardInterrupt from Ctrl-C, an exception of the
// callable or of a logging handler) cancels the engine through its cancel flag; once
// the engine has stopped, which leaves no output behind, that exception is raised
// unchanged.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <exception>
#include <functional>
#include <new>
#include <optional>
#include <vector>

#include "error.hpp"
#include "pipeline/extraction_control.hpp"

namespace vantrel::bindings {

struct RunHooks {
    PyTypeObject* progress_type = nullptr;  // ExtractionProgress
    PyObject* progress = nullptr;           // borrowed; nullptr when none was given
};

// Must not touch Python objects: it runs without the interpreter lock.
template <typename Outcome>
using EngineOf = std::function<Outcome(const core::ExtractionControl&)>;
// One extraction, and many (extract_each: the run's failure, or one result per job).
using Engine = EngineOf<core::Result<core::ExtractionStats>>;
using EachEngine = EngineOf<core::Result<std::vector<core::Result<core::ExtractionStats>>>>;

// Runs `engine` with a control carrying this call's log sink and level (from the
// "vantrel" logger), its progress hook and its cancel flag. Called holding the
// interpreter lock, returns holding it. The engine's result when it ran to its end
// uninterrupted, with its records logged and, on success, the progress callable
// called a last time with the totals; nullopt with a Python error set otherwise.
// C++ exceptions (of the engine included) reach the caller.
// Provided for Engine and EachEngine.
template <typename Outcome>
std::optional<Outcome> run_without_the_lock(const EngineOf<Outcome>& engine, const RunHooks& hooks);

// Sets the ValueError that an extraction's failure raises in Python.
void raise_extraction_failure(const core::Error& error);

// The whole of one call from Python: `engine` run as above, its success handed to `wrap`
// (returning a new reference), its failure raised by raise_extraction_failure. No C++
// exception crosses into the interpreter.
template <typename Outcome, typename Wrap>
PyObject* run_and_wrap(const EngineOf<Outcome>& engine, const RunHooks& hooks, const Wrap& wrap) {
    try {
        std::optional<Outcome> result = run_without_the_lock(engine, hooks);
        if (!result) return nullptr;
        if (!*result) {
            raise_extraction_failure(result->error());
            return nullptr;
        }
        return wrap(**result);
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    } catch (const std::exception& failure) {
        PyErr_SetString(PyExc_RuntimeError, failure.what());
        return nullptr;
    }
}

}  // namespace vantrel::bindings
