// Exceptions that cross between the languages: the Java frames of a Java
// exception in its Python traceback, and a Python exception that went
// through Java coming back as itself.
#pragma once

#include "types.h"

namespace pelsor::ext {

// Adds the Java frames of `t` to the traceback of the pending Python
// exception that stands for it: the frames from where it was thrown to
// where Java was entered from Python, innermost last. `after_python` skips
// the Python frames that a Java exception made from a Python one carries
// first. Best effort: the pending exception stays as it is on any failure.
// Looks up what the functions below use; once, at start-up.
bool ready_crossings(JNIEnv* env);
void add_java_frames(JNIEnv* env, jthrowable t, bool after_python);
// The Python exception that `t` was made from (new reference), or NULL
// with no error set.
PyObject* crossed_exception(JNIEnv* env, jthrowable t);

}  // namespace pelsor::ext
