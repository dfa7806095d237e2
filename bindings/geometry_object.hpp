#pragma once
// The layout shared by the geometry classes: the Python object header followed by
// one core geometry value, copied in at construction and never changed.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <span>
#include <string>

namespace vantrel::bindings {

template <typename Value>
struct GeometryObject {
    PyObject_HEAD
    Value value;
};

template <typename Value>
const Value& geometry_value(PyObject* instance) {
    return reinterpret_cast<GeometryObject<Value>*>(instance)->value;
}

// A new instance of `type` (the class itself, or on interpreters that allow it, a subclass).
template <typename Value>
PyObject* new_geometry(PyTypeObject* type, const Value& value) {
    PyObject* object = type->tp_alloc(type, 0);
    if (object == nullptr) return nullptr;
    reinterpret_cast<GeometryObject<Value>*>(object)->value = value;
    return object;
}

inline PyObject* to_python_str(const std::string& text) {
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// Method tables store every calling convention under one pointer type.
template <typename Function>
PyCFunction as_method(Function function) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

template <typename Function>
void* as_slot(Function function) {
    return reinterpret_cast<void*>(function);
}

// Flags of the geometry classes at creation; seal_type makes them immutable once
// their static methods are in place.
constexpr unsigned int geometry_type_flags = Py_TPFLAGS_DEFAULT;

// Adds `definition` to `type` as a static method whose `self` is the class itself, so
// that it builds instances of exactly that class. (A METH_STATIC entry of a method
// table gets no class.) Returns false with an exception set.
bool add_static_method(PyObject* type, PyMethodDef& definition);

// Forbids setting attributes on `type`, where the interpreter supports it.
void seal_type(PyObject* type);

// A new heap type from `spec`, with `statics` added as static methods, then sealed.
PyObject* create_geometry_type(PyObject* module, PyType_Spec& spec, std::span<PyMethodDef> statics);

}  // namespace vantrel::bindings
