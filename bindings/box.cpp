// BoundingBox: a validated axis-aligned box, 2D or bounded in z on either side.
#include <array>
#include <optional>

#include "arguments.hpp"
#include "classes.hpp"
#include "conversions.hpp"
#include "geometry_object.hpp"
#include "number_format.hpp"
#include "owned_ref.hpp"
#include "reduce.hpp"

namespace vantrel::bindings {

namespace {

using Value = core::BoundingBox;
using PyBoundingBox = GeometryObject<Value>;

// The constructor's parameter order; the indices into bound below follow it, and new_2d uses only
// the first four names.
constexpr std::array<const char*, 6> box_names = {"min_x", "max_x", "min_y", "max_y", "min_z", "max_z"};

// Converts the four planar bounds in parameter order.
bool convert_planar(const std::array<PyObject*, 6>& bound, Value& box) {
    // The && chain stops at the first failed conversion, leaving that error set and the later
    // fields unconverted.
    return convert_double(bound[0], "min_x", box.min_x) && convert_double(bound[1], "max_x", box.max_x) &&
           convert_double(bound[2], "min_y", box.min_y) && convert_double(bound[3], "max_y", box.max_y);
}

PyObject* create_validated(PyTypeObject* type, const Value& box) {
    // A non-null refusal becomes the ValueError text; a null one lets the box through to
    // new_geometry.
    if (const char* refusal = Value::refusal(box)) {
        PyErr_SetString(PyExc_ValueError, refusal);
        return nullptr;
    }
    return new_geometry(type, box);
}

PyObject* box_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    std::array<PyObject*, 6> bound{};
    // Four of the six names are required. An omitted min_z or max_z leaves a null slot, which
    // convert_optional_double reads as no value.
    if (!bind_arguments({"BoundingBox.__new__", box_names, 4}, args, kwargs, bound)) return nullptr;
    Value box;
    if (!convert_planar(bound, box) || !convert_optional_double(bound[4], "min_z", box.min_z) ||
        !convert_optional_double(bound[5], "max_z", box.max_z)) {
        return nullptr;
    }
    return create_validated(type, box);
}

// A static method: `cls` is the class it was bound to.
PyObject* box_new_2d(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::array<PyObject*, 6> bound{};
    // Both the names and the span are cut to four, so min_z and max_z are unknown keywords here
    // and bound[4] and bound[5] stay null.
    if (!bind_arguments({"BoundingBox.new_2d", std::span(box_names).first(4), 4}, args, nargs, kwnames,
                        std::span(bound).first(4))) {
        return nullptr;
    }
    Value box;
    if (!convert_planar(bound, box)) return nullptr;
    // cls is the type that add_static_method passed as self when it created this function.
    return create_validated(reinterpret_cast<PyTypeObject*>(cls), box);
}

PyObject* box_new_3d(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::array<PyObject*, 6> bound{};
    // All six names are required here.
    if (!bind_arguments({"BoundingBox.new_3d", box_names, 6}, args, nargs, kwnames, bound)) return nullptr;
    Value box;
    // Plain doubles are used so that None for a z bound is a TypeError rather than an empty
    // optional.
    double min_z = 0.0;
    double max_z = 0.0;
    if (!convert_planar(bound, box) || !convert_double(bound[4], "min_z", min_z) ||
        !convert_double(bound[5], "max_z", max_z)) {
        return nullptr;
    }
    box.min_z = min_z;
    box.max_z = max_z;
    return create_validated(reinterpret_cast<PyTypeObject*>(cls), box);
}

PyObject* box_contains(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return contains_with_optional_z(geometry_value<Value>(self), "BoundingBox.contains", args, nargs, kwnames);
}

PyObject* optional_float(const std::optional<double>& value) {
    // None stands for an absent z bound, both in the properties and in the pickled state.
    if (!value) Py_RETURN_NONE;
    return PyFloat_FromDouble(*value);
}

// The constructor's arguments: every box, one-sided in z included, is built again as it is.
PyObject* box_reduce(PyObject* self, PyObject*) {
    const Value& box = geometry_value<Value>(self);
    OwnedRef min_z(optional_float(box.min_z));
    OwnedRef max_z(optional_float(box.max_z));
    // If one conversion fails, the OwnedRef of the other releases it on return.
    if (!min_z || !max_z) return nullptr;
    // "O" takes a reference of its own to the type and to each z value, so the OwnedRefs still
    // release theirs.
    return Py_BuildValue("O(ddddOO)", reinterpret_cast<PyObject*>(Py_TYPE(self)), box.min_x, box.max_x, box.min_y,
                         box.max_y, min_z.get(), max_z.get());
}

PyObject* box_repr(PyObject* self) {
    const Value& box = geometry_value<Value>(self);
    std::string text = "BoundingBox(min_x=" + core::format_number(box.min_x) +
                       ", max_x=" + core::format_number(box.max_x) + ", min_y=" + core::format_number(box.min_y) +
                       ", max_y=" + core::format_number(box.max_y);
    // A box bounded in z on one side only prints as its footprint.
    if (box.min_z && box.max_z) {
        text += ", min_z=" + core::format_number(*box.min_z) + ", max_z=" + core::format_number(*box.max_z);
    }
    text += ")";
    return to_python_str(text);
}

// One getter per field, instantiated with a pointer to member, so each property reads its double
// straight from the held value.
template <double Value::*field>
PyObject* get_bound(PyObject* self, void*) {
    return PyFloat_FromDouble(geometry_value<Value>(self).*field);
}

template <std::optional<double> Value::*field>
PyObject* get_optional_bound(PyObject* self, void*) {
    return optional_float(geometry_value<Value>(self).*field);
}

// Every entry has a null setter, so all six bounds are read-only; the last entry ends the table.
PyGetSetDef properties[] = {
    {"min_x", get_bound<&Value::min_x>, nullptr, nullptr, nullptr},
    {"max_x", get_bound<&Value::max_x>, nullptr, nullptr, nullptr},
    {"min_y", get_bound<&Value::min_y>, nullptr, nullptr, nullptr},
    {"max_y", get_bound<&Value::max_y>, nullptr, nullptr, nullptr},
    {"min_z", get_optional_bound<&Value::min_z>, nullptr, nullptr, nullptr},
    {"max_z", get_optional_bound<&Value::max_z>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Bound to the class after it is created (see ClassParts::static_methods).
PyMethodDef static_methods[] = {
    {"new_2d", as_method(box_new_2d), METH_FASTCALL | METH_KEYWORDS,
     "new_2d(min_x, max_x, min_y, max_y)\n--\n\n"
     "Create a new 2D bounding box (convenience method).\n"
     "\n"
     "Args:\n"
     "    min_x: Minimum X coordinate\n"
     "    max_x: Maximum X coordinate\n"
     "    min_y: Minimum Y coordinate\n"
     "    max_y: Maximum Y coordinate\n"
     "\n"
     "Returns:\n"
     "    BoundingBox: A new 2D bounding box geometry"},
    {"new_3d", as_method(box_new_3d), METH_FASTCALL | METH_KEYWORDS,
     "new_3d(min_x, max_x, min_y, max_y, min_z, max_z)\n--\n\n"
     "Create a new 3D bounding box (convenience method).\n"
     "\n"
     "Args:\n"
     "    min_x: Minimum X coordinate\n"
     "    max_x: Maximum X coordinate\n"
     "    min_y: Minimum Y coordinate\n"
     "    max_y: Maximum Y coordinate\n"
     "    min_z: Minimum Z coordinate\n"
     "    max_z: Maximum Z coordinate\n"
     "\n"
     "Returns:\n"
     "    BoundingBox: A new 3D bounding box geometry"},
};

// Text up to "--" is the text signature that inspect reads, and $self marks the bound instance.
PyMethodDef methods[] = {
    {"contains", as_method(box_contains), METH_FASTCALL | METH_KEYWORDS,
     "contains($self, x, y, z=None)\n--\n\n"
     "Check if a point is inside the bounding box.\n"
     "\n"
     "Args:\n"
     "    x: X coordinate\n"
     "    y: Y coordinate\n"
     "    z: Optional Z coordinate (only checked for 3D boxes)\n"
     "\n"
     "Returns:\n"
     "    bool: True if the point is inside the bounding box"},
    {"__reduce__", as_method(box_reduce), METH_NOARGS, reduce_doc},
    {nullptr, nullptr, 0, nullptr},
};

// With no dealloc or compare given, create_class adds neither slot, so the type uses the inherited
// ones.
const ClassParts parts = {
    .name = "vantrel.BoundingBox",
    .doc = "BoundingBox(min_x, max_x, min_y, max_y, min_z=None, max_z=None)\n--\n\n"
           "Python wrapper for a 2D/3D bounding box geometry.",
    .instance_size = sizeof(PyBoundingBox),
    .properties = properties,
    .methods = methods,
    .construct = box_new,
    .repr = box_repr,
    .static_methods = static_methods,
};

}  // namespace

// A new reference to the type, or nullptr with an exception set.
PyObject* create_bounding_box_type(PyObject* module) { return create_class(module, parts); }

// The caller must already have checked that instance is a BoundingBox.
const core::BoundingBox& bounding_box_value(PyObject* instance) { return geometry_value<Value>(instance); }

}  // namespace vantrel::bindings
