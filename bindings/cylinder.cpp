// Cylinder: a validated vertical cylinder of infinite height.
#include <array>

#include "arguments.hpp"
#include "classes.hpp"
#include "conversions.hpp"
#include "geometry_object.hpp"
#include "number_format.hpp"
#include "reduce.hpp"

namespace vantrel::bindings {

namespace {

using Value = core::VerticalCylinder;
using PyCylinder = GeometryObject<Value>;

// The signatures differ only in their last name. build() reads that name from signature.names[2],
// so a conversion error names the parameter as this caller spells it.
constexpr std::array<const char*, 3> radius_names = {"center_x", "center_y", "radius"};
constexpr std::array<const char*, 3> diameter_names = {"center_x", "center_y", "diameter"};
constexpr std::array<const char*, 3> point_names = {"x", "y", "z"};

// Both constructors share this shape; only the size parameter and its meaning differ.
PyObject* build(PyTypeObject* type, const Signature& signature, std::span<PyObject*> bound, double size_to_radius,
                const char* refusal) {
    // The size is converted as a plain double. size_to_radius is 1.0 for a radius and 0.5 for a
    // diameter, so from_diameter(0, 0, 10) stores radius 5.0.
    Value cylinder;
    double size = 0.0;
    if (!convert_double(bound[0], "center_x", cylinder.center_x) ||
        !convert_double(bound[1], "center_y", cylinder.center_y) ||
        !convert_double(bound[2], signature.names[2], size)) {
        return nullptr;
    }
    // A NaN size passes: it is refused only on a true comparison.
    if (size <= 0) {
        // Zero is refused as well as negatives; the text names the kind of size the caller took.
        PyErr_SetString(PyExc_ValueError, refusal);
        return nullptr;
    }
    // The scaling comes after the check, so the stored radius keeps the sign that was checked.
    cylinder.radius = size * size_to_radius;
    return new_geometry(type, cylinder);
}

PyObject* cylinder_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    // A named local, so that build() can read the size parameter's name from it.
    Signature signature{"Cylinder.__new__", radius_names, 3};
    std::array<PyObject*, 3> bound{};
    if (!bind_arguments(signature, args, kwargs, bound)) return nullptr;
    return build(type, signature, bound, 1.0, "radius must be positive");
}

// A static method: `cls` is the class it was bound to.
PyObject* cylinder_from_diameter(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Signature signature{"Cylinder.from_diameter", diameter_names, 3};
    std::array<PyObject*, 3> bound{};
    if (!bind_arguments(signature, args, nargs, kwnames, bound)) return nullptr;
    // cls is the type that add_static_method passed as self.
    return build(reinterpret_cast<PyTypeObject*>(cls), signature, bound, 0.5, "diameter must be positive");
}

PyObject* cylinder_contains(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::array<PyObject*, 3> bound{};
    // Only x and y are required. An omitted z leaves bound[2] null, and z stays 0.0.
    if (!bind_arguments({"Cylinder.contains", point_names, 2}, args, nargs, kwnames, bound)) return nullptr;
    const Value& cylinder = geometry_value<Value>(self);
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    // z must still be a number even though the cylinder ignores it.
    if (!convert_double(bound[0], "x", x) || !convert_double(bound[1], "y", y) ||
        (bound[2] != nullptr && !convert_double(bound[2], "z", z))) {
        return nullptr;
    }
    return PyBool_FromLong(cylinder.contains_xyz(x, y, z));
}

// The constructor's arguments; the radius is kept as given, so it comes back exactly.
PyObject* cylinder_reduce(PyObject* self, PyObject*) {
    const Value& cylinder = geometry_value<Value>(self);
    // The radius goes back as the third argument, which __new__ reads as a radius. For example,
    // from_diameter(0, 0, 3) stores 1.5, and unpickling calls Cylinder(0.0, 0.0, 1.5) without
    // halving it again.
    return Py_BuildValue("O(ddd)", reinterpret_cast<PyObject*>(Py_TYPE(self)), cylinder.center_x, cylinder.center_y,
                         cylinder.radius);
}

PyObject* cylinder_repr(PyObject* self) {
    const Value& cylinder = geometry_value<Value>(self);
    // The keyword names match __new__'s parameters.
    return to_python_str("Cylinder(center_x=" + core::format_number(cylinder.center_x) +
                         ", center_y=" + core::format_number(cylinder.center_y) +
                         ", radius=" + core::format_number(cylinder.radius) + ")");
}

template <double Value::*field>
PyObject* get_field(PyObject* self, void*) {
    return PyFloat_FromDouble(geometry_value<Value>(self).*field);
}

// Derived on each read: a radius of 1.5 reads as a diameter of 3.0.
PyObject* get_diameter(PyObject* self, void*) {
    const Value& cylinder = geometry_value<Value>(self);
    return PyFloat_FromDouble(cylinder.radius + cylinder.radius);
}

// Getters only, so all four properties are read-only.
PyGetSetDef properties[] = {
    {"center_x", get_field<&Value::center_x>, nullptr, nullptr, nullptr},
    {"center_y", get_field<&Value::center_y>, nullptr, nullptr, nullptr},
    {"radius", get_field<&Value::radius>, nullptr, nullptr, nullptr},
    {"diameter", get_diameter, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Bound to the class after it is created (see ClassParts::static_methods).
PyMethodDef static_methods[] = {
    {"from_diameter", as_method(cylinder_from_diameter), METH_FASTCALL | METH_KEYWORDS,
     "from_diameter(center_x, center_y, diameter)\n--\n\n"
     "Create a new vertical cylinder from center coordinates and diameter.\n"
     "\n"
     "Args:\n"
     "    center_x: X coordinate of the cylinder center\n"
     "    center_y: Y coordinate of the cylinder center\n"
     "    diameter: Diameter of the cylinder\n"
     "\n"
     "Returns:\n"
     "    Cylinder: A new vertical cylinder geometry"},
};

// The docstring's z=0.0 matches the default z that cylinder_contains uses when z is omitted.
PyMethodDef methods[] = {
    {"contains", as_method(cylinder_contains), METH_FASTCALL | METH_KEYWORDS,
     "contains($self, x, y, z=0.0)\n--\n\n"
     "Check if a point is inside the cylinder.\n"
     "\n"
     "Args:\n"
     "    x: X coordinate\n"
     "    y: Y coordinate\n"
     "    z: Z coordinate (ignored for vertical cylinders)\n"
     "\n"
     "Returns:\n"
     "    bool: True if the point is inside the cylinder"},
    {"__reduce__", as_method(cylinder_reduce), METH_NOARGS, reduce_doc},
    {nullptr, nullptr, 0, nullptr},
};

// __new__ takes a radius; from_diameter is added as a static method after the type exists.
const ClassParts parts = {
    .name = "vantrel.Cylinder",
    .doc = "Cylinder(center_x, center_y, radius)\n--\n\n"
           "Python wrapper for a vertical cylinder geometry.",
    .instance_size = sizeof(PyCylinder),
    .properties = properties,
    .methods = methods,
    .construct = cylinder_new,
    .repr = cylinder_repr,
    .static_methods = static_methods,
};

}  // namespace

// A new reference to the type, or nullptr with an exception set.
PyObject* create_cylinder_type(PyObject* module) { return create_class(module, parts); }

// The caller must already have checked that instance is a Cylinder.
const core::VerticalCylinder& cylinder_value(PyObject* instance) { return geometry_value<Value>(instance); }

}  // namespace vantrel::bindings
