// The Java types that convert to and from Python values of their own: one
// row per type, each defined in a file of its own beside this one. The
// overload fit, the conversions both ways and the deep copies
// (toPlainJava/fromPlainJava) all read the rows, and the Java side learns
// from them which arguments to convert (PlainJava).
//
// Adding a type takes one file and one row:
// 1. conversions/<type>.cpp defines `extern const Conversion kConvert<Type>`:
//    the Java class with the members its conversions call (a java::Class,
//    resolved with the package's other classes), the Python class whose instances convert (by module and name,
//    found only once that module is imported: no value of an unimported
//    class can exist), and the two functions that convert.
// 2. Its row, X(<Type>), at the end of PELSOR_CONVERSION_ROWS (registry.cpp).
// What the row then gives: a Python value of the class meeting a Java
// parameter, field or toJava of the Java type (or of a supertype that cannot
// hold a Python object, such as Number or Comparable) converts; where Java
// takes any object (Object, Serializable) the Python object stays itself, as
// a Decimal or a numpy scalar does. toPlainJava makes the Java type of the
// value, fromPlainJava and Java's call arguments the Python value. A Java
// method's result of the type stays a Java object in Python.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pelsor/java_classes.h"
#include "pelsor/jni_refs.h"
#include "types.h"

namespace pelsor::ext {

struct Conversion {
  java::Class* java;  // the Java type and the members its conversions call
  // The Python class whose instances (of subclasses too) convert; a null
  // module for a type whose values the fit of their own kind finds
  // (BigInteger: ints beyond a Java long).
  const char* python_module;
  const char* python_name;
  // A Python value of the class as a new local reference to a Java object
  // of the type, or NULL with a Python error set (ValueError for a value
  // the type has no counterpart of).
  jobject (*to_java)(JNIEnv* env, PyObject* v);
  // A Java object of the type (not null) as a new reference, or NULL with a
  // Python error set; `python_class` is the Python class, its module
  // imported (NULL for a type without one).
  PyObject* (*to_python)(JNIEnv* env, jobject obj, PyObject* python_class);
};

extern const Conversion kConvertBigInteger;
extern const Conversion kConvertByteArray;

// Row 0 is BigInteger, whose accept bit the ints' own rules read; the
// arrays make byte[] (row 1) of bytes themselves.
extern const Conversion* const kConversions[];
extern const size_t kConversionCount;

// The bit of `accepts` of a type that a value of row `row` can be assigned
// to.
inline uint32_t conversion_accept(int row) { return kAcceptConverted << row; }

// Finds every row's class and members; false with a Python error set.
bool ready_conversions(JNIEnv* env);
// Marks the rows whose Java type `t` (of class `cls`) takes, and the row it
// converts as in fromPlainJava.
void classify_conversions(JNIEnv* env, jclass cls, JavaType* t);
// The row whose Python class `v` is an instance of, or -1. Never fails.
int conversion_of(PyObject* v);
// How well a value of row `row` fits `t` (kFitNone where `t` does not take
// the row's Java type, or takes any Python object as itself).
int fit_conversion(int row, const JavaType* t);

// For the library's deep copies: the plain Java value of `v` in *out: 1
// when a row converts `v` (an int beyond a long included), 0 when none
// does, -1 with a Python error set.
int plain_to_java(JNIEnv* env, PyObject* v, jobject* out);
// The Python value of a Java object of a row's type (not null); NULL with
// no error set when no row converts it.
PyObject* plain_to_python(JNIEnv* env, jobject obj);
// A new local Class[] of every row's class, for the Java side's test of
// which arguments convert.
jobjectArray converted_classes(JNIEnv* env);

}  // namespace pelsor::ext
