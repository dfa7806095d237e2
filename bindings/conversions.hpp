#pragma once
// Conversion of one bound argument to its C++ value. A TypeError from the conversion
// becomes TypeError "argument '<name>': <message>" and keeps the original's cause;
// any other failure (an unencodable str, an int too large for a double) is left as it is.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>
#include <string>

namespace vantrel::bindings {

// A float, an int, or anything the interpreter's float conversion accepts; None is refused.
bool convert_double(PyObject* value, const char* name, double& out);
// nullptr (not given) and None mean no value; otherwise as convert_double.
bool convert_optional_double(PyObject* value, const char* name, std::optional<double>& out);
// A str (subclasses too), as UTF-8.
bool convert_str(PyObject* value, const char* name, std::string& out);
// A str, or an os.PathLike whose __fspath__ gives a str, as UTF-8. bytes are refused,
// as a str path always was.
bool convert_path(PyObject* value, const char* name, std::string& out);
// True or False only: no truth-value testing of other objects.
bool convert_bool(PyObject* value, const char* name, bool& out);
// nullptr (not given) and None mean none; otherwise anything callable, as a borrowed
// reference.
bool convert_optional_callable(PyObject* value, const char* name, PyObject*& out);

}  // namespace vantrel::bindings
