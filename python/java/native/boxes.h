// Python values that name the Java box they cross as: java.JInt(5) is the
// int 5 that Java receives as an Integer wherever it takes a reference,
// where a plain int would be a Long.
#pragma once

#include "types.h"

namespace pelsor::ext {

// The primitive letter of the box that `v` names, or 0 for any other value.
char named_box(PyObject* v);
// The typed value of box `letter` holding `plain` (an int, float or str); a
// Boolean has none, and gives `plain` itself (new reference).
PyObject* typed_box(char letter, PyObject* plain);
// A Java object for Python code that named its class (a cast, a
// constructor): a box other than Boolean as its typed value, anything else
// as j2p_object gives it.
PyObject* j2p_named(JNIEnv* env, jobject obj, JavaType* t);
// Adds JByte, JShort, JInt, JLong, JFloat, JDouble and JChar to `module`.
bool ready_box_types(PyObject* module, State& s);

}  // namespace pelsor::ext
