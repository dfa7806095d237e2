#pragma once
// The layout shared by the geometry classes: the Python object header followed by
// one core geometry value, copied in at construction and never changed.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <optional>
#include <string>

#include "arguments.hpp"
#include "class_definition.hpp"
#include "conversions.hpp"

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

// contains(x, y, z=None) of a shape that may be bounded in z (`callable` names it in
// argument errors): without z only the footprint decides, whatever z bounds it has.
template <typename Shape>
PyObject* contains_with_optional_z(const Shape& shape, const char* callable, PyObject* const* args, Py_ssize_t nargs,
                                   PyObject* kwnames) {
    static constexpr std::array<const char*, 3> point_names = {"x", "y", "z"};
    std::array<PyObject*, 3> bound{};
    if (!bind_arguments({callable, point_names, 2}, args, nargs, kwnames, bound)) return nullptr;
    double x = 0.0;
    double y = 0.0;
    std::optional<double> z;
    if (!convert_double(bound[0], "x", x) || !convert_double(bound[1], "y", y) ||
        !convert_optional_double(bound[2], "z", z)) {
        return nullptr;
    }
    return PyBool_FromLong(z ? shape.contains_xyz(x, y, *z) : shape.contains_xy(x, y));
}

}  // namespace vantrel::bindings
