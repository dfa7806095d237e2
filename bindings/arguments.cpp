/*
 * Binds a callable's arguments to its parameter slots under both Python calling conventions,
 * vectorcall and tuple-plus-dict. Each entry point drives one Binder in the same order: it clears
 * the slots, places the positional arguments, binds each keyword, then runs finish. The Binder
 * writes borrowed pointers into the caller's span. Its only state of its own is the count of
 * positionals given, so the surplus message can still report that count after the keywords are
 * handled. A keyword error stops binding at once, while surplus and missing arguments are reported
 * only by finish.
 */
#include "arguments.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace vantrel::bindings {

namespace {

// Follows the interpreter's order of checks for a function of plain parameters:
// keywords first (unknown or repeated), then surplus positionals, then missing ones.
class Binder {
public:
    // Clearing every slot first is what lets keyword() spot a repeated name and
    // no_required_missing() spot a gap. bound_ must be at least as long as names, since keyword()
    // indexes it by a name's position.
    Binder(const Signature& signature, std::span<PyObject*> bound) : signature_(signature), bound_(bound) {
        for (PyObject*& slot : bound_) slot = nullptr;
    }

    void positional(PyObject* const* items, Py_ssize_t count) {
        given_ = count;
        // Extra positionals are counted but not stored. For example, 5 positionals against 4
        // positional parameters fill slots 0 to 3, and finish() later reports "but 5 were given".
        // Keyword-only slots are never filled from positions.
        Py_ssize_t taken = std::min<Py_ssize_t>(count, static_cast<Py_ssize_t>(positional_count()));
        for (Py_ssize_t i = 0; i < taken; ++i) bound_[static_cast<std::size_t>(i)] = items[i];
    }

    bool keyword(PyObject* name, PyObject* value) {
        if (!PyUnicode_Check(name)) {
            PyErr_Format(PyExc_TypeError, "%s() keywords must be strings", signature_.callable);
            return false;
        }
        for (std::size_t i = 0; i < signature_.names.size(); ++i) {
            // A linear scan over every name, keyword-only ones included, compared as ASCII.
            if (PyUnicode_CompareWithASCIIString(name, signature_.names[i]) != 0) continue;
            // A non-null slot means that a positional or an earlier keyword already supplied this
            // parameter.
            if (bound_[i] != nullptr) {
                PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%S'", signature_.callable,
                             name);
                return false;
            }
            bound_[i] = value;
            return true;
        }
        PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%S'", signature_.callable, name);
        return false;
    }

    bool finish() const {
        // Surplus is checked before anything missing, so f(1, 2, 3) against two parameters reports
        // too many arguments even if a keyword was also wrong in kind.
        if (given_ > static_cast<Py_ssize_t>(positional_count())) return too_many_positional();
        return no_required_missing();
    }

private:
    std::size_t positional_count() const { return signature_.names.size() - signature_.keyword_only; }

    bool too_many_positional() const {
        std::size_t total = positional_count();
        std::string takes;
        bool plural = true;
        // A range appears only when some positional parameter has a default. With required 2 and
        // total 4 it reads "takes from 2 to 4 positional arguments", and the range form is always
        // plural.
        if (signature_.required < total) {
            takes = "from " + std::to_string(signature_.required) + " to " + std::to_string(total);
        } else {
            takes = std::to_string(total);
            plural = total != 1;
        }
        std::string message = std::string(signature_.callable) + "() takes " + takes + " positional argument" +
                              (plural ? "s" : "") + " but " + std::to_string(given_) +
                              (given_ == 1 ? " was" : " were") + " given";
        PyErr_SetString(PyExc_TypeError, message.c_str());
        return false;
    }

    bool no_required_missing() const {
        std::vector<const char*> missing;
        // Only the first `required` names are checked, so required parameters must come first in
        // names. Optional and keyword-only slots may stay null.
        for (std::size_t i = 0; i < signature_.required; ++i) {
            if (bound_[i] == nullptr) missing.push_back(signature_.names[i]);
        }
        if (missing.empty()) return true;

        // 'a'; 'a' and 'b'; 'a', 'b', and 'c'
        std::string names;
        // Each separator goes before the next name: a comma only in lists of three or more, then "
        // and " before the last name or a single space otherwise.
        for (std::size_t i = 0; i < missing.size(); ++i) {
            if (i > 0) {
                if (missing.size() > 2) names += ",";
                names += i + 1 == missing.size() ? " and " : " ";
            }
            names += std::string("'") + missing[i] + "'";
        }
        std::string message = std::string(signature_.callable) + "() missing " + std::to_string(missing.size()) +
                              " required positional argument" + (missing.size() == 1 ? "" : "s") + ": " + names;
        PyErr_SetString(PyExc_TypeError, message.c_str());
        return false;
    }

    const Signature& signature_;
    std::span<PyObject*> bound_;
    Py_ssize_t given_ = 0;
};

}  // namespace

bool bind_arguments(const Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    std::span<PyObject*> bound) {
    Binder binder(signature, bound);
    // PyVectorcall_NARGS strips the offset flag from nargs. The keyword values follow the
    // positionals in args, hence args[positional_count + i].
    Py_ssize_t positional_count = PyVectorcall_NARGS(nargs);
    binder.positional(args, positional_count);
    if (kwnames != nullptr) {
        Py_ssize_t keyword_count = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t i = 0; i < keyword_count; ++i) {
            if (!binder.keyword(PyTuple_GET_ITEM(kwnames, i), args[positional_count + i])) return false;
        }
    }
    return binder.finish();
}

bool bind_arguments(const Signature& signature, PyObject* args, PyObject* kwargs, std::span<PyObject*> bound) {
    Binder binder(signature, bound);
    // args is the tuple of tp_new's convention, so its item array is read directly.
    binder.positional(PySequence_Fast_ITEMS(args), PyTuple_GET_SIZE(args));
    if (kwargs != nullptr) {
        Py_ssize_t position = 0;
        PyObject* name = nullptr;
        PyObject* value = nullptr;
        // PyDict_Next yields borrowed names and values; the first failing keyword ends binding
        // with its error set.
        while (PyDict_Next(kwargs, &position, &name, &value)) {
            if (!binder.keyword(name, value)) return false;
        }
    }
    return binder.finish();
}

}  // namespace vantrel::bindings
