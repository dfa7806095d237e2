#pragma once
// The one argument binder behind every callable of the module: it matches positional
// and keyword arguments to parameter names and reports mistakes in the interpreter's
// own wording, naming the callable as Python code would see it.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <span>

namespace vantrel::bindings {

struct Signature {
    const char* callable;                // as messages name it, e.g. "BoundingBox.__new__"
    std::span<const char* const> names;  // every parameter, positional or keyword
    std::size_t required;                // the first `required` names have no default
    std::size_t keyword_only = 0;        // the last `keyword_only` names take no position
};

// On success bound[i] is a borrowed reference to the value given for names[i], or
// nullptr for an optional parameter left out. On failure TypeError is set.
// bound.size() must equal signature.names.size().
bool bind_arguments(const Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    std::span<PyObject*> bound);

// The same for the tuple-and-dict convention of tp_new.
bool bind_arguments(const Signature& signature, PyObject* args, PyObject* kwargs, std::span<PyObject*> bound);

}  // namespace vantrel::bindings
