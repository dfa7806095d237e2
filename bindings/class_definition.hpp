#pragma once
// How the module's classes are made: each source file names its parts (constructor,
// repr, properties, methods, static methods) and create_class assembles the heap type,
// so the flags, the refused constructor and the sealing are written once.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <span>

namespace vantrel::bindings {

// Method tables store every calling convention under one pointer type.
template <typename Function>
PyCFunction as_method(Function function) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

// The parts of one class. The tables are the file's own static arrays, each ending in
// its null entry: the type keeps pointing into them.
struct ClassParts {
    const char* name = nullptr;  // qualified, e.g. "vantrel.BoundingBox"
    const char* doc = nullptr;   // with the text signature when Python code may call the class
    int instance_size = 0;
    PyGetSetDef* properties = nullptr;
    PyMethodDef* methods = nullptr;  // __reduce__ among them when instances pickle
    // None: only the module creates instances, and calling the class raises TypeError.
    newfunc construct = nullptr;
    reprfunc repr = nullptr;
    reprfunc str = nullptr;
    destructor dealloc = nullptr;  // needed only when the instance owns something
    richcmpfunc compare = nullptr;
    // Bound to the class as static methods whose `self` is the class itself, so that they
    // build instances of exactly that class. (A METH_STATIC entry of a method table gets
    // no class.)
    std::span<PyMethodDef> static_methods = {};
};

// A new heap type of `module` from `parts`, immutable once its static methods are in
// place (where the interpreter supports it); nullptr with an exception set.
PyObject* create_class(PyObject* module, const ClassParts& parts);

}  // namespace vantrel::bindings
