// Frustum: what can be seen from an origin, validated here before the core builds it.
#include <array>

#include "arguments.hpp"
#include "classes.hpp"
#include "conversions.hpp"
#include "geometry_object.hpp"
#include "number_format.hpp"
#include "owned_ref.hpp"
#include "reduce.hpp"

namespace vantrel::bindings {

namespace {

using Value = core::Frustum;
using PyFrustum = GeometryObject<Value>;

// The constructor's nine parameter names in positional order; values[i] follows this order, so
// values[7] and values[8] are the two distances.
constexpr std::array<const char*, 9> frustum_names = {"origin_x", "origin_y", "origin_z", "phi1",        "theta1",
                                                      "phi2",     "theta2",   "min_distance", "max_distance"};
constexpr std::array<const char*, 3> point_names = {"x", "y", "z"};

PyObject* frustum_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    std::array<PyObject*, 9> bound{};
    // All nine arguments are required, by position or keyword, and construction stops with null at
    // the first value convert_double refuses.
    if (!bind_arguments({"Frustum.__new__", frustum_names, 9}, args, kwargs, bound)) return nullptr;
    std::array<double, 9> values{};
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!convert_double(bound[i], frustum_names[i], values[i])) return nullptr;
    }
    const double min_distance = values[7];
    const double max_distance = values[8];
    // NaN distances pass these two and are refused by the core with its own message.
    if (min_distance < 0) {
        PyErr_SetString(PyExc_ValueError, "min_distance must be non-negative");
        return nullptr;
    }
    // The minimum is checked first, so a negative minimum is reported even when the maximum is
    // larger. Equal distances pass: min 5 and max 5 is accepted, while min 5 and max 4 is refused
    // here.
    if (max_distance < min_distance) {
        PyErr_SetString(PyExc_ValueError, "max_distance must be >= min_distance");
        return nullptr;
    }
    // The core may still refuse the values, NaN distances for example, and its error text becomes
    // the ValueError message.
    auto frustum = Value::create(values[0], values[1], values[2], values[3], values[4], values[5], values[6],
                                 min_distance, max_distance);
    if (!frustum) {
        // If the text cannot be made into a str, the Python error from that failure is left set
        // instead of the ValueError.
        OwnedRef message(to_python_str(frustum.error()));
        if (message) PyErr_SetObject(PyExc_ValueError, message.get());
        return nullptr;
    }
    // The type may be a subclass, and the validated value is copied into the newly allocated
    // object.
    return new_geometry(type, *frustum);
}

// All three coordinates are required here, unlike shapes that are bounded only optionally in z.
// The test itself is the core's contains_xyz.
PyObject* frustum_contains(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::array<PyObject*, 3> bound{};
    if (!bind_arguments({"Frustum.contains", point_names, 3}, args, nargs, kwnames, bound)) return nullptr;
    const Value& frustum = geometry_value<Value>(self);
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    if (!convert_double(bound[0], "x", x) || !convert_double(bound[1], "y", y) ||
        !convert_double(bound[2], "z", z)) {
        return nullptr;
    }
    return PyBool_FromLong(frustum.contains_xyz(x, y, z));
}

// The frustum keeps its angles only in their normalised radian form, which the
// constructor cannot always reach again bit for bit from degrees; so it is rebuilt
// from its fields by the module's private reconstructor.
PyObject* frustum_reduce(PyObject* self, PyObject*) {
    const Value& f = geometry_value<Value>(self);
    // The state holds the stored fields, not the constructor's arguments. Both phi bounds come
    // before both theta bounds, and a tenth item carries phi_wraps as a bool, in the order that
    // frustum_from_state parses.
    return reduce_through(frustum_reconstructor,
                          Py_BuildValue("(dddddddddO)", f.origin_x, f.origin_y, f.origin_z, f.phi_start, f.phi_end,
                                        f.theta_min, f.theta_max, f.min_distance, f.max_distance,
                                        f.phi_wraps ? Py_True : Py_False));
}

// Only the origin and the distances are shown, because the angles exist only in normalised
// radians.
PyObject* frustum_repr(PyObject* self) {
    const Value& frustum = geometry_value<Value>(self);
    return to_python_str("Frustum(origin=(" + core::format_number(frustum.origin_x) + ", " +
                         core::format_number(frustum.origin_y) + ", " + core::format_number(frustum.origin_z) +
                         "), min_distance=" + core::format_number(frustum.min_distance) +
                         ", max_distance=" + core::format_number(frustum.max_distance) + ")");
}

// Each property gets its own getter, selected by a pointer to a double member, and it reads that
// field from the stored value.
template <double Value::*field>
PyObject* get_field(PyObject* self, void*) {
    return PyFloat_FromDouble(geometry_value<Value>(self).*field);
}

// The angles are kept only in their normalised radian form, so none is exposed.
PyGetSetDef properties[] = {
    {"origin_x", get_field<&Value::origin_x>, nullptr, nullptr, nullptr},
    {"origin_y", get_field<&Value::origin_y>, nullptr, nullptr, nullptr},
    {"origin_z", get_field<&Value::origin_z>, nullptr, nullptr, nullptr},
    {"min_distance", get_field<&Value::min_distance>, nullptr, nullptr, nullptr},
    {"max_distance", get_field<&Value::max_distance>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// __reduce__ makes pickle rebuild the object through the private reconstructor rather than through
// the constructor.
PyMethodDef methods[] = {
    {"contains", as_method(frustum_contains), METH_FASTCALL | METH_KEYWORDS,
     "contains($self, x, y, z)\n--\n\n"
     "Check if a 3D point is inside the frustum.\n"
     "\n"
     "Args:\n"
     "    x: X coordinate\n"
     "    y: Y coordinate\n"
     "    z: Z coordinate\n"
     "\n"
     "Returns:\n"
     "    bool: True if the point is inside the frustum"},
    {"__reduce__", as_method(frustum_reduce), METH_NOARGS, reduce_doc},
    {nullptr, nullptr, 0, nullptr},
};

// The first docstring line, ended by "--", is the signature that Python reports for the
// constructor. construct and repr are the functions above.
const ClassParts parts = {
    .name = "vantrel.Frustum",
    .doc = "Frustum(origin_x, origin_y, origin_z, phi1, theta1, phi2, theta2, min_distance, max_distance)"
           "\n--\n\n"
           "Python wrapper for a frustum (truncated pyramid) geometry.\n"
           "\n"
           "A frustum is defined by an origin point, angular bounds (two corner angles),\n"
           "and distance bounds (near and far planes).\n"
           "\n"
           "Uses geographic coordinates:\n"
           "- phi (azimuth): measured clockwise from north (0-360 degrees)\n"
           "- theta (elevation): measured above/below horizontal (-90 to +90 degrees)",
    .instance_size = sizeof(PyFrustum),
    .properties = properties,
    .methods = methods,
    .construct = frustum_new,
    .repr = frustum_repr,
};

}  // namespace

PyObject* create_frustum_type(PyObject* module) { return create_class(module, parts); }

// The instance must be a Frustum or a subclass of it, because the value is reached by a cast with
// no type check.
const core::Frustum& frustum_value(PyObject* instance) { return geometry_value<Value>(instance); }

// This is the pickle reconstructor. It parses the ten items that frustum_reduce writes, reading
// the last one as a truth value through "p". It fills the fields directly, so the angles are not
// normalised again.
PyObject* frustum_from_state(PyTypeObject* type, PyObject* args) {
    Value frustum;
    int wraps = 0;
    if (!PyArg_ParseTuple(args, "dddddddddp:_frustum_from_state", &frustum.origin_x, &frustum.origin_y,
                          &frustum.origin_z, &frustum.phi_start, &frustum.phi_end, &frustum.theta_min,
                          &frustum.theta_max, &frustum.min_distance, &frustum.max_distance, &wraps)) {
        return nullptr;
    }
    // The distances are the only fields the constructor refuses; no state it made breaks them.
    if (!(frustum.min_distance >= 0.0) || !(frustum.max_distance >= frustum.min_distance)) {
        // The comparisons are negated so that NaN distances, which fail every comparison, land
        // here as well. For example, min 2 with max 1 is refused, and so is a NaN minimum.
        PyErr_SetString(PyExc_ValueError, "invalid Frustum state: distances out of order");
        return nullptr;
    }
    // "p" writes an int, so it is turned into the bool field only after parsing.
    frustum.phi_wraps = wraps != 0;
    return new_geometry(type, frustum);
}

}  // namespace vantrel::bindings
