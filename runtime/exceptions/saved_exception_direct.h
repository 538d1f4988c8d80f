// The direct path of the conversion of a Python exception into a new
// PyException (saved_exception_direct.cpp).
#pragma once

#include "pelsor/jni_refs.h"
#include "pelsor_java.h"

namespace pelsor {

// Whether the direct path stands for the described steps now; false
// (nothing set) where those must run. With the interpreter lock held.
bool direct_exception_applies(JNIEnv* env);

// The new PyException for `text`, its stack trace the Python frames
// followed by its own; null with an error set.
jni::Local<> direct_exception(JNIEnv* env, PyObject* text, jobjectArray python_frames);

}  // namespace pelsor
