// Polygon: one or more parts, each an exterior ring with holes, validated and prepared
// by the core. The instance owns its core value (shared, immutable) through a pointer.
#include <array>
#include <new>
#include <optional>
#include <string>

#include "arguments.hpp"
#include "classes.hpp"
#include "conversions.hpp"
#include "geometry/polygon_text.hpp"
#include "geometry_object.hpp"
#include "number_format.hpp"
#include "owned_ref.hpp"
#include "polygon_input.hpp"
#include "reduce.hpp"

namespace vantrel::bindings {

namespace {

struct PyPolygon {
    PyObject_HEAD
    core::Polygon* value;  // owned; null only while the instance is being built
};

const core::Polygon& value_of(PyObject* self) { return *reinterpret_cast<PyPolygon*>(self)->value; }

constexpr std::array<const char*, 4> new_names = {"exterior", "holes", "min_z", "max_z"};
constexpr std::array<const char*, 3> wkt_names = {"wkt", "min_z", "max_z"};
constexpr std::array<const char*, 3> wkb_names = {"wkb", "min_z", "max_z"};
constexpr std::array<const char*, 3> geojson_names = {"geojson", "min_z", "max_z"};
constexpr std::array<const char*, 3> shape_names = {"shape", "min_z", "max_z"};
constexpr std::array<const char*, 4> rect_names = {"min_x", "min_y", "max_x", "max_y"};

bool raise_value_error(const std::string& message) {
    OwnedRef text(to_python_str(message));
    if (text) PyErr_SetObject(PyExc_ValueError, text.get());
    return false;
}

// Validates and prepares the parts; a new instance of `type`, or nullptr with ValueError.
PyObject* create(PyTypeObject* type, std::vector<core::PolygonPart> parts, std::optional<double> min_z,
                 std::optional<double> max_z) {
    auto polygon = core::Polygon::create(std::move(parts), min_z, max_z);
    if (!polygon) {
        raise_value_error(polygon.error());
        return nullptr;
    }
    OwnedRef object(type->tp_alloc(type, 0));
    if (!object) return nullptr;
    try {
        reinterpret_cast<PyPolygon*>(object.get())->value = new core::Polygon(std::move(*polygon));
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
    return object.release();
}

bool convert_z(std::span<PyObject*> bound, std::optional<double>& min_z, std::optional<double>& max_z) {
    return convert_optional_double(bound[0], "min_z", min_z) && convert_optional_double(bound[1], "max_z", max_z);
}

// Runs `body` (which may allocate) with C++ failures turned into Python ones.
template <typename Body>
PyObject* guarded(Body body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
}

PyObject* polygon_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    std::array<PyObject*, 4> bound{};
    if (!bind_arguments({"Polygon.__new__", new_names, 1}, args, kwargs, bound)) return nullptr;
    return guarded([&]() -> PyObject* {
        core::PolygonPart part;
        if (!convert_ring(bound[0], "exterior", part.exterior)) return nullptr;
        if (bound[1] != nullptr && bound[1] != Py_None) {
            OwnedRef holes(PySequence_Fast(bound[1], ""));
            if (!holes) {
                PyErr_Clear();
                PyErr_Format(PyExc_TypeError, "argument 'holes': expected a sequence of rings, got %s",
                             Py_TYPE(bound[1])->tp_name);
                return nullptr;
            }
            for (Py_ssize_t h = 0; h < PySequence_Fast_GET_SIZE(holes.get()); ++h) {
                part.holes.emplace_back();
                if (!convert_ring(PySequence_Fast_GET_ITEM(holes.get(), h), "holes", part.holes.back())) return nullptr;
            }
        }
        std::optional<double> min_z;
        std::optional<double> max_z;
        if (!convert_z(std::span(bound).subspan(2), min_z, max_z)) return nullptr;
        std::vector<core::PolygonPart> parts;
        parts.push_back(std::move(part));
        return create(type, std::move(parts), min_z, max_z);
    });
}

void polygon_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    delete reinterpret_cast<PyPolygon*>(self)->value;
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject* polygon_from_wkt(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::array<PyObject*, 3> bound{};
    if (!bind_arguments({"Polygon.from_wkt", wkt_names, 1}, args, nargs, kwnames, bound)) return nullptr;
    return guarded([&]() -> PyObject* {
        std::string text;
        std::optional<double> min_z;
        std::optional<double> max_z;
        if (!convert_str(bound[0], "wkt", text) || !convert_z(std::span(bound).subspan(1), min_z, max_z)) {
            return nullptr;
        }
        auto parts = core::parse_polygon_wkt(text);
        if (!parts) {
            raise_value_error(parts.error());
            return nullptr;
        }
        return create(reinterpret_cast<PyTypeObject*>(cls), std::move(*parts), min_z, max_z);
    });
}

PyObject* polygon_from_wkb(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::array<PyObject*, 3> bound{};
    if (!bind_arguments({"Polygon.from_wkb", wkb_names, 1}, args, nargs, kwnames, bound)) return nullptr;
    return guarded([&]() -> PyObject* {
        std::optional<double> min_z;
        std::optional<double> max_z;
        if (!convert_z(std::span(bound).subspan(1), min_z, max_z)) return nullptr;
        Py_buffer view;
        if (PyObject_GetBuffer(bound[0], &view, PyBUF_SIMPLE) < 0) return nullptr;
        auto parts = core::parse_polygon_wkb(
            std::span(static_cast<const std::uint8_t*>(view.buf), static_cast<std::size_t>(view.len)));
        PyBuffer_Release(&view);
        if (!parts) {
            raise_value_error(parts.error());
            return nullptr;
        }
        return create(reinterpret_cast<PyTypeObject*>(cls), std::move(*parts), min_z, max_z);
    });
}

// `mapping` a GeoJSON mapping, or for from_geojson a str holding one.
PyObject* from_mapping(PyObject* cls, PyObject* mapping, std::span<PyObject*> z_bound) {
    return guarded([&]() -> PyObject* {
        std::optional<double> min_z;
        std::optional<double> max_z;
        if (!convert_z(z_bound, min_z, max_z)) return nullptr;
        std::vector<core::PolygonPart> parts;
        if (!convert_geojson(mapping, parts)) return nullptr;
        return create(reinterpret_cast<PyTypeObject*>(cls), std::move(parts), min_z, max_z);
    });
}

PyObject* polygon_from_geojson(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::array<PyObject*, 3> bound{};
    if (!bind_arguments({"Polygon.from_geojson", geojson_names, 1}, args, nargs, kwnames, bound)) return nullptr;
    if (!PyUnicode_Check(bound[0])) return from_mapping(cls, bound[0], std::span(bound).subspan(1));
    OwnedRef json(PyImport_ImportModule("json"));
    if (!json) return nullptr;
    OwnedRef loaded(PyObject_CallMethod(json.get(), "loads", "O", bound[0]));
    if (!loaded) return nullptr;
    return from_mapping(cls, loaded.get(), std::span(bound).subspan(1));
}

PyObject* polygon_from_shape(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::array<PyObject*, 3> bound{};
    if (!bind_arguments({"Polygon.from_shape", shape_names, 1}, args, nargs, kwnames, bound)) return nullptr;
    OwnedRef interface(PyObject_GetAttrString(bound[0], "__geo_interface__"));
    if (!interface) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
        PyErr_Clear();
        return PyErr_Format(PyExc_TypeError, "argument 'shape': expected an object with __geo_interface__, got %s",
                            Py_TYPE(bound[0])->tp_name);
    }
    return from_mapping(cls, interface.get(), std::span(bound).subspan(1));
}

PyObject* polygon_contains(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return contains_with_optional_z(value_of(self), "Polygon.contains", args, nargs, kwnames);
}

PyObject* polygon_intersects_rect(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::array<PyObject*, 4> bound{};
    if (!bind_arguments({"Polygon.intersects_rect", rect_names, 4}, args, nargs, kwnames, bound)) return nullptr;
    core::Rect rect;
    if (!convert_double(bound[0], "min_x", rect.min_x) || !convert_double(bound[1], "min_y", rect.min_y) ||
        !convert_double(bound[2], "max_x", rect.max_x) || !convert_double(bound[3], "max_y", rect.max_y)) {
        return nullptr;
    }
    return PyBool_FromLong(value_of(self).intersects_rect(rect));
}

PyObject* optional_float(const std::optional<double>& value) {
    if (!value) Py_RETURN_NONE;
    return PyFloat_FromDouble(*value);
}

PyObject* wkb_bytes(const core::Polygon& polygon) {
    return guarded([&]() -> PyObject* {
        const std::vector<std::uint8_t> wkb = core::polygon_wkb(polygon.parts());
        return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(wkb.data()), static_cast<Py_ssize_t>(wkb.size()));
    });
}

// Rebuilt from its WKB, which keeps every coordinate to the bit.
PyObject* polygon_reduce(PyObject* self, PyObject*) {
    const core::Polygon& polygon = value_of(self);
    OwnedRef wkb(wkb_bytes(polygon));
    OwnedRef min_z(optional_float(polygon.min_z()));
    OwnedRef max_z(optional_float(polygon.max_z()));
    if (!wkb || !min_z || !max_z) return nullptr;
    return reduce_through(polygon_reconstructor, PyTuple_Pack(3, wkb.get(), min_z.get(), max_z.get()));
}

PyObject* polygon_repr(PyObject* self) {
    const core::Polygon& polygon = value_of(self);
    std::size_t holes = 0;
    for (const core::PolygonPart& part : polygon.parts()) holes += part.holes.size();
    const core::Rect b = polygon.bounds();
    std::string text = "Polygon(";
    if (polygon.parts().size() > 1) text += "parts=" + std::to_string(polygon.parts().size()) + ", ";
    text += "vertices=" + std::to_string(polygon.vertex_count()) + ", holes=" + std::to_string(holes) + ", bounds=(" +
            core::format_number(b.min_x) + ", " + core::format_number(b.min_y) + ", " + core::format_number(b.max_x) +
            ", " + core::format_number(b.max_y) + ")";
    if (polygon.min_z()) text += ", min_z=" + core::format_number(*polygon.min_z());
    if (polygon.max_z()) text += ", max_z=" + core::format_number(*polygon.max_z());
    return to_python_str(text + ")");
}

// A closed ring as a tuple of (x, y) tuples.
PyObject* ring_tuple(const std::vector<core::PlanePoint>& ring) {
    OwnedRef tuple(PyTuple_New(static_cast<Py_ssize_t>(ring.size() + 1)));
    if (!tuple) return nullptr;
    for (std::size_t i = 0; i <= ring.size(); ++i) {
        const core::PlanePoint& p = ring[i % ring.size()];
        PyObject* pair = Py_BuildValue("(dd)", p.x, p.y);
        if (pair == nullptr) return nullptr;
        PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), pair);
    }
    return tuple.release();
}

PyObject* part_tuple(const core::PolygonPart& part) {
    OwnedRef tuple(PyTuple_New(static_cast<Py_ssize_t>(part.holes.size() + 1)));
    if (!tuple) return nullptr;
    for (std::size_t r = 0; r <= part.holes.size(); ++r) {
        PyObject* ring = ring_tuple(r == 0 ? part.exterior : part.holes[r - 1]);
        if (ring == nullptr) return nullptr;
        PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(r), ring);
    }
    return tuple.release();
}

PyObject* get_geo_interface(PyObject* self, void*) {
    const core::Polygon& polygon = value_of(self);
    const auto& parts = polygon.parts();
    OwnedRef coordinates;
    if (parts.size() == 1) {
        coordinates = OwnedRef(part_tuple(parts.front()));
    } else {
        coordinates = OwnedRef(PyTuple_New(static_cast<Py_ssize_t>(parts.size())));
        for (std::size_t p = 0; coordinates && p < parts.size(); ++p) {
            PyObject* part = part_tuple(parts[p]);
            if (part == nullptr) return nullptr;
            PyTuple_SET_ITEM(coordinates.get(), static_cast<Py_ssize_t>(p), part);
        }
    }
    if (!coordinates) return nullptr;
    return Py_BuildValue("{s:s,s:O}", "type", parts.size() == 1 ? "Polygon" : "MultiPolygon", "coordinates",
                         coordinates.get());
}

PyObject* get_bounds(PyObject* self, void*) {
    const core::Rect b = value_of(self).bounds();
    return Py_BuildValue("(dddd)", b.min_x, b.min_y, b.max_x, b.max_y);
}
PyObject* get_min_z(PyObject* self, void*) { return optional_float(value_of(self).min_z()); }
PyObject* get_max_z(PyObject* self, void*) { return optional_float(value_of(self).max_z()); }
PyObject* get_wkb(PyObject* self, void*) { return wkb_bytes(value_of(self)); }

PyGetSetDef properties[] = {
    {"bounds", get_bounds, nullptr, const_cast<char*>("(min_x, min_y, max_x, max_y) of every part"), nullptr},
    {"min_z", get_min_z, nullptr, nullptr, nullptr},
    {"max_z", get_max_z, nullptr, nullptr, nullptr},
    {"wkb", get_wkb, nullptr, const_cast<char*>("The parts as little-endian WKB (Polygon or MultiPolygon)"), nullptr},
    {"__geo_interface__", get_geo_interface, nullptr,
     const_cast<char*>("The parts as a GeoJSON geometry mapping, rings closed"), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Bound to the class after it is created (see ClassParts::static_methods).
PyMethodDef static_methods[] = {
    {"from_wkt", as_method(polygon_from_wkt), METH_FASTCALL | METH_KEYWORDS,
     "from_wkt(wkt, min_z=None, max_z=None)\n--\n\n"
     "Create a polygon from WKT: a POLYGON or a MULTIPOLYGON (Z and M ordinates are ignored).\n"
     "\n"
     "Raises:\n"
     "    ValueError: If the text is not a closed polygon or multipolygon, or fails a check"},
    {"from_wkb", as_method(polygon_from_wkb), METH_FASTCALL | METH_KEYWORDS,
     "from_wkb(wkb, min_z=None, max_z=None)\n--\n\n"
     "Create a polygon from WKB bytes (ISO or extended; Polygon or MultiPolygon).\n"
     "\n"
     "Raises:\n"
     "    ValueError: If the bytes are not a closed polygon or multipolygon, or fail a check"},
    {"from_geojson", as_method(polygon_from_geojson), METH_FASTCALL | METH_KEYWORDS,
     "from_geojson(geojson, min_z=None, max_z=None)\n--\n\n"
     "Create a polygon from a GeoJSON Polygon, MultiPolygon, Feature or FeatureCollection,\n"
     "given as a mapping or as text. Every part becomes a part of the one polygon."},
    {"from_shape", as_method(polygon_from_shape), METH_FASTCALL | METH_KEYWORDS,
     "from_shape(shape, min_z=None, max_z=None)\n--\n\n"
     "Create a polygon from any object with __geo_interface__ (a shapely Polygon or\n"
     "MultiPolygon, a geopandas GeoSeries...). Every part becomes a part of the one polygon."},
};

PyMethodDef methods[] = {
    {"contains", as_method(polygon_contains), METH_FASTCALL | METH_KEYWORDS,
     "contains($self, x, y, z=None)\n--\n\n"
     "Check if a point is inside the polygon; its boundary (edges and vertices, of\n"
     "exteriors and holes) is inside.\n"
     "\n"
     "Args:\n"
     "    x: X coordinate\n"
     "    y: Y coordinate\n"
     "    z: Optional Z coordinate (only checked against the z bounds)\n"
     "\n"
     "Returns:\n"
     "    bool: True if the point is inside the polygon"},
    {"intersects_rect", as_method(polygon_intersects_rect), METH_FASTCALL | METH_KEYWORDS,
     "intersects_rect($self, min_x, min_y, max_x, max_y)\n--\n\n"
     "Check exactly whether the closed rectangle shares a point with the polygon\n"
     "(the test that selects tiles by their footprint)."},
    {"__reduce__", as_method(polygon_reduce), METH_NOARGS, reduce_doc},
    {nullptr, nullptr, 0, nullptr},
};

const ClassParts parts = {
    .name = "vantrel.Polygon",
    .doc = "Polygon(exterior, holes=(), min_z=None, max_z=None)\n--\n\n"
           "A polygon with holes: rings of (x, y) pairs, closed or not. A point on\n"
           "an edge or a vertex is inside. Without z bounds it is an infinite\n"
           "vertical prism; with them it is limited in z as a BoundingBox is.",
    .instance_size = sizeof(PyPolygon),
    .properties = properties,
    .methods = methods,
    .construct = polygon_new,
    .repr = polygon_repr,
    .dealloc = polygon_dealloc,
    .static_methods = static_methods,
};

}  // namespace

PyObject* create_polygon_type(PyObject* module) { return create_class(module, parts); }

const core::Polygon& polygon_value(PyObject* instance) { return value_of(instance); }

PyObject* polygon_from_state(PyTypeObject* type, PyObject* args) {
    PyObject* wkb = nullptr;
    PyObject* min_z_object = nullptr;
    PyObject* max_z_object = nullptr;
    if (!PyArg_ParseTuple(args, "SOO:_polygon_from_state", &wkb, &min_z_object, &max_z_object)) return nullptr;
    return guarded([&]() -> PyObject* {
        std::optional<double> min_z;
        std::optional<double> max_z;
        if (!convert_optional_double(min_z_object, "min_z", min_z) ||
            !convert_optional_double(max_z_object, "max_z", max_z)) {
            return nullptr;
        }
        auto parts = core::parse_polygon_wkb(std::span(reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(wkb)),
                                                       static_cast<std::size_t>(PyBytes_GET_SIZE(wkb))));
        if (!parts) {
            raise_value_error(parts.error());
            return nullptr;
        }
        return create(type, std::move(*parts), min_z, max_z);
    });
}

}  // namespace vantrel::bindings
