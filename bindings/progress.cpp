// ExtractionProgress: how far an extraction has come, handed to extract's progress
// callable. Immutable, created only by extract.
#include <cstdint>
#include <string>

#include "class_definition.hpp"
#include "classes.hpp"

namespace vantrel::bindings {

namespace {

struct PyExtractionProgress {
    PyObject_HEAD
    std::size_t tiles_done;
    std::size_t tiles_selected;
    std::uint64_t points_read;
    std::uint64_t points_kept;
};

PyExtractionProgress& fields(PyObject* self) { return *reinterpret_cast<PyExtractionProgress*>(self); }

PyObject* get_tiles_done(PyObject* self, void*) { return PyLong_FromSize_t(fields(self).tiles_done); }
PyObject* get_tiles_selected(PyObject* self, void*) { return PyLong_FromSize_t(fields(self).tiles_selected); }
PyObject* get_points_read(PyObject* self, void*) { return PyLong_FromUnsignedLongLong(fields(self).points_read); }
PyObject* get_points_kept(PyObject* self, void*) { return PyLong_FromUnsignedLongLong(fields(self).points_kept); }

PyObject* progress_repr(PyObject* self) {
    const PyExtractionProgress& progress = fields(self);
    std::string text = "ExtractionProgress(tiles_done=" + std::to_string(progress.tiles_done) +
                       ", tiles_selected=" + std::to_string(progress.tiles_selected) +
                       ", points_read=" + std::to_string(progress.points_read) +
                       ", points_kept=" + std::to_string(progress.points_kept) + ")";
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyGetSetDef properties[] = {
    {"tiles_done", get_tiles_done, nullptr, "Tiles read to their end or skipped so far, in tile-list order.",
     nullptr},
    {"tiles_selected", get_tiles_selected, nullptr, "Tiles the index selected for the geometry.", nullptr},
    {"points_read", get_points_read, nullptr, "Points read from the tiles done.", nullptr},
    {"points_kept", get_points_kept, nullptr, "Points of the tiles done that passed the geometry filter.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const ClassParts parts = {
    .name = "vantrel.ExtractionProgress",
    .doc = "How far an extraction has come, as extract's progress callable sees it.",
    .instance_size = sizeof(PyExtractionProgress),
    .properties = properties,
    .repr = progress_repr,
};

}  // namespace

PyObject* create_extraction_progress_type(PyObject* module) { return create_class(module, parts); }

PyObject* wrap_extraction_progress(PyTypeObject* type, const core::ExtractionProgress& progress) {
    PyObject* object = type->tp_alloc(type, 0);
    if (object == nullptr) return nullptr;
    PyExtractionProgress& wrapped = fields(object);
    wrapped.tiles_done = progress.tiles_done;
    wrapped.tiles_selected = progress.tiles_total;
    wrapped.points_read = progress.points_read;
    wrapped.points_kept = progress.points_kept;
    return object;
}

}  // namespace vantrel::bindings
