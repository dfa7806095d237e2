/*
 * Converts bound Python arguments to C++ values; each converter returns false with an exception
 * set on failure. A TypeError raised here or by the interpreter's own conversion passes through
 * argument_error, which prefixes the message with the parameter name. Any other exception passes
 * through unchanged. The optional converters treat a null slot and None alike. None of them takes
 * a reference to its result, so out values are borrowed or copied as their type implies.
 */
#include "conversions.hpp"

#include "owned_ref.hpp"

namespace vantrel::bindings {

namespace {

// Replaces a pending TypeError by one that names the parameter; returns false so that
// callers can `return argument_error(name);`.
bool argument_error(const char* name) {
    // Any other exception, such as OverflowError, stays pending as it was.
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return false;
    PyObject* raw_type = nullptr;
    PyObject* raw_value = nullptr;
    PyObject* raw_traceback = nullptr;
    PyErr_Fetch(&raw_type, &raw_value, &raw_traceback);
    // Normalizing makes raw_value an exception instance, which PyObject_Str and
    // PyException_GetCause need.
    PyErr_NormalizeException(&raw_type, &raw_value, &raw_traceback);
    OwnedRef type(raw_type), original(raw_value), traceback(raw_traceback);

    // If a step below fails, its own error is the one pending, and the OwnedRefs release the
    // original.
    OwnedRef text(PyObject_Str(original.get()));
    if (!text) return false;
    OwnedRef message(PyUnicode_FromFormat("argument '%s': %U", name, text.get()));
    if (!message) return false;
    OwnedRef replacement(PyObject_CallOneArg(PyExc_TypeError, message.get()));
    if (!replacement) return false;
    if (PyObject* cause = PyException_GetCause(original.get())) {
        PyException_SetCause(replacement.get(), cause);  // steals the new reference
    }
    PyErr_SetObject(PyExc_TypeError, replacement.get());
    return false;
}

}  // namespace

bool convert_double(PyObject* value, const char* name, double& out) {
    double converted = PyFloat_AsDouble(value);
    // -1.0 is also a valid result, so it is a failure only when an error is pending; an argument
    // of -1 converts normally.
    if (converted == -1.0 && PyErr_Occurred()) return argument_error(name);
    out = converted;
    return true;
}

bool convert_optional_double(PyObject* value, const char* name, std::optional<double>& out) {
    if (value == nullptr || value == Py_None) {
        out.reset();
        return true;
    }
    double converted = 0.0;
    if (!convert_double(value, name, converted)) return false;
    out = converted;
    return true;
}

bool convert_str(PyObject* value, const char* name, std::string& out) {
    if (!PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "expected str, got %s", Py_TYPE(value)->tp_name);
        return argument_error(name);
    }
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(value, &size);
    if (utf8 == nullptr) return false;
    // The explicit size keeps any embedded NUL characters.
    out.assign(utf8, static_cast<std::size_t>(size));
    return true;
}

bool convert_path(PyObject* value, const char* name, std::string& out) {
    if (PyUnicode_Check(value)) return convert_str(value, name, out);
    // Looked up on the type, as os.fspath does: an instance attribute is no protocol.
    OwnedRef fspath(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(value)), "__fspath__"));
    // A missing __fspath__ becomes a TypeError that names the parameter; any other lookup failure
    // propagates as it is.
    if (!fspath) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "expected str or os.PathLike, got %s", Py_TYPE(value)->tp_name);
        return argument_error(name);
    }
    // The attribute comes from the type and is unbound, so value is passed as its argument, as a
    // method call would do.
    OwnedRef text(PyObject_CallOneArg(fspath.get(), value));
    if (!text) return false;
    if (!PyUnicode_Check(text.get())) {
        PyErr_Format(PyExc_TypeError, "expected %s.__fspath__() to return str, got %s", Py_TYPE(value)->tp_name,
                     Py_TYPE(text.get())->tp_name);
        return argument_error(name);
    }
    return convert_str(text.get(), name, out);
}

bool convert_optional_callable(PyObject* value, const char* name, PyObject*& out) {
    if (value == nullptr || value == Py_None) {
        out = nullptr;
        return true;
    }
    if (!PyCallable_Check(value)) {
        PyErr_Format(PyExc_TypeError, "expected a callable or None, got %s", Py_TYPE(value)->tp_name);
        return argument_error(name);
    }
    out = value;
    return true;
}

bool convert_bool(PyObject* value, const char* name, bool& out) {
    if (!PyBool_Check(value)) {
        PyErr_Format(PyExc_TypeError, "expected bool, got %s", Py_TYPE(value)->tp_name);
        return argument_error(name);
    }
    // bool cannot be subclassed, so the check above admits only True and False, and identity with
    // Py_True decides.
    out = value == Py_True;
    return true;
}

}  // namespace vantrel::bindings
