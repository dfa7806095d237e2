// The extension module vantrel.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace {

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "vantrel",
    "Python bindings for vantrel - extract points from LAS/LAZ files using GeoPackage tile indices",
    -1, nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit_vantrel() {
    PyObject* module = PyModule_Create(&module_def);
    if (module == nullptr) return nullptr;
    if (PyModule_AddStringConstant(module, "__version__", "0.1.2") < 0) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}
