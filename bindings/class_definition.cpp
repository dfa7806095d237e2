/*
 * Builds a heap type in a module from a ClassParts description. SlotList gathers only the slots
 * that are set, and create_class wraps them in a PyType_Spec and creates the type. It then binds
 * each static method with the type as its self and, last, marks the type immutable. That order
 * matters, because the static methods are stored as attributes of the type. A class with no
 * constructor is made uninstantiable either by a flag or by a constructor that always raises
 * TypeError, depending on what the interpreter's headers define.
 */
#include "class_definition.hpp"

#include <array>
#include <cstddef>

#include "owned_ref.hpp"

namespace vantrel::bindings {

namespace {

bool add_static_method(PyObject* type, PyMethodDef& definition) {
    // __module__ becomes the function's module, and the type is passed as self so that the C
    // function receives the class.
    OwnedRef module_name(PyObject_GetAttrString(type, "__module__"));
    if (!module_name) return false;
    OwnedRef function(PyCFunction_NewEx(&definition, type, module_name.get()));
    if (!function) return false;
    // The staticmethod wrapper stops access through an instance from binding that instance.
    OwnedRef method(PyStaticMethod_New(function.get()));
    if (!method) return false;
    return PyObject_SetAttrString(type, definition.ml_name, method.get()) == 0;
}

// Set only after the static methods are added, which sets attributes of the type.
void seal_type(PyObject* type) {
#ifdef Py_TPFLAGS_IMMUTABLETYPE
    reinterpret_cast<PyTypeObject*>(type)->tp_flags |= Py_TPFLAGS_IMMUTABLETYPE;
#else
    (void)type;
#endif
}

#ifndef Py_TPFLAGS_DISALLOW_INSTANTIATION
// Interpreters without the flag would otherwise inherit object's constructor.
PyObject* refuse_instantiation(PyTypeObject* type, PyObject*, PyObject*) {
    PyErr_Format(PyExc_TypeError, "cannot create '%s' instances", type->tp_name);
    return nullptr;
}
#endif

template <typename Function>
void* as_slot(Function function) {
    return reinterpret_cast<void*>(function);
}

// The slots `parts` fill, then the closing null slot; the interpreter copies them.
class SlotList {
public:
    void add(int slot, void* value) {
        // Null parts are skipped, so the interpreter's defaults apply to them.
        if (value == nullptr) return;
        slots_[count_++] = PyType_Slot{slot, value};
    }
    PyType_Slot* terminated() {
        slots_[count_] = PyType_Slot{0, nullptr};
        return slots_.data();
    }

private:
    // Room for the eight slot kinds create_class can add, plus the terminator.
    std::array<PyType_Slot, 9> slots_{};
    std::size_t count_ = 0;
};

}  // namespace

PyObject* create_class(PyObject* module, const ClassParts& parts) {
    unsigned int flags = Py_TPFLAGS_DEFAULT;
    newfunc construct = parts.construct;
    if (construct == nullptr) {
#ifdef Py_TPFLAGS_DISALLOW_INSTANTIATION
        flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
#else
        construct = refuse_instantiation;
#endif
    }
    SlotList slots;
    slots.add(Py_tp_doc, const_cast<char*>(parts.doc));
    slots.add(Py_tp_new, as_slot(construct));
    slots.add(Py_tp_dealloc, as_slot(parts.dealloc));
    slots.add(Py_tp_repr, as_slot(parts.repr));
    slots.add(Py_tp_str, as_slot(parts.str));
    slots.add(Py_tp_richcompare, as_slot(parts.compare));
    slots.add(Py_tp_getset, parts.properties);
    slots.add(Py_tp_methods, parts.methods);
    // The name is the caller's literal, which interpreters before 3.12 keep pointing to.
    PyType_Spec spec = {parts.name, parts.instance_size, 0, flags, slots.terminated()};

    OwnedRef type(PyType_FromModuleAndSpec(module, &spec, nullptr));
    if (!type) return nullptr;
    // On any failure, the OwnedRef releases the half-built type.
    for (PyMethodDef& definition : parts.static_methods) {
        if (!add_static_method(type.get(), definition)) return nullptr;
    }
    seal_type(type.get());
    return type.release();
}

}  // namespace vantrel::bindings
