#pragma once
// The module-level function extract: one extraction from Python.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace vantrel::bindings {

// `module` is the vantrel module, whose state holds the classes.
PyObject* extract(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

extern const char* const extract_doc;

}  // namespace vantrel::bindings
