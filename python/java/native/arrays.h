// Java arrays: their proxy classes and their making from Python values.
#pragma once

#include "types.h"

namespace pelsor::ext {

// A new Java array of type `t` from a Python sequence, bytes included, or
// from items (local references).
jarray sequence_to_array(JNIEnv* env, PyObject* seq, JavaType* t);
jarray items_to_array(JNIEnv* env, PyObject* const* items, Py_ssize_t n, JavaType* t);
// Calling an array proxy class: from a sequence, a length or `instance=`.
PyObject* new_array(JNIEnv* env, JavaType* t, PyObject* args, PyObject* kwargs);
bool ready_array_types(PyObject* module, State& s);
// jarray(signature)
PyObject* find_array_class(PyObject* sig, State& s);

}  // namespace pelsor::ext
