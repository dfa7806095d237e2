/*
 * Creates a geometry class from its spec. The heap type is bound to the module, each given method
 * is attached as a static method carrying the type and the class's __module__, and then the type
 * is made immutable. Any failure returns null with the Python error set and releases the partly
 * built type.
 */
#include "geometry_object.hpp"

#include "owned_ref.hpp"

namespace vantrel::bindings {

bool add_static_method(PyObject* type, PyMethodDef& definition) {
    OwnedRef module_name(PyObject_GetAttrString(type, "__module__"));
    if (!module_name) return false;
    OwnedRef function(PyCFunction_NewEx(&definition, type, module_name.get()));
    if (!function) return false;
    OwnedRef method(PyStaticMethod_New(function.get()));
    if (!method) return false;
    return PyObject_SetAttrString(type, definition.ml_name, method.get()) == 0;
}

// On interpreters without the flag, the type stays as it was created.
void seal_type(PyObject* type) {
#ifdef Py_TPFLAGS_IMMUTABLETYPE
    reinterpret_cast<PyTypeObject*>(type)->tp_flags |= Py_TPFLAGS_IMMUTABLETYPE;
#else
    (void)type;
#endif
}

PyObject* create_geometry_type(PyObject* module, PyType_Spec& spec, std::span<PyMethodDef> statics) {
    OwnedRef type(PyType_FromModuleAndSpec(module, &spec, nullptr));
    if (!type) return nullptr;
    for (PyMethodDef& definition : statics) {
        if (!add_static_method(type.get(), definition)) return nullptr;
    }
    // Sealing comes last because an immutable type refuses the attribute sets that add the static
    // methods.
    seal_type(type.get());
    return type.release();
}

}  // namespace vantrel::bindings
