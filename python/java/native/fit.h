// How well a Python value fits a Java type, for overload choice.
#pragma once

#include <cstdint>

#include "types.h"

namespace pelsor::ext {

// How well a Python value fits a Java type, best last. An overload is
// chosen first among those whose every argument fits at kFitStrict or
// better, as Java tries strict and boxing conversions before others.
enum Fit : int {
  kFitError = -1,  // the fit could not be found out: an error is set
  kFitNone = 0,
  kFitWrap = 1,        // an opaque PyObject; a lossy double to float
  kFitLossy = 2,       // an int to a narrower or boxed floating type
  kFitCollection = 3,  // a Python container copied into a java.util collection
  kFitStrict = 4,      // boxing then widening; null; a char from a str
  kFitBox = 5,         // boxing to the matching box
  kFitRefWiden = 6,    // reference widening
  kFitDouble = 7,      // an int to double
  kFitFloat = 8,       // an int to float
  kFitWiden = 9,       // an int to long
  kFitExact = 10,
};

// The range an int falls in, narrowest first.
enum IntRange { kInt8, kInt16, kInt32, kInt64, kBeyond };
IntRange int_range(PyObject* v, long long* out);

inline bool is_int(PyObject* v) { return PyLong_Check(v) && !PyBool_Check(v); }
inline bool is_sequence_for_array(PyObject* v) { return PyList_Check(v) || PyTuple_Check(v); }

// kFitError with an error set when finding the fit failed.
int fit(JNIEnv* env, PyObject* v, JavaType* t);
// The cache key of an argument for overload choice: its type and the facts
// about its value that decide fit; 0 when the value decides more than that.
uintptr_t fit_key(PyObject* v);

}  // namespace pelsor::ext
