// Python objects that implement Java interfaces.
#pragma once

#include "types.h"

namespace pelsor::ext {

// The Java object standing for a Python object that implements interfaces,
// as a new local reference; NULL with an error set.
jobject implementation_object(JNIEnv* env, PyObject* v, JavaType* t);
// The interfaces a Python object declares, borrowed; NULL when none.
PyObject* declared_interfaces(PyObject* v);
bool register_handler_natives(JNIEnv* env, jclass handler);

}  // namespace pelsor::ext
