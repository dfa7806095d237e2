#include "polygon_input.hpp"

#include <string>

#include "geometry/polygon_text.hpp"
#include "geometry_object.hpp"
#include "owned_ref.hpp"

namespace vantrel::bindings {

namespace {

bool type_error(const std::string& message) {
    PyErr_SetString(PyExc_TypeError, message.c_str());
    return false;
}

bool value_error(const std::string& message) {
    OwnedRef text(to_python_str(message));
    if (text) PyErr_SetObject(PyExc_ValueError, text.get());
    return false;
}

bool convert_point(PyObject* item, const char* argument, core::PlanePoint& point) {
    OwnedRef pair(PySequence_Fast(item, ""));
    if (!pair || PySequence_Fast_GET_SIZE(pair.get()) < 2) {
        PyErr_Clear();
        return type_error(std::string("argument '") + argument + "': each point must be an (x, y) pair");
    }
    PyObject** xy = PySequence_Fast_ITEMS(pair.get());
    point.x = PyFloat_AsDouble(xy[0]);
    if (point.x == -1.0 && PyErr_Occurred()) return false;
    point.y = PyFloat_AsDouble(xy[1]);
    return !(point.y == -1.0 && PyErr_Occurred());
}

// A mapping's item as a borrowed-then-owned reference; KeyError becomes TypeError.
OwnedRef item(PyObject* mapping, const char* key) {
    OwnedRef value(PyMapping_GetItemString(mapping, key));
    if (!value && PyErr_ExceptionMatches(PyExc_KeyError)) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "GeoJSON object has no '%s' member", key);
    }
    return value;
}

// GeoJSON rings: a list of closed rings, the first the exterior.
bool convert_polygon_coordinates(PyObject* coordinates, std::size_t polygon, core::PolygonPart& part) {
    OwnedRef rings(PySequence_Fast(coordinates, "GeoJSON Polygon coordinates must be a list of rings"));
    if (!rings) return false;
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(rings.get());
    if (count == 0) return value_error("GeoJSON polygon " + std::to_string(polygon) + " has no rings");
    for (Py_ssize_t r = 0; r < count; ++r) {
        std::vector<core::PlanePoint> ring;
        if (!convert_ring(PySequence_Fast_GET_ITEM(rings.get(), r), "coordinates", ring)) return false;
        if (auto closed = core::check_ring_closed(ring, polygon, static_cast<std::size_t>(r) + 1); !closed) {
            return value_error(closed.error());
        }
        if (r == 0) {
            part.exterior = std::move(ring);
        } else {
            part.holes.push_back(std::move(ring));
        }
    }
    return true;
}

bool convert_features(PyObject* mapping, std::vector<core::PolygonPart>& parts) {
    OwnedRef features(item(mapping, "features"));
    if (!features) return false;
    OwnedRef list(PySequence_Fast(features.get(), "GeoJSON 'features' must be a list"));
    if (!list) return false;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(list.get()); ++i) {
        if (!convert_geojson(PySequence_Fast_GET_ITEM(list.get(), i), parts)) return false;
    }
    return true;
}

bool convert_geometry(PyObject* mapping, const std::string& type, std::vector<core::PolygonPart>& parts) {
    OwnedRef coordinates(item(mapping, "coordinates"));
    if (!coordinates) return false;
    if (type == "Polygon") {
        core::PolygonPart part;
        if (!convert_polygon_coordinates(coordinates.get(), parts.size() + 1, part)) return false;
        parts.push_back(std::move(part));
        return true;
    }
    OwnedRef polygons(PySequence_Fast(coordinates.get(), "GeoJSON MultiPolygon coordinates must be a list"));
    if (!polygons) return false;
    for (Py_ssize_t p = 0; p < PySequence_Fast_GET_SIZE(polygons.get()); ++p) {
        core::PolygonPart part;
        if (!convert_polygon_coordinates(PySequence_Fast_GET_ITEM(polygons.get(), p), parts.size() + 1, part)) {
            return false;
        }
        parts.push_back(std::move(part));
    }
    return true;
}

}  // namespace

bool convert_ring(PyObject* value, const char* argument, std::vector<core::PlanePoint>& ring) {
    OwnedRef points(PySequence_Fast(value, ""));
    if (!points) {
        PyErr_Clear();
        return type_error(std::string("argument '") + argument + "': expected a sequence of (x, y) pairs, got " +
                          Py_TYPE(value)->tp_name);
    }
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(points.get());
    ring.resize(static_cast<std::size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (!convert_point(PySequence_Fast_GET_ITEM(points.get(), i), argument, ring[static_cast<std::size_t>(i)])) {
            return false;
        }
    }
    return true;
}

bool convert_geojson(PyObject* mapping, std::vector<core::PolygonPart>& parts) {
    if (!PyMapping_Check(mapping) || PySequence_Check(mapping)) {
        return type_error(std::string("expected a GeoJSON mapping, got ") + Py_TYPE(mapping)->tp_name);
    }
    OwnedRef type_object(item(mapping, "type"));
    if (!type_object) return false;
    if (!PyUnicode_Check(type_object.get())) return type_error("GeoJSON 'type' must be a str");
    const char* type_text = PyUnicode_AsUTF8(type_object.get());
    if (type_text == nullptr) return false;
    const std::string type = type_text;
    if (type == "Feature") {
        OwnedRef geometry(item(mapping, "geometry"));
        if (!geometry) return false;
        if (geometry.get() == Py_None) return value_error("a GeoJSON Feature without a geometry is not a polygon");
        return convert_geojson(geometry.get(), parts);
    }
    if (type == "FeatureCollection") return convert_features(mapping, parts);
    if (type == "Polygon" || type == "MultiPolygon") return convert_geometry(mapping, type, parts);
    return value_error("unknown geometry type '" + type + "' (expected Polygon or MultiPolygon)");
}

}  // namespace vantrel::bindings
