// The buffer protocol of Java primitive arrays, and Python buffers made
// into Java primitive arrays.
#pragma once

#include "types.h"

namespace pelsor::ext {

// The buffer procedures of JavaArray.
extern PyBufferProcs array_buffer_procs;

// Whether a Python object with a buffer (not a proxy) fills an array of
// type `t` in one copy: its items are of the element type's size and kind.
bool buffer_fits(PyObject* v, JavaType* t);
// A new Java array of type `t` (primitive elements) holding the items of
// the buffer of `v`, as a new local reference; NULL with a TypeError that
// names both item sizes when they differ.
jarray buffer_to_array(JNIEnv* env, PyObject* v, JavaType* t);

}  // namespace pelsor::ext
