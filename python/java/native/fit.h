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

// What a number of another library (numpy's scalars, any object with
// __index__ or __float__) stands for where Java wants a number: 'J' an
// integer, 'D' a floating value, 'Z' numpy's boolean; 0 for anything else,
// int, float, bool and str included, which have rules of their own.
char number_kind(PyObject* v);
// That number as a plain int, float or bool (new reference).
PyObject* plain_number(PyObject* v, char kind);
// Whether `t` takes such a number as its plain value: where it cannot hold
// the Python object itself. Object keeps the object, whose type and exact
// value (a Decimal's digits) a conversion would lose.
inline bool takes_number(const JavaType* t) { return t->is_primitive() || !(t->accepts & kAcceptPyObject); }

// The bit of `accepts` of the box of a primitive letter.
uint16_t box_accept(char letter);

// kFitError with an error set when finding the fit failed.
int fit(JNIEnv* env, PyObject* v, JavaType* t);
// The cache key of an argument for overload choice: its type and the facts
// about its value that decide fit; 0 when the value decides more than that.
uintptr_t fit_key(PyObject* v);

}  // namespace pelsor::ext
