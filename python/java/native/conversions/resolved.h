// The Java classes of a conversion, from the shared table.
#pragma once

#include "pelsor/java_classes.h"
#include "vm.h"

namespace pelsor::ext {

// Whether `c` is resolved: false with its Java error raised in Python.
inline bool resolved(JNIEnv* env, java::Class& c) { return c.ready(env) || (raise_java_exception(env), false); }

}  // namespace pelsor::ext
