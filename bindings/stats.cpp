// ExtractionStats: the immutable outcome of one extraction, created only by extract.
#include <cstdint>
#include <string>
#include <vector>

#include "class_definition.hpp"
#include "classes.hpp"
#include "owned_ref.hpp"
#include "reduce.hpp"
#include "stats_text.hpp"

namespace vantrel::bindings {

namespace {

struct PyExtractionStats {
    PyObject_HEAD
    std::size_t tiles_processed;
    std::uint64_t points_read;
    std::uint64_t points_written;
    double elapsed_time;  // seconds
    PyObject* skipped;    // a tuple of (location, message) tuples of str; never null once built
};

PyExtractionStats& fields(PyObject* self) { return *reinterpret_cast<PyExtractionStats*>(self); }

// The only reference the object holds is a tuple of str tuples, which cannot lead back
// to it, so the type needs no cycle collection.
void stats_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    Py_CLEAR(fields(self).skipped);
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject* get_points_read(PyObject* self, void*) { return PyLong_FromUnsignedLongLong(fields(self).points_read); }
PyObject* get_points_written(PyObject* self, void*) {
    return PyLong_FromUnsignedLongLong(fields(self).points_written);
}
PyObject* get_elapsed_time(PyObject* self, void*) { return PyFloat_FromDouble(fields(self).elapsed_time); }
PyObject* get_tiles_processed(PyObject* self, void*) { return PyLong_FromSize_t(fields(self).tiles_processed); }
PyObject* get_tiles_skipped(PyObject* self, void*) { return PyLong_FromSsize_t(PyTuple_GET_SIZE(fields(self).skipped)); }
PyObject* get_skipped(PyObject* self, void*) { return OwnedRef::borrow(fields(self).skipped).release(); }

PyObject* stats_str(PyObject* self) {
    const PyExtractionStats& stats = fields(self);
    std::string text = core::summary_text(stats.points_written, stats.tiles_processed, stats.elapsed_time);
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyObject* stats_repr(PyObject* self) {
    const PyExtractionStats& stats = fields(self);
    std::string text = "ExtractionStats(tiles_processed=" + std::to_string(stats.tiles_processed) +
                       ", points_read=" + std::to_string(stats.points_read) +
                       ", points_written=" + std::to_string(stats.points_written) +
                       ", elapsed_time=" + core::format_two_decimals(stats.elapsed_time) + "s)";
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// The class has no public constructor, so it is rebuilt by the module's private reconstructor.
PyObject* stats_reduce(PyObject* self, PyObject*) {
    const PyExtractionStats& stats = fields(self);
    static_assert(sizeof(std::size_t) <= sizeof(unsigned long long));
    return reduce_through(stats_reconstructor, Py_BuildValue("(KKKdO)",
                                                             static_cast<unsigned long long>(stats.tiles_processed),
                                                             static_cast<unsigned long long>(stats.points_read),
                                                             static_cast<unsigned long long>(stats.points_written),
                                                             stats.elapsed_time, stats.skipped));
}

PyMethodDef methods[] = {
    {"__reduce__", as_method(stats_reduce), METH_NOARGS, reduce_doc},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef properties[] = {
    {"points_read", get_points_read, nullptr, "Total number of points read from all tiles.", nullptr},
    {"points_written", get_points_written, nullptr, "Number of points that passed the geometry filter.", nullptr},
    {"elapsed_time", get_elapsed_time, nullptr, "Total time taken for the extraction in seconds.", nullptr},
    {"tiles_processed", get_tiles_processed, nullptr, "Number of tiles that were successfully processed.", nullptr},
    {"tiles_skipped", get_tiles_skipped, nullptr,
     "Number of selected tiles that could not be opened or read (they count in tiles_processed too).", nullptr},
    {"skipped", get_skipped, nullptr,
     "The skipped tiles as (location, message) pairs in tile order, each message the warning logged for it.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const ClassParts parts = {
    .name = "vantrel.ExtractionStats",
    .doc = "Python wrapper for extraction statistics.",
    .instance_size = sizeof(PyExtractionStats),
    .properties = properties,
    .methods = methods,
    .repr = stats_repr,
    .str = stats_str,
    .dealloc = stats_dealloc,
};

}  // namespace

PyObject* create_extraction_stats_type(PyObject* module) { return create_class(module, parts); }

namespace {

// A count of at most `limit`; anything below zero or above fails with OverflowError
// on every interpreter (PyPy's own conversion reports a negative value as ValueError).
bool convert_count(PyObject* value, const char* name, unsigned long long limit, unsigned long long& out) {
    OwnedRef zero(PyLong_FromLong(0));
    if (!zero) return false;
    const int negative = PyObject_RichCompareBool(value, zero.get(), Py_LT);
    if (negative < 0) return false;
    if (negative == 0) {
        out = PyLong_AsUnsignedLongLong(value);
        const bool failed = out == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr;
        if (!failed && out <= limit) return true;
        if (failed && !PyErr_ExceptionMatches(PyExc_OverflowError)) return false;
        PyErr_Clear();
    }
    PyErr_Format(PyExc_OverflowError, "%s out of range", name);
    return false;
}

// A tuple of (str, str) pairs, rebuilt as plain tuples (a pickle may carry subclasses).
OwnedRef convert_skipped(PyObject* value) {
    if (value == nullptr) return OwnedRef(PyTuple_New(0));
    if (!PyTuple_Check(value)) {
        PyErr_Format(PyExc_TypeError, "skipped must be a tuple, not %s", Py_TYPE(value)->tp_name);
        return OwnedRef();
    }
    const Py_ssize_t count = PyTuple_GET_SIZE(value);
    OwnedRef pairs(PyTuple_New(count));
    if (!pairs) return pairs;
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* pair = PyTuple_GET_ITEM(value, i);
        if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2 || !PyUnicode_Check(PyTuple_GET_ITEM(pair, 0)) ||
            !PyUnicode_Check(PyTuple_GET_ITEM(pair, 1))) {
            PyErr_SetString(PyExc_TypeError, "skipped must hold (location, message) pairs of str");
            return OwnedRef();
        }
        PyObject* plain = PyTuple_Pack(2, PyTuple_GET_ITEM(pair, 0), PyTuple_GET_ITEM(pair, 1));
        if (plain == nullptr) return OwnedRef();
        PyTuple_SET_ITEM(pairs.get(), i, plain);
    }
    return pairs;
}

// A path as the file system spells it (undecodable bytes kept as surrogates), a message
// as text (undecodable bytes replaced).
OwnedRef skipped_tuple(const std::vector<core::SkippedTile>& skipped) {
    OwnedRef pairs(PyTuple_New(static_cast<Py_ssize_t>(skipped.size())));
    if (!pairs) return pairs;
    for (std::size_t i = 0; i < skipped.size(); ++i) {
        const core::SkippedTile& tile = skipped[i];
        OwnedRef location(PyUnicode_DecodeFSDefaultAndSize(tile.location.data(),
                                                           static_cast<Py_ssize_t>(tile.location.size())));
        OwnedRef message(
            PyUnicode_DecodeUTF8(tile.message.data(), static_cast<Py_ssize_t>(tile.message.size()), "replace"));
        if (!location || !message) return OwnedRef();
        PyObject* pair = PyTuple_Pack(2, location.get(), message.get());
        if (pair == nullptr) return OwnedRef();
        PyTuple_SET_ITEM(pairs.get(), static_cast<Py_ssize_t>(i), pair);
    }
    return pairs;
}

}  // namespace

PyObject* stats_from_state(PyTypeObject* type, PyObject* args) {
    PyObject* tiles_processed = nullptr;
    PyObject* points_read = nullptr;
    PyObject* points_written = nullptr;
    double elapsed_time = 0.0;
    PyObject* skipped_state = nullptr;  // absent from pickles made before tiles were listed
    if (!PyArg_ParseTuple(args, "O!O!O!d|O:_stats_from_state", &PyLong_Type, &tiles_processed, &PyLong_Type,
                          &points_read, &PyLong_Type, &points_written, &elapsed_time, &skipped_state)) {
        return nullptr;
    }
    OwnedRef skipped = convert_skipped(skipped_state);
    if (!skipped) return nullptr;
    unsigned long long tiles = 0;
    unsigned long long read = 0;
    unsigned long long written = 0;
    if (!convert_count(tiles_processed, "tiles_processed", SIZE_MAX, tiles) ||
        !convert_count(points_read, "points_read", UINT64_MAX, read) ||
        !convert_count(points_written, "points_written", UINT64_MAX, written)) {
        return nullptr;
    }

    PyObject* object = type->tp_alloc(type, 0);
    if (object == nullptr) return nullptr;
    PyExtractionStats& rebuilt = fields(object);
    rebuilt.tiles_processed = tiles;
    rebuilt.points_read = read;
    rebuilt.points_written = written;
    rebuilt.elapsed_time = elapsed_time;  // seconds as stored, so the copy shows the same figure
    rebuilt.skipped = skipped.release();
    return object;
}

PyObject* wrap_extraction_stats(PyTypeObject* type, const core::ExtractionStats& stats) {
    OwnedRef skipped = skipped_tuple(stats.skipped);
    if (!skipped) return nullptr;
    PyObject* object = type->tp_alloc(type, 0);
    if (object == nullptr) return nullptr;
    PyExtractionStats& wrapped = fields(object);
    wrapped.skipped = skipped.release();
    wrapped.tiles_processed = stats.tiles_processed;
    wrapped.points_read = stats.points_read;
    wrapped.points_written = stats.points_written;
    wrapped.elapsed_time = core::elapsed_seconds(stats);
    return object;
}

}  // namespace vantrel::bindings
