#pragma once
// The classes of the module: each source file builds its heap type and gives extract
// what it needs from instances.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "error.hpp"
#include "filter/attribute_filter.hpp"
#include "geometry/box.hpp"
#include "geometry/cylinder.hpp"
#include "geometry/frustum.hpp"
#include "geometry/polygon.hpp"
#include "pipeline/extraction_control.hpp"

namespace vantrel::bindings {

// Each returns a new reference to a fresh heap type, or nullptr with an exception set.
PyObject* create_extraction_stats_type(PyObject* module);
PyObject* create_bounding_box_type(PyObject* module);
PyObject* create_cylinder_type(PyObject* module);
PyObject* create_frustum_type(PyObject* module);
PyObject* create_polygon_type(PyObject* module);
PyObject* create_extraction_progress_type(PyObject* module);
PyObject* create_filter_type(PyObject* module);

// A new ExtractionStats object of `type` holding a copy of `stats`.
PyObject* wrap_extraction_stats(PyTypeObject* type, const core::ExtractionStats& stats);
// A new ExtractionProgress object of `type` holding a copy of `progress`.
PyObject* wrap_extraction_progress(PyTypeObject* type, const core::ExtractionProgress& progress);

// The private reconstructors that __reduce__ names: a new instance of `type` from the
// state tuple `args`, or nullptr with an exception set.
PyObject* stats_from_state(PyTypeObject* type, PyObject* args);
PyObject* frustum_from_state(PyTypeObject* type, PyObject* args);
PyObject* polygon_from_state(PyTypeObject* type, PyObject* args);
PyObject* filter_from_state(PyTypeObject* type, PyObject* args);

// The core value held by an instance of the matching type (checked by the caller).
const core::BoundingBox& bounding_box_value(PyObject* instance);
const core::VerticalCylinder& cylinder_value(PyObject* instance);
const core::Frustum& frustum_value(PyObject* instance);
const core::Polygon& polygon_value(PyObject* instance);
const core::AttributeFilter& filter_value(PyObject* instance);

}  // namespace vantrel::bindings
