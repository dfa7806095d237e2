#pragma once
// Polygon parts read from Python objects: rings as sequences of (x, y) pairs, and
// GeoJSON-like mappings (what `__geo_interface__` returns).
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <vector>

#include "geometry/polygon.hpp"

namespace vantrel::bindings {

// A sequence of (x, y) pairs (further ordinates ignored) into `ring`. False with
// TypeError naming `argument` when it is not one.
bool convert_ring(PyObject* value, const char* argument, std::vector<core::PlanePoint>& ring);

// A GeoJSON geometry, Feature or FeatureCollection whose geometries are Polygons or
// MultiPolygons, as a mapping; all their parts into `parts`. False with ValueError
// (unknown type, unclosed ring) or TypeError (not a mapping, wrong nesting).
bool convert_geojson(PyObject* mapping, std::vector<core::PolygonPart>& parts);

}  // namespace vantrel::bindings
