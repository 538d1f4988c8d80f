// Small Python operations that the exception bridge spells out in C: calls,
// unpacking with the interpreter's own messages, and Java class lookup.
#pragma once

#include "pelsor_java.h"

namespace pelsor {

inline PyRef getattr(PyObject* o, PyObject* name) { return PyRef::steal(PyObject_GetAttr(o, name)); }

template <typename... Args>
PyRef call(PyObject* fn, Args*... args) {
  PyObject* argv[sizeof...(args) + 1] = {static_cast<PyObject*>(args)..., nullptr};
  return PyRef::steal(_PyObject_Vectorcall(fn, argv, sizeof...(args), nullptr));
}

template <typename... Args>
PyRef call_method(PyObject* o, PyObject* name, Args*... args) {
  return PyRef::steal(PyObject_CallMethodObjArgs(o, name, static_cast<PyObject*>(args)..., nullptr));
}

// java.jclass(name), with `java` read as a module global.
inline PyRef jclass(PyObject* name) {
  PyRef java = module_global(state().s.java);
  PyRef fn = java ? getattr(java.get(), state().s.jclass) : PyRef();
  return fn ? call(fn.get(), name) : PyRef();
}

// Fills `items` with new references to the `n` items of `seq`, or returns
// false with TypeError (not iterable) or ValueError (wrong count) set.
inline bool unpack(PyObject* seq, PyRef* items, Py_ssize_t n) {
  if ((PyTuple_CheckExact(seq) && PyTuple_GET_SIZE(seq) == n) ||
      (PyList_CheckExact(seq) && PyList_GET_SIZE(seq) == n)) {
    PyObject** src = PySequence_Fast_ITEMS(seq);
    for (Py_ssize_t i = 0; i < n; ++i) items[i] = PyRef::borrow(src[i]);
    return true;
  }
  PyRef it = PyRef::steal(PyObject_GetIter(seq));
  if (!it) {
    if (PyErr_ExceptionMatches(PyExc_TypeError) && !Py_TYPE(seq)->tp_iter && !PySequence_Check(seq)) {
      PyErr_Clear();
      PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(seq)->tp_name);
    }
    return false;
  }
  for (Py_ssize_t i = 0; i < n; ++i) {
    items[i] = PyRef::steal(PyIter_Next(it.get()));
    if (!items[i]) {
      if (!PyErr_Occurred()) {
        PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected %zd, got %zd)", n, i);
      }
      return false;
    }
  }
  PyRef extra = PyRef::steal(PyIter_Next(it.get()));
  if (extra) {
    PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", n);
    return false;
  }
  return !PyErr_Occurred();
}

}  // namespace pelsor
