// Python protocols of the Java collection and resource interfaces.
#pragma once

#include "types.h"

namespace pelsor::ext {

// Adds the Python protocols of the collection and resource interfaces that
// `t` implements (len, iteration, indexing, with) to a proxy class's dict.
bool add_protocols(JNIEnv* env, JavaType* t, PyObject* dict);
// Registers the collection interfaces that `t` implements with
// collections.abc, once `cls`, its new proxy class, exists.
bool register_protocols(JNIEnv* env, JavaType* t, PyObject* cls);

}  // namespace pelsor::ext
