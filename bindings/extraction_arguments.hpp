#pragma once
// The arguments extract and extract_each share: a geometry and a filter copied out of
// their Python objects, and the ValueError an extraction's failure becomes.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "error.hpp"
#include "filter/attribute_filter.hpp"
#include "geometry/any_geometry.hpp"
#include "module_state.hpp"

namespace vantrel::bindings {

// Copies the core value out of the first class `geometry` is an instance of, in the
// order BoundingBox, Cylinder, Frustum, Polygon; false with ValueError set otherwise.
bool copy_geometry(const ModuleState& state, PyObject* geometry, core::AnyGeometry& out);

// None (or nullptr: left out) is no filter; false with TypeError set for anything but
// a vantrel.Filter.
bool copy_filter(const ModuleState& state, PyObject* filter, core::AttributeFilter& out);

// A new ValueError instance, "Extraction failed: " and the failure's text; nullptr
// with an error set when even that cannot be made.
PyObject* extraction_failure(const core::Error& error);

}  // namespace vantrel::bindings
