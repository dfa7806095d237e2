#include "extract.hpp"

#include <array>
#include <new>
#include <optional>
#include <string>
#include <variant>

#include "arguments.hpp"
#include "classes.hpp"
#include "conversions.hpp"
#include "extraction_run.hpp"
#include "module_state.hpp"
#include "owned_ref.hpp"
#include "pipeline/executor.hpp"

namespace vantrel::bindings {

const char* const extract_doc =
    "extract(index_path, output_path, geometry, verbose=False)\n"
    "--\n"
    "\n"
    "Extract points from LAS/LAZ files using a GeoPackage tile index.\n"
    "\n"
    "Args:\n"
    "    index_path: Path to the GeoPackage tile index file\n"
    "    output_path: Path where the extracted points will be written\n"
    "    geometry: Extraction geometry (BoundingBox or Cylinder)\n"
    "    verbose: Whether to log detailed progress information (default: False)\n"
    "\n"
    "Returns:\n"
    "    ExtractionStats: Statistics about the extraction process\n"
    "\n"
    "Raises:\n"
    "    ValueError: If the geometry is not valid\n"
    "    RuntimeError: If the extraction fails\n"
    "\n"
    "Example:\n"
    "    ```python\n"
    "    import vantrel\n"
    "\n"
    "    # Create a bounding box\n"
    "    bbox = vantrel.BoundingBox(10000, 20000, 30000, 40000)\n"
    "\n"
    "    # Extract points\n"
    "    stats = vantrel.extract(\"tiles.gpkg\", \"output.laz\", bbox, verbose=True)\n"
    "    print(f\"Extracted {stats.points_written} points\")\n"
    "    ```";

namespace {

// `progress` and `filter` are keyword-only: the four before them keep their positions.
constexpr std::array<const char*, 6> extract_names = {"index_path", "output_path", "geometry",
                                                      "verbose",    "progress",    "filter"};

using CoreGeometry = std::variant<core::BoundingBox, core::VerticalCylinder, core::Frustum, core::Polygon>;

// Copies the core value out of the first class `geometry` is an instance of, in the
// order BoundingBox, Cylinder, Frustum, Polygon. The test looks at the object's real type, not
// at a `__class__` it may claim, because the object's memory is then read as that type.
bool copy_geometry(const ModuleState& state, PyObject* geometry, CoreGeometry& out) {
    if (PyObject_TypeCheck(geometry, state.bounding_box)) {
        out = bounding_box_value(geometry);
    } else if (PyObject_TypeCheck(geometry, state.cylinder)) {
        out = cylinder_value(geometry);
    } else if (PyObject_TypeCheck(geometry, state.frustum)) {
        out = frustum_value(geometry);
    } else if (PyObject_TypeCheck(geometry, state.polygon)) {
        out = polygon_value(geometry);
    } else {
        PyErr_SetString(PyExc_ValueError, "geometry must be BoundingBox, Cylinder, or Frustum");
        return false;
    }
    return true;
}

void raise_extraction_failure(const core::Error& error) {
    std::string message = "Extraction failed: " + error.to_string();
    // Texts carry paths and system messages; an undecodable byte must not hide the failure.
    OwnedRef text(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
    if (text) PyErr_SetObject(PyExc_ValueError, text.get());
}

// None (or left out) is no filter.
bool copy_filter(const ModuleState& state, PyObject* filter, core::AttributeFilter& out) {
    if (filter == nullptr || filter == Py_None) return true;
    if (!PyObject_TypeCheck(filter, state.filter)) {
        PyErr_Format(PyExc_TypeError, "filter must be a vantrel.Filter or None, got %s", Py_TYPE(filter)->tp_name);
        return false;
    }
    out = filter_value(filter);
    return true;
}

// The engine runs without the interpreter lock, on a thread of its own, while the
// calling thread hands its records to logging, reports progress and checks for signals.
// No C++ exception may cross into the interpreter.
PyObject* run(const ModuleState& state, const std::string& index_path, const std::string& output_path, bool verbose,
              const CoreGeometry& geometry, const core::AttributeFilter& filter, PyObject* progress) {
    try {
        const core::ExtractionPipeline pipeline(index_path, output_path, verbose, filter);
        const Engine engine = [&](const core::ExtractionControl& control) {
            return std::visit([&](const auto& value) { return pipeline.execute(value, control); }, geometry);
        };
        std::optional<core::Result<core::ExtractionStats>> result =
            run_without_the_lock(engine, RunHooks{state.extraction_progress, progress});
        if (!result) return nullptr;
        if (!*result) {
            raise_extraction_failure(result->error());
            return nullptr;
        }
        return wrap_extraction_stats(state.extraction_stats, **result);
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    } catch (const std::exception& failure) {
        PyErr_SetString(PyExc_RuntimeError, failure.what());
        return nullptr;
    }
}

}  // namespace

PyObject* extract(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::array<PyObject*, 6> bound{};
    if (!bind_arguments({"extract", extract_names, 3, 2}, args, nargs, kwnames, bound)) return nullptr;

    std::string index_path;
    std::string output_path;
    bool verbose = false;
    PyObject* progress = nullptr;
    if (!convert_path(bound[0], "index_path", index_path) || !convert_path(bound[1], "output_path", output_path) ||
        (bound[3] != nullptr && !convert_bool(bound[3], "verbose", verbose)) ||
        !convert_optional_callable(bound[4], "progress", progress)) {
        return nullptr;
    }

    const ModuleState& state = module_state(module);
    CoreGeometry geometry;
    if (!copy_geometry(state, bound[2], geometry)) return nullptr;
    core::AttributeFilter filter;
    if (!copy_filter(state, bound[5], filter)) return nullptr;
    return run(state, index_path, output_path, verbose, geometry, filter, progress);
}

}  // namespace vantrel::bindings
