// Small RAII types for the bookkeeping of Python references, the interpreter
// lock and the thread's exception state. Shared by the library and
// java.pelsor.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <jni.h>

#include <utility>

#include "pelsor/thread_state.h"

namespace pelsor {

// Owns exactly one reference to a Python object (or nothing).
class PyRef {
 public:
  PyRef() noexcept = default;
  // Takes over a new reference (NULL allowed).
  static PyRef steal(PyObject* o) noexcept { return PyRef(o); }
  // Takes a reference of its own to a borrowed object.
  static PyRef borrow(PyObject* o) noexcept {
    Py_XINCREF(o);
    return PyRef(o);
  }
  PyRef(PyRef&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
  PyRef& operator=(PyRef&& other) noexcept {
    PyRef(std::move(other)).swap(*this);
    return *this;
  }
  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
  ~PyRef() { Py_XDECREF(obj_); }

  PyObject* get() const noexcept { return obj_; }
  // Hands the reference on to the caller.
  PyObject* release() noexcept { return std::exchange(obj_, nullptr); }
  // Gives the caller a new reference and keeps this one.
  PyObject* newref() const noexcept {
    Py_XINCREF(obj_);
    return obj_;
  }
  void reset(PyObject* o = nullptr) noexcept { PyRef(o).swap(*this); }
  void swap(PyRef& other) noexcept { std::swap(obj_, other.obj_); }
  explicit operator bool() const noexcept { return obj_ != nullptr; }

 private:
  explicit PyRef(PyObject* o) noexcept : obj_(o) {}
  PyObject* obj_ = nullptr;
};

// Holds the interpreter lock for its lifetime, from any thread; a thread
// that Python did not start keeps the state it gets for its life. The main
// interpreter's unless a slot is given. A thread that has only ever used the
// main interpreter goes through PyGILState as before; one that has states
// of others (whose first state PyGILState may not hold) switches states.
class GilGuard {
 public:
  GilGuard() noexcept : GilGuard(nullptr, 0) {}
  // `env` gets the Java exception when the interpreter of `slot` is closed
  // (or closing, unless `even_closing`); entered() tells.
  GilGuard(JNIEnv* env, unsigned slot, bool even_closing = false) noexcept {
    detail::KeptThreadState& kept = detail::kept_thread_state;
    if (slot == 0 && !kept.has_other_states && kept.ensure()) {
      gilstate_ = true;
      state_ = take_lock(PyGILState_Ensure);
    } else {
      detail::enter_other(env, slot, even_closing, &entered_);
    }
  }
  ~GilGuard() {
    if (gilstate_) {
      PyGILState_Release(state_);
    } else if (entered_.how != detail::Entered::kRefused) {
      detail::leave_other(entered_);
    }
  }
  GilGuard(const GilGuard&) = delete;
  GilGuard& operator=(const GilGuard&) = delete;

  bool entered() const noexcept { return gilstate_ || entered_.how != detail::Entered::kRefused; }

 private:
  bool gilstate_ = false;
  PyGILState_STATE state_ = PyGILState_UNLOCKED;
  detail::Entered entered_;
};

// Releases the interpreter lock for its lifetime (around a Java call).
class GilRelease {
 public:
  GilRelease() noexcept : save_(PyEval_SaveThread()) {}
  ~GilRelease() {
    take_lock([this] { PyEval_RestoreThread(save_); });
  }
  GilRelease(const GilRelease&) = delete;
  GilRelease& operator=(const GilRelease&) = delete;

 private:
  PyThreadState* save_;
};

// Saves the thread's handled-exception state (sys.exc_info()) and puts it
// back when it goes out of scope, unless restore() or drop() ran first.
class ExcInfoGuard {
 public:
  ExcInfoGuard() noexcept { PyErr_GetExcInfo(&type_, &value_, &tb_); }
  ~ExcInfoGuard() { restore(); }
  ExcInfoGuard(const ExcInfoGuard&) = delete;
  ExcInfoGuard& operator=(const ExcInfoGuard&) = delete;

  void restore() noexcept {
    if (armed_) {
      armed_ = false;
      PyErr_SetExcInfo(type_, value_, tb_);
    }
  }
  // Forgets the saved state without putting it back.
  void drop() noexcept {
    if (armed_) {
      armed_ = false;
      Py_XDECREF(type_);
      Py_XDECREF(value_);
      Py_XDECREF(tb_);
    }
  }

 private:
  PyObject* type_ = nullptr;
  PyObject* value_ = nullptr;
  PyObject* tb_ = nullptr;
  bool armed_ = true;
};

// Owns the pending exception, taken with PyErr_Fetch (all three parts may
// be NULL), until restore() makes it pending again; dropped otherwise.
class FetchedError {
 public:
  FetchedError() noexcept { PyErr_Fetch(&type_, &value_, &tb_); }
  ~FetchedError() {
    Py_XDECREF(type_);
    Py_XDECREF(value_);
    Py_XDECREF(tb_);
  }
  FetchedError(const FetchedError&) = delete;
  FetchedError& operator=(const FetchedError&) = delete;

  explicit operator bool() const noexcept { return type_ != nullptr; }
  PyObject* type() const noexcept { return type_; }
  // Makes the exception pending again and gives up this hold on it.
  void restore() noexcept {
    PyErr_Restore(std::exchange(type_, nullptr), std::exchange(value_, nullptr), std::exchange(tb_, nullptr));
  }
  // Makes the exception pending again and keeps this hold too.
  void restore_copy() const noexcept {
    Py_XINCREF(type_);
    Py_XINCREF(value_);
    Py_XINCREF(tb_);
    PyErr_Restore(type_, value_, tb_);
  }

 private:
  PyObject* type_ = nullptr;
  PyObject* value_ = nullptr;
  PyObject* tb_ = nullptr;
};

// Takes the pending exception as the one being handled, as an `except`
// clause does, and ends the handling when it goes out of scope.
class HandledException {
 public:
  // Returns false (with a new exception set) if normalising fails.
  bool take() noexcept {
    PyErr_Fetch(&type_, &value_, &tb_);
    PyErr_NormalizeException(&type_, &value_, &tb_);
    if (PyErr_Occurred()) return false;
    if (tb_ && value_ && PyException_SetTraceback(value_, tb_) < 0) {
      return false;
    }
    Py_XINCREF(type_);
    Py_XINCREF(value_);
    Py_XINCREF(tb_);
    PyErr_SetExcInfo(type_, value_, tb_);
    return true;
  }
  ~HandledException() {
    Py_XDECREF(type_);
    Py_XDECREF(value_);
    Py_XDECREF(tb_);
  }
  PyObject* value() const noexcept { return value_; }

 private:
  PyObject* type_ = nullptr;
  PyObject* value_ = nullptr;
  PyObject* tb_ = nullptr;
};

}  // namespace pelsor
