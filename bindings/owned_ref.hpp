#pragma once
// OwnedRef: the one owner of a strong Python reference, released on every path.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace vantrel::bindings {

class OwnedRef {
public:
    OwnedRef() noexcept = default;
    // Takes over a new reference (nullptr allowed, e.g. a failed call).
    explicit OwnedRef(PyObject* owned) noexcept : object_(owned) {}
    // Adds a reference of its own to a borrowed object.
    static OwnedRef borrow(PyObject* borrowed) noexcept {
        Py_XINCREF(borrowed);
        return OwnedRef(borrowed);
    }

    OwnedRef(const OwnedRef&) = delete;
    OwnedRef& operator=(const OwnedRef&) = delete;
    OwnedRef(OwnedRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    OwnedRef& operator=(OwnedRef&& other) noexcept {
        if (this != &other) {
            Py_XDECREF(object_);
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    ~OwnedRef() { Py_XDECREF(object_); }

    PyObject* get() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }
    // Hands the reference to the caller, e.g. as a return value or to a stealing call.
    [[nodiscard]] PyObject* release() noexcept { return std::exchange(object_, nullptr); }

private:
    PyObject* object_ = nullptr;
};

}  // namespace vantrel::bindings
