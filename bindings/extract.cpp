/*
 * Implements the module-level extract function. It binds six arguments, converts the two paths,
 * the verbose flag and the optional progress callable, then reads the geometry and the filter into
 * core values using the module's state. run puts the pipeline call into an Engine lambda and
 * passes it to run_and_wrap, together with the module's progress type and the caller's callback.
 * The resulting stats become an object of the module's ExtractionStats type. Each failure returns
 * nullptr with the exception left set.
 */
#include "extract.hpp"

#include <array>
#include <new>
#include <optional>
#include <string>
#include <variant>

#include "arguments.hpp"
#include "classes.hpp"
#include "conversions.hpp"
#include "extraction_arguments.hpp"
#include "extraction_run.hpp"
#include "module_state.hpp"
#include "owned_ref.hpp"
#include "pipeline/executor.hpp"

namespace vantrel::bindings {

// Text up to "--" is the text signature; it lists only the four positional-capable parameters.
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

// The engine runs without the interpreter lock, on a thread of its own, while the
// calling thread hands its records to logging, reports progress and checks for signals.
PyObject* run(const ModuleState& state, const std::string& index_path, const std::string& output_path, bool verbose,
              const core::AnyGeometry& geometry, const core::AttributeFilter& filter, PyObject* progress) {
    // Everything is captured by reference, so the lambda is valid only while run's arguments live,
    // which covers the call to run_and_wrap.
    const Engine engine = [&](const core::ExtractionControl& control) {
        const core::ExtractionPipeline pipeline(index_path, output_path, verbose, filter);
        // std::visit dispatches on the geometry's alternative to the matching execute overload.
        return std::visit([&](const auto& value) { return pipeline.execute(value, control); }, geometry);
    };
    return run_and_wrap(engine, RunHooks{state.extraction_progress, progress},
                        [&](const core::ExtractionStats& stats) {
                            return wrap_extraction_stats(state.extraction_stats, stats);
                        });
}

}  // namespace

PyObject* extract(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::array<PyObject*, 6> bound{};
    // Three names are required and the last two are keyword-only: extract(a, b, g, True) binds
    // verbose by position, while progress and filter must be named.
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
    core::AnyGeometry geometry;
    // Both are read into core values here, on the calling thread, before run starts the engine.
    if (!copy_geometry(state, bound[2], geometry)) return nullptr;
    core::AttributeFilter filter;
    if (!copy_filter(state, bound[5], filter)) return nullptr;
    return run(state, index_path, output_path, verbose, geometry, filter, progress);
}

}  // namespace vantrel::bindings
