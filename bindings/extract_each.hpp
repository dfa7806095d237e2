#pragma once
// The module-level function extract_each: many extractions over one index in one pass.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace vantrel::bindings {

// `module` is the vantrel module, whose state holds the classes.
PyObject* extract_each(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

extern const char* const extract_each_doc;

}  // namespace vantrel::bindings
