// The extension module vantrel: its attributes, in a fixed order, each listed in __all__.
#include "classes.hpp"
#include "extract.hpp"
#include "extract_each.hpp"
#include "geometry_object.hpp"
#include "log_forwarding.hpp"
#include "module_state.hpp"
#include "owned_ref.hpp"
#include "reduce.hpp"

namespace vantrel::bindings {

namespace {

int traverse_state(PyObject* module, visitproc visit, void* arg) {
    ModuleState& state = module_state(module);
    Py_VISIT(state.extraction_stats);
    Py_VISIT(state.bounding_box);
    Py_VISIT(state.cylinder);
    Py_VISIT(state.frustum);
    Py_VISIT(state.polygon);
    Py_VISIT(state.extraction_progress);
    Py_VISIT(state.filter);
    return 0;
}

int clear_state(PyObject* module) {
    ModuleState& state = module_state(module);
    Py_CLEAR(state.extraction_stats);
    Py_CLEAR(state.bounding_box);
    Py_CLEAR(state.cylinder);
    Py_CLEAR(state.frustum);
    Py_CLEAR(state.polygon);
    Py_CLEAR(state.extraction_progress);
    Py_CLEAR(state.filter);
    return 0;
}

// __doc__ is added with the other attributes, in its place in __all__, not through the definition.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "vantrel", nullptr, sizeof(ModuleState), nullptr, nullptr,
    traverse_state,        clear_state, nullptr,
};

PyMethodDef extract_def = {"extract", as_method(extract), METH_FASTCALL | METH_KEYWORDS, extract_doc};
PyMethodDef extract_each_def = {"extract_each", as_method(extract_each), METH_FASTCALL | METH_KEYWORDS,
                                extract_each_doc};

// The module is `self`: its state holds the class to build.
PyObject* stats_from_state_function(PyObject* module, PyObject* args) {
    return stats_from_state(module_state(module).extraction_stats, args);
}
PyObject* frustum_from_state_function(PyObject* module, PyObject* args) {
    return frustum_from_state(module_state(module).frustum, args);
}
PyObject* polygon_from_state_function(PyObject* module, PyObject* args) {
    return polygon_from_state(module_state(module).polygon, args);
}
PyObject* filter_from_state_function(PyObject* module, PyObject* args) {
    return filter_from_state(module_state(module).filter, args);
}

PyMethodDef reconstructor_defs[] = {
    {stats_reconstructor, as_method(stats_from_state_function), METH_VARARGS,
     "Rebuild an ExtractionStats from its __reduce__ state (used by pickle)."},
    {frustum_reconstructor, as_method(frustum_from_state_function), METH_VARARGS,
     "Rebuild a Frustum from its __reduce__ state (used by pickle)."},
    {polygon_reconstructor, as_method(polygon_from_state_function), METH_VARARGS,
     "Rebuild a Polygon from its __reduce__ state (used by pickle)."},
    {filter_reconstructor, as_method(filter_from_state_function), METH_VARARGS,
     "Rebuild a Filter from its __reduce__ state (used by pickle)."},
};

// Appends `name` to __all__ (creating the list on the first call), then sets the attribute.
bool add_attribute(PyObject* module, const char* name, PyObject* value) {
    if (value == nullptr) return false;
    PyObject* dict = PyModule_GetDict(module);
    PyObject* all = PyDict_GetItemString(dict, "__all__");
    if (all == nullptr) {
        OwnedRef created(PyList_New(0));
        if (!created || PyDict_SetItemString(dict, "__all__", created.get()) < 0) return false;
        all = created.get();
    }
    OwnedRef entry(PyUnicode_FromString(name));
    if (!entry || PyList_Append(all, entry.get()) < 0) return false;
    return PyObject_SetAttrString(module, name, value) == 0;
}

// Sets a module function that pickle finds by name but that __all__ does not list.
bool add_private_function(PyObject* module, PyObject* module_name, PyMethodDef& definition) {
    OwnedRef function(PyCFunction_NewEx(&definition, module, module_name));
    return function && PyObject_SetAttrString(module, definition.ml_name, function.get()) == 0;
}

// Keeps a strong reference to `type` in the state before exposing it.
bool add_class(PyObject* module, const char* name, PyObject* type, PyTypeObject*& slot) {
    OwnedRef owned(type);
    if (!owned) return false;
    slot = reinterpret_cast<PyTypeObject*>(OwnedRef::borrow(type).release());
    return add_attribute(module, name, owned.get());
}

// A class added after __all__ was fixed: an attribute of the module that __all__ does
// not list, so star imports and the seven listed names stay as they were.
bool add_unlisted_class(PyObject* module, const char* name, PyObject* type, PyTypeObject*& slot) {
    OwnedRef owned(type);
    if (!owned) return false;
    slot = reinterpret_cast<PyTypeObject*>(OwnedRef::borrow(type).release());
    return PyObject_SetAttrString(module, name, owned.get()) == 0;
}

OwnedRef create_module() {
    OwnedRef module(PyModule_Create(&module_def));
    if (!module) return module;
    PyObject* m = module.get();
    ModuleState& state = module_state(m);
    OwnedRef module_name(PyUnicode_FromString("vantrel"));
    if (!module_name) return OwnedRef();
    OwnedRef extract_function(PyCFunction_NewEx(&extract_def, m, module_name.get()));
    OwnedRef extract_each_function(PyCFunction_NewEx(&extract_each_def, m, module_name.get()));
    OwnedRef doc(PyUnicode_FromString(
        "Python bindings for vantrel - extract points from LAS/LAZ files using GeoPackage tile indices"));
    OwnedRef version(PyUnicode_FromString(VANTREL_VERSION));

    bool added = add_class(m, "ExtractionStats", create_extraction_stats_type(m), state.extraction_stats) &&
                 add_class(m, "BoundingBox", create_bounding_box_type(m), state.bounding_box) &&
                 add_class(m, "Cylinder", create_cylinder_type(m), state.cylinder) &&
                 add_class(m, "Frustum", create_frustum_type(m), state.frustum) &&
                 add_attribute(m, "extract", extract_function.get()) &&
                 add_attribute(m, "__doc__", doc.get()) && add_attribute(m, "__version__", version.get()) &&
                 add_private_function(m, module_name.get(), reconstructor_defs[0]) &&
                 add_private_function(m, module_name.get(), reconstructor_defs[1]) &&
                 add_private_function(m, module_name.get(), reconstructor_defs[2]) &&
                 add_private_function(m, module_name.get(), reconstructor_defs[3]) &&
                 add_unlisted_class(m, "Polygon", create_polygon_type(m), state.polygon) &&
                 add_unlisted_class(m, "ExtractionProgress", create_extraction_progress_type(m),
                                    state.extraction_progress) &&
                 add_unlisted_class(m, "Filter", create_filter_type(m), state.filter) && extract_each_function &&
                 PyObject_SetAttrString(m, "extract_each", extract_each_function.get()) == 0;
    if (!added || !attach_null_handler()) return OwnedRef();
    return module;
}

}  // namespace

}  // namespace vantrel::bindings

PyMODINIT_FUNC PyInit_vantrel() {
    // The module is created once and kept for the life of the process, so a second
    // initialisation (an import after removal from sys.modules) yields the same object.
    static PyObject* module = nullptr;
    if (module == nullptr) {
        module = vantrel::bindings::create_module().release();
        if (module == nullptr) return nullptr;
    }
    Py_INCREF(module);
    return module;
}
