// Filter: which points an extraction keeps by their attributes. Keyword-only, every
// field optional, immutable; the core's AttributeFilter judges and holds the values.
#include <array>
#include <cmath>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "arguments.hpp"
#include "classes.hpp"
#include "conversions.hpp"
#include "geometry_object.hpp"
#include "owned_ref.hpp"
#include "reduce.hpp"

namespace vantrel::bindings {

namespace {

using Value = core::AttributeFilter;

// tp_alloc only zero-fills memory, so `value` becomes a live object only after the placement new
// in filter_new. filter_dealloc must destroy it explicitly.
struct PyFilter {
    PyObject_HEAD
    Value value;  // normalized: lists sorted, without duplicates
};

// The cast is valid only for instances of this type. The getters run only on Filter objects,
// richcompare checks the type first, and filter_value relies on its callers to have checked.
const Value& value_of(PyObject* self) { return reinterpret_cast<PyFilter*>(self)->value; }

// The order here is shared by three places: the `bound` slots in filter_new, the `set` array in
// state_dict, and the `properties` table that state_dict indexes in parallel. All three must stay
// in step.
constexpr std::array<const char*, 11> filter_names = {
    "classes",   "returns",   "intensity",  "gps_time",       "scan_angle",   "user_data",
    "point_source_ids", "drop_withheld", "drop_synthetic", "drop_keypoint", "drop_overlap"};

// An int of any size as int64, saturating: the range check that follows names it.
bool to_int64(PyObject* item, const char* name, int64_t& out) {
    // PyNumber_Index accepts an int or anything with __index__ and refuses a float, so 2.0 is a
    // TypeError. Only that TypeError is reworded with the field name.
    OwnedRef index(PyNumber_Index(item));
    if (!index) {
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "%s: expected int, got %s", name, Py_TYPE(item)->tp_name);
        }
        return false;
    }
    int overflow = 0;
    // For example, 2**70 sets overflow to 1 and becomes INT64_MAX, rather than wrapping round to a
    // small number that could look valid.
    const long long value = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    // A result of -1 is an error only when an exception is set. Otherwise it is the value -1
    // itself.
    if (value == -1 && PyErr_Occurred()) return false;
    if (overflow > 0) out = std::numeric_limits<int64_t>::max();
    else if (overflow < 0) out = std::numeric_limits<int64_t>::min();
    else out = value;
    return true;
}

// Any iterable of ints except a str (whose characters are not numbers).
bool convert_int_list(PyObject* value, const char* name, std::optional<std::vector<int64_t>>& out) {
    if (value == nullptr || value == Py_None) return true;
    // A str is refused even though it is iterable. bytes are not refused, and iterating them
    // yields ints, so b"\x02" gives [2].
    if (PyUnicode_Check(value) || PyLong_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s must be an iterable of int, got %s", name, Py_TYPE(value)->tp_name);
        return false;
    }
    OwnedRef iterator(PyObject_GetIter(value));
    if (!iterator) {
        // Every iteration error is replaced by this TypeError, unlike copy_jobs, which rewords
        // only a TypeError.
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "%s must be an iterable of int, got %s", name, Py_TYPE(value)->tp_name);
        return false;
    }
    std::vector<int64_t> values;
    while (OwnedRef item{PyIter_Next(iterator.get())}) {
        int64_t number = 0;
        if (!to_int64(item.get(), name, number)) return false;
        values.push_back(number);
    }
    // This separates an error raised mid-iteration from the normal end of the iterable.
    if (PyErr_Occurred()) return false;
    // `out` is set only after every item converts. An empty iterable yields a present empty list,
    // so classes=[] is kept, and its repr shows classes=().
    out = std::move(values);
    return true;
}

// A (min, max) pair: any sequence of exactly two numbers.
bool pair_items(PyObject* value, const char* name, OwnedRef& sequence) {
    // A str is refused even though "ab" is a two-item sequence. PySequence_Check is false for a
    // set or dict, so {1, 2} is refused although it has two items.
    if (PyUnicode_Check(value) || !PySequence_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s must be a (min, max) pair, got %s", name, Py_TYPE(value)->tp_name);
        return false;
    }
    // PySequence_Fast returns a list or tuple whose items can be read by index through
    // PySequence_Fast_ITEMS.
    sequence = OwnedRef(PySequence_Fast(value, name));
    if (!sequence) return false;
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(sequence.get());
    if (size != 2) {
        PyErr_Format(PyExc_ValueError, "%s must be a (min, max) pair, got %zd values", name, size);
        return false;
    }
    return true;
}

// An optional (min, max) range, each end converted by `convert_end`.
template <typename T, bool (*convert_end)(PyObject*, const char*, T&)>
bool convert_range(PyObject* value, const char* name, std::optional<core::InclusiveRange<T>>& out) {
    if (value == nullptr || value == Py_None) return true;
    OwnedRef sequence;
    if (!pair_items(value, name, sequence)) return false;
    core::InclusiveRange<T> range;
    PyObject** items = PySequence_Fast_ITEMS(sequence.get());
    // The ends are converted min first, and both use the field's name in any error.
    if (!convert_end(items[0], name, range.min) || !convert_end(items[1], name, range.max)) return false;
    out = range;
    return true;
}

// A return word, or an iterable of return numbers.
bool convert_returns(PyObject* value, Value& filter) {
    if (value == nullptr || value == Py_None) return true;
    // A str is taken as a return word such as 'first'. This branch returns before the numbers
    // branch, so return_word and return_numbers are never both set by this function.
    if (PyUnicode_Check(value)) {
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(value, &size);
        if (utf8 == nullptr) return false;
        filter.return_word = core::parse_return_word(std::string_view(utf8, static_cast<std::size_t>(size)));
        // An unknown word is a ValueError whose message lists the accepted words and shows the
        // value that was given.
        if (!filter.return_word) {
            PyErr_Format(PyExc_ValueError, "returns must be %s or an iterable of return numbers, got %R",
                         core::return_word_list(), value);
            return false;
        }
        return true;
    }
    return convert_int_list(value, "returns", filter.return_numbers);
}

bool convert_flag(PyObject* value, const char* name, bool& out) {
    // A flag that was left out leaves its default of false untouched.
    return value == nullptr || convert_bool(value, name, out);
}

PyObject* filter_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    std::array<PyObject*, filter_names.size()> bound{};
    // This overload takes the classic args tuple and kwargs dict, and `bound` starts zeroed so
    // absent fields stay nullptr.
    if (!bind_arguments({"Filter.__new__", filter_names, 0, filter_names.size()}, args, kwargs, bound)) return nullptr;
    Value filter;
    // The conversions stop at the first failure. They fill a local Value, so a partial filter
    // never reaches an object.
    if (!convert_int_list(bound[0], "classes", filter.classes) || !convert_returns(bound[1], filter) ||
        !convert_range<int64_t, to_int64>(bound[2], "intensity", filter.intensity) ||
        !convert_range<double, convert_double>(bound[3], "gps_time", filter.gps_time) ||
        !convert_range<double, convert_double>(bound[4], "scan_angle", filter.scan_angle) ||
        !convert_int_list(bound[5], "user_data", filter.user_data) ||
        !convert_int_list(bound[6], "point_source_ids", filter.point_source_ids) ||
        !convert_flag(bound[7], "drop_withheld", filter.drop_withheld) ||
        !convert_flag(bound[8], "drop_synthetic", filter.drop_synthetic) ||
        !convert_flag(bound[9], "drop_keypoint", filter.drop_keypoint) ||
        !convert_flag(bound[10], "drop_overlap", filter.drop_overlap)) {
        return nullptr;
    }
    // The assembled filter is judged as a whole before any memory is allocated. A refusal text
    // becomes the ValueError message.
    if (std::optional<std::string> refusal = Value::refusal(filter)) {
        PyErr_SetString(PyExc_ValueError, refusal->c_str());
        return nullptr;
    }
    PyObject* object = type->tp_alloc(type, 0);
    if (object == nullptr) return nullptr;
    try {
        // The stored copy is normalized, so Filter(classes=[6, 2, 2]) equals Filter(classes=[2,
        // 6]) under richcompare and shows the same repr.
        new (&reinterpret_cast<PyFilter*>(object)->value) Value(filter.normalized());
    } catch (const std::bad_alloc&) {
        // tp_dealloc must not destroy a value never built: free the bare object.
        Py_TYPE(object)->tp_free(object);
        return PyErr_NoMemory();
    }
    return object;
}

void filter_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    // The explicit destructor pairs with the placement new. The type is read first because `self`
    // is gone after tp_free, and it is decref'd last to drop the reference an instance of a heap
    // type holds.
    reinterpret_cast<PyFilter*>(self)->value.~Value();
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject* int_tuple(const std::vector<int64_t>& values) {
    // PyTuple_SET_ITEM steals each item. On a failed PyLong the partly filled tuple is released,
    // and its null slots are skipped.
    OwnedRef tuple(PyTuple_New(static_cast<Py_ssize_t>(values.size())));
    if (!tuple) return nullptr;
    for (std::size_t i = 0; i < values.size(); ++i) {
        PyObject* item = PyLong_FromLongLong(values[i]);
        if (item == nullptr) return nullptr;
        PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), item);
    }
    return tuple.release();
}

PyObject* optional_int_tuple(const std::optional<std::vector<int64_t>>& values) {
    // An absent field reads as None, which is distinct from an empty tuple.
    if (!values) Py_RETURN_NONE;
    return int_tuple(*values);
}

PyObject* get_classes(PyObject* self, void*) { return optional_int_tuple(value_of(self).classes); }
PyObject* get_user_data(PyObject* self, void*) { return optional_int_tuple(value_of(self).user_data); }
PyObject* get_point_source_ids(PyObject* self, void*) { return optional_int_tuple(value_of(self).point_source_ids); }

// A return word takes precedence over return numbers. When neither is set, the result is None.
PyObject* get_returns(PyObject* self, void*) {
    const Value& filter = value_of(self);
    if (filter.return_word) return PyUnicode_FromString(core::return_word_name(*filter.return_word));
    return optional_int_tuple(filter.return_numbers);
}

PyObject* get_intensity(PyObject* self, void*) {
    const auto& range = value_of(self).intensity;
    if (!range) Py_RETURN_NONE;
    // Format "L" builds a Python int from a long long, so the pair comes back as a 2-tuple of
    // ints.
    return Py_BuildValue("(LL)", static_cast<long long>(range->min), static_cast<long long>(range->max));
}

// Templating on the member pointer lets one getter serve both gps_time and scan_angle.
template <std::optional<core::InclusiveRange<double>> Value::*field>
PyObject* get_real_range(PyObject* self, void*) {
    const auto& range = value_of(self).*field;
    if (!range) Py_RETURN_NONE;
    return Py_BuildValue("(dd)", range->min, range->max);
}

template <bool Value::*field>
PyObject* get_flag(PyObject* self, void*) {
    return PyBool_FromLong(value_of(self).*field);
}

// Every setter is nullptr, so each attribute is read-only, which makes the object immutable from
// Python. The entry order must match filter_names.
PyGetSetDef properties[] = {
    {"classes", get_classes, nullptr, "Class numbers kept (sorted), or None.", nullptr},
    {"returns", get_returns, nullptr, "A return word, return numbers kept (sorted), or None.", nullptr},
    {"intensity", get_intensity, nullptr, "The inclusive (min, max) intensity, or None.", nullptr},
    {"gps_time", get_real_range<&Value::gps_time>, nullptr, "The inclusive (min, max) GPS time, or None.", nullptr},
    {"scan_angle", get_real_range<&Value::scan_angle>, nullptr, "The inclusive (min, max) scan angle in degrees, or None.",
     nullptr},
    {"user_data", get_user_data, nullptr, "User data values kept (sorted), or None.", nullptr},
    {"point_source_ids", get_point_source_ids, nullptr, "Point source ids kept (sorted), or None.", nullptr},
    {"drop_withheld", get_flag<&Value::drop_withheld>, nullptr, nullptr, nullptr},
    {"drop_synthetic", get_flag<&Value::drop_synthetic>, nullptr, nullptr, nullptr},
    {"drop_keypoint", get_flag<&Value::drop_keypoint>, nullptr, nullptr, nullptr},
    {"drop_overlap", get_flag<&Value::drop_overlap>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The keyword arguments that build the filter again: only the fields that are set, in
// parameter order, each as its property gives it.
PyObject* state_dict(PyObject* self) {
    const Value& filter = value_of(self);
    OwnedRef dict(PyDict_New());
    if (!dict) return nullptr;
    // A flag counts as set only when it is true, so Filter(drop_withheld=False) yields an empty
    // dict and the repr "Filter()".
    const bool set[] = {filter.classes.has_value(),
                        filter.return_word.has_value() || filter.return_numbers.has_value(),
                        filter.intensity.has_value(),
                        filter.gps_time.has_value(),
                        filter.scan_angle.has_value(),
                        filter.user_data.has_value(),
                        filter.point_source_ids.has_value(),
                        filter.drop_withheld,
                        filter.drop_synthetic,
                        filter.drop_keypoint,
                        filter.drop_overlap};
    for (std::size_t i = 0; i < filter_names.size(); ++i) {
        if (!set[i]) continue;
        // Calling each table getter gives the field in its public form: sorted tuples, (min, max)
        // tuples, or the return word as a str. Passing the dict back as keywords therefore builds
        // an equal filter.
        OwnedRef field(properties[i].get(self, nullptr));
        if (!field || PyDict_SetItemString(dict.get(), filter_names[i], field.get()) < 0) return nullptr;
    }
    return dict.release();
}

// Filter(classes=(2, 6), returns='first', drop_withheld=True); Filter() keeps everything.
PyObject* filter_repr(PyObject* self) {
    OwnedRef dict(state_dict(self));
    if (!dict) return nullptr;
    OwnedRef parts(PyList_New(0));
    if (!parts) return nullptr;
    Py_ssize_t position = 0;
    PyObject* name = nullptr;
    PyObject* value = nullptr;
    // Dicts keep insertion order, so the parts follow parameter order. An empty dict joins to "",
    // which gives "Filter()".
    while (PyDict_Next(dict.get(), &position, &name, &value)) {
        OwnedRef part(PyUnicode_FromFormat("%U=%R", name, value));
        if (!part || PyList_Append(parts.get(), part.get()) < 0) return nullptr;
    }
    OwnedRef separator(PyUnicode_FromString(", "));
    if (!separator) return nullptr;
    OwnedRef joined(PyUnicode_Join(separator.get(), parts.get()));
    if (!joined) return nullptr;
    return PyUnicode_FromFormat("Filter(%U)", joined.get());
}

PyObject* filter_reduce(PyObject* self, PyObject*) {
    PyObject* dict = state_dict(self);
    if (dict == nullptr) return nullptr;
    // Format "N" hands the dict's reference to the new tuple instead of adding one, so `dict`
    // needs no decref here.
    return reduce_through(filter_reconstructor, Py_BuildValue("(N)", dict));
}

PyObject* filter_richcompare(PyObject* self, PyObject* other, int op) {
    // Only == and != are supported, and only between objects of exactly the same type. Ordering
    // returns NotImplemented, so `<` raises TypeError in Python.
    if ((op != Py_EQ && op != Py_NE) || Py_TYPE(other) != Py_TYPE(self)) Py_RETURN_NOTIMPLEMENTED;
    const bool equal = value_of(self) == value_of(other);
    return PyBool_FromLong(op == Py_EQ ? equal : !equal);
}

PyMethodDef methods[] = {
    {"__reduce__", as_method(filter_reduce), METH_NOARGS, reduce_doc},
    {nullptr, nullptr, 0, nullptr},
};

// The doc's first line and the "--" marker form the signature header CPython reads for
// __text_signature__.
const ClassParts parts = {
    .name = "vantrel.Filter",
    .doc = "Filter(*, classes=None, returns=None, intensity=None, gps_time=None, scan_angle=None, "
           "user_data=None, point_source_ids=None, drop_withheld=False, drop_synthetic=False, "
           "drop_keypoint=False, drop_overlap=False)\n--\n\n"
           "Which points an extraction keeps by their attributes; every field given must hold.\n"
           "\n"
           "Args:\n"
           "    classes: Class numbers to keep (0-255; formats 0-5 store 0-31)\n"
           "    returns: 'first', 'last', 'only', 'last_of_many', or return numbers to keep (0-15)\n"
           "    intensity: Inclusive (min, max) intensity (0-65535)\n"
           "    gps_time: Inclusive (min, max) GPS time; a NaN time is never inside\n"
           "    scan_angle: Inclusive (min, max) scan angle in degrees\n"
           "    user_data: User data values to keep (0-255)\n"
           "    point_source_ids: Point source ids to keep (0-65535)\n"
           "    drop_withheld: Drop points flagged withheld\n"
           "    drop_synthetic: Drop points flagged synthetic\n"
           "    drop_keypoint: Drop points flagged key-point\n"
           "    drop_overlap: Drop overlap points (the flag in formats 6-10, class 12 in 0-5)",
    .instance_size = sizeof(PyFilter),
    .properties = properties,
    .methods = methods,
    .construct = filter_new,
    .repr = filter_repr,
    .dealloc = filter_dealloc,
    .compare = filter_richcompare,
};

}  // namespace

PyObject* create_filter_type(PyObject* module) { return create_class(module, parts); }

PyObject* filter_from_state(PyTypeObject* type, PyObject* args) {
    PyObject* keywords = nullptr;
    // Exactly one dict is required. It is passed as keywords to the type, so an unpickled filter
    // is converted, refused and normalized exactly as a fresh Filter(...) call would be.
    if (!PyArg_ParseTuple(args, "O!", &PyDict_Type, &keywords)) return nullptr;
    OwnedRef no_arguments(PyTuple_New(0));
    if (!no_arguments) return nullptr;
    return PyObject_Call(reinterpret_cast<PyObject*>(type), no_arguments.get(), keywords);
}

// No type check is made here, so the caller must pass a Filter instance, as copy_filter does after
// its PyObject_TypeCheck.
const core::AttributeFilter& filter_value(PyObject* instance) { return value_of(instance); }

}  // namespace vantrel::bindings
