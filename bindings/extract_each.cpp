/*
 * Binds the Python-facing extract_each. The arguments are bound and converted, and each job tuple
 * is copied into a core::ExtractionJob while the interpreter lock is held. The whole job list then
 * goes to core::extract_each through run_and_wrap, so the engine, which runs without the lock,
 * never touches a Python object. A malformed job stops the call with its error prefixed by the
 * job's index. A job that fails inside the engine becomes a ValueError item in the returned list,
 * so the other jobs' results still come back.
 */
#include "extract_each.hpp"

#include <array>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "arguments.hpp"
#include "classes.hpp"
#include "conversions.hpp"
#include "extraction_arguments.hpp"
#include "extraction_run.hpp"
#include "module_state.hpp"
#include "owned_ref.hpp"
#include "pipeline/extract_each.hpp"

namespace vantrel::bindings {

// The first line and the "--" line form the signature header that CPython reads to build
// __text_signature__, so they must keep this exact shape.
const char* const extract_each_doc =
    "extract_each(index_path, jobs, verbose=False, *, progress=None)\n"
    "--\n"
    "\n"
    "Run many extractions over one GeoPackage tile index in one pass.\n"
    "\n"
    "Each selected tile is opened once and each chunk decoded once for all the jobs\n"
    "that need it; each output holds exactly the bytes a separate extract() of its job\n"
    "writes.\n"
    "\n"
    "Args:\n"
    "    index_path: Path to the GeoPackage tile index file\n"
    "    jobs: Iterable of (output_path, geometry) or (output_path, geometry, filter)\n"
    "        tuples; output_path a str or os.PathLike, geometry a BoundingBox, Cylinder,\n"
    "        Frustum or Polygon, filter a Filter or None\n"
    "    verbose: Whether to log detailed progress information (default: False)\n"
    "    progress: Called with an ExtractionProgress counting the tiles read (each once)\n"
    "\n"
    "Returns:\n"
    "    list: one item per job, in order: its ExtractionStats, or the ValueError a\n"
    "    separate extract() of that job would raise (a failing job stops no other)\n"
    "\n"
    "Raises:\n"
    "    TypeError, ValueError: If a job is malformed (naming the job), two jobs name the\n"
    "        same output, an output is the index or a tile, or the index cannot be read\n"
    "\n"
    "Example:\n"
    "    ```python\n"
    "    import vantrel\n"
    "\n"
    "    jobs = [(f\"pole-{i}.laz\", vantrel.Cylinder(x, y, 1.0)) for i, (x, y) in enumerate(poles)]\n"
    "    for (output, _), result in zip(jobs, vantrel.extract_each(\"tiles.gpkg\", jobs)):\n"
    "        if isinstance(result, ValueError):\n"
    "            print(output, result)\n"
    "    ```";

namespace {

// Each name's position is the slot of `bound` that extract_each reads, so reordering this array
// changes which argument is converted as what.
constexpr std::array<const char*, 4> extract_each_names = {"index_path", "jobs", "verbose", "progress"};

// Prefixes the error just raised with "jobs[<index>]: ", keeping its type.
void name_job(Py_ssize_t index) {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    // Normalizing makes `value` an exception instance, so that PyObject_Str below yields its
    // message and not a raw argument tuple.
    PyErr_NormalizeException(&type, &value, &traceback);
    OwnedRef owned_type(type);
    OwnedRef owned_value(value);
    OwnedRef owned_traceback(traceback);
    OwnedRef text(value ? PyObject_Str(value) : nullptr);
    // When the message itself cannot be produced, the original exception is restored unprefixed.
    // PyErr_Restore replaces the error the failed str call set.
    if (!text) {
        PyErr_Restore(owned_type.release(), owned_value.release(), owned_traceback.release());
        return;
    }
    // A new exception of the same type is built from the text, so a TypeError stays a TypeError.
    // The old instance and its traceback are released, so message "bad" at index 3 becomes
    // "jobs[3]: bad".
    PyErr_Format(type, "jobs[%zd]: %U", index, text.get());
}

// One job from a tuple (output, geometry) or (output, geometry, filter).
bool copy_job(const ModuleState& state, PyObject* item, Py_ssize_t index, core::ExtractionJob& job) {
    // Only a tuple or tuple subclass is accepted, so a list job is refused. This message already
    // names the index, so it skips name_job.
    if (!PyTuple_Check(item)) {
        PyErr_Format(PyExc_TypeError,
                     "jobs[%zd] must be a tuple (output, geometry) or (output, geometry, filter), got %s", index,
                     Py_TYPE(item)->tp_name);
        return false;
    }
    const Py_ssize_t size = PyTuple_GET_SIZE(item);
    // A tuple of the right type but the wrong length is a ValueError, not a TypeError.
    if (size != 2 && size != 3) {
        PyErr_Format(PyExc_ValueError,
                     "jobs[%zd] must be a tuple (output, geometry) or (output, geometry, filter), got %zd items",
                     index, size);
        return false;
    }
    std::string output;
    // The conversions short-circuit in the order output, geometry, filter, and only the first
    // failure is reported. A two-item tuple passes nullptr, which copy_filter takes as no filter.
    if (!convert_path(PyTuple_GET_ITEM(item, 0), "output", output) ||
        !copy_geometry(state, PyTuple_GET_ITEM(item, 1), job.geometry) ||
        !copy_filter(state, size == 3 ? PyTuple_GET_ITEM(item, 2) : nullptr, job.filter)) {
        name_job(index);
        return false;
    }
    job.output_path = std::move(output);
    return true;
}

bool copy_jobs(const ModuleState& state, PyObject* jobs, std::vector<core::ExtractionJob>& out) {
    // Only a TypeError, meaning the object is not iterable, is reworded. Errors raised by a custom
    // __iter__ pass through unchanged.
    OwnedRef iterator(PyObject_GetIter(jobs));
    if (!iterator) {
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Format(PyExc_TypeError, "jobs must be an iterable of tuples, got %s", Py_TYPE(jobs)->tp_name);
        }
        return false;
    }
    Py_ssize_t index = 0;
    // PyIter_Next returns nullptr both at the end and on an error, so the loop stops either way,
    // and the final PyErr_Occurred tells the two apart.
    while (OwnedRef item{PyIter_Next(iterator.get())}) {
        core::ExtractionJob job;
        // The first malformed job aborts the whole call. The jobs already copied into `out` are
        // dropped with it.
        if (!copy_job(state, item.get(), index, job)) return false;
        out.push_back(std::move(job));
        ++index;
    }
    return !PyErr_Occurred();
}

// The list handed back: each job's ExtractionStats, or its ValueError.
PyObject* wrap_results(const ModuleState& state, const std::vector<core::Result<core::ExtractionStats>>& results) {
    // PyList_New leaves every slot null. If a wrap fails midway, the list is released with its
    // remaining null slots, which list deallocation skips.
    OwnedRef list(PyList_New(static_cast<Py_ssize_t>(results.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < results.size(); ++i) {
        // A successful result becomes ExtractionStats. A failure becomes a ValueError instance
        // that is returned as an item and not raised.
        PyObject* item = results[i] ? wrap_extraction_stats(state.extraction_stats, *results[i])
                                    : extraction_failure(results[i].error());
        if (item == nullptr) return nullptr;
        // PyList_SET_ITEM steals the item's reference, so no decref follows.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
}

// As extract: the engine runs without the interpreter lock, on a thread of its own.
PyObject* run(const ModuleState& state, const std::string& index_path, const std::vector<core::ExtractionJob>& jobs,
              bool verbose, PyObject* progress) {
    // The engine captures index_path and jobs by reference. This holds because run_and_wrap joins
    // the engine thread before it returns.
    const EachEngine engine = [&](const core::ExtractionControl& control) {
        return core::extract_each(index_path, jobs, verbose, control);
    };
    // state.extraction_progress is the type each progress snapshot is wrapped in. `progress` stays
    // nullptr when the caller gave no callable.
    return run_and_wrap(engine, RunHooks{state.extraction_progress, progress},
                        [&](const std::vector<core::Result<core::ExtractionStats>>& results) {
                            return wrap_results(state, results);
                        });
}

}  // namespace

PyObject* extract_each(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // Zero-filled, so any argument left out stays nullptr in its slot.
    std::array<PyObject*, 4> bound{};
    if (!bind_arguments({"extract_each", extract_each_names, 2, 1}, args, nargs, kwnames, bound)) return nullptr;

    std::string index_path;
    bool verbose = false;
    PyObject* progress = nullptr;
    if (!convert_path(bound[0], "index_path", index_path) ||
        (bound[2] != nullptr && !convert_bool(bound[2], "verbose", verbose)) ||
        !convert_optional_callable(bound[3], "progress", progress)) {
        return nullptr;
    }
    const ModuleState& state = module_state(module);
    std::vector<core::ExtractionJob> jobs;
    // Copying strings and growing the vector can throw std::bad_alloc, which is turned into
    // MemoryError so no C++ exception reaches the interpreter.
    try {
        if (!copy_jobs(state, bound[1], jobs)) return nullptr;
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
    // C++ exceptions raised by the run itself are caught inside run_and_wrap.
    return run(state, index_path, jobs, verbose, progress);
}

}  // namespace vantrel::bindings
