#pragma once
// What the module keeps for its callables: its classes, owned by the module.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace vantrel::bindings {

struct ModuleState {
    PyTypeObject* extraction_stats;
    PyTypeObject* bounding_box;
    PyTypeObject* cylinder;
    PyTypeObject* frustum;
    PyTypeObject* polygon;
    PyTypeObject* extraction_progress;
    PyTypeObject* filter;
};

inline ModuleState& module_state(PyObject* module) { return *static_cast<ModuleState*>(PyModule_GetState(module)); }

}  // namespace vantrel::bindings
