#pragma once
// What the classes' __reduce__ methods share, so that pickle and copy can rebuild
// an instance in another process or in this one.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace vantrel::bindings {

inline constexpr const char* reduce_doc = "__reduce__($self, /)\n--\n\nHelper for pickle.";

// Names of the module's private reconstructors, attributes of the module left out of __all__.
inline constexpr const char* stats_reconstructor = "_stats_from_state";
inline constexpr const char* frustum_reconstructor = "_frustum_from_state";
inline constexpr const char* polygon_reconstructor = "_polygon_from_state";
inline constexpr const char* filter_reconstructor = "_filter_from_state";

// (vantrel.<reconstructor>, arguments): looked up by name, as unpickling will do.
// Steals `arguments` (a tuple, or nullptr after a failure); nullptr with an exception set.
PyObject* reduce_through(const char* reconstructor, PyObject* arguments);

}  // namespace vantrel::bindings
