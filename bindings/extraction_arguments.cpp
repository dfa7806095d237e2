#include "extraction_arguments.hpp"
#include "extraction_run.hpp"

#include <string>

#include "classes.hpp"
#include "owned_ref.hpp"

namespace vantrel::bindings {

bool copy_geometry(const ModuleState& state, PyObject* geometry, core::AnyGeometry& out) {
    // The test looks at the object's real type, not at a `__class__` it may claim,
    // because the object's memory is then read as that type.
    if (PyObject_TypeCheck(geometry, state.bounding_box)) {
        out = bounding_box_value(geometry);
    } else if (PyObject_TypeCheck(geometry, state.cylinder)) {
        out = cylinder_value(geometry);
    } else if (PyObject_TypeCheck(geometry, state.frustum)) {
        out = frustum_value(geometry);
    } else if (PyObject_TypeCheck(geometry, state.polygon)) {
        out = polygon_value(geometry);
    } else {
        PyErr_SetString(PyExc_ValueError, "geometry must be BoundingBox, Cylinder, or Frustum");
        return false;
    }
    return true;
}

bool copy_filter(const ModuleState& state, PyObject* filter, core::AttributeFilter& out) {
    if (filter == nullptr || filter == Py_None) return true;
    if (!PyObject_TypeCheck(filter, state.filter)) {
        PyErr_Format(PyExc_TypeError, "filter must be a vantrel.Filter or None, got %s", Py_TYPE(filter)->tp_name);
        return false;
    }
    out = filter_value(filter);
    return true;
}

PyObject* extraction_failure(const core::Error& error) {
    std::string message = "Extraction failed: " + error.to_string();
    // Texts carry paths and system messages; an undecodable byte must not hide the failure.
    OwnedRef text(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
    if (!text) return nullptr;
    return PyObject_CallOneArg(PyExc_ValueError, text.get());
}

void raise_extraction_failure(const core::Error& error) {
    OwnedRef failure(extraction_failure(error));
    if (failure) PyErr_SetObject(PyExc_ValueError, failure.get());
}

}  // namespace vantrel::bindings
