// Python source run from Java, and the calls from Java that need a namespace
// where no Python frame gives one.
#pragma once

#include "pelsor_java.h"

namespace pelsor {

// Calls `callable` as PyObject_Call does. On a thread with no Python frame,
// the builtins that read the caller's frame (eval and exec without globals,
// globals, locals, and vars and dir without an argument) use the namespace
// of __main__, as they would at the top level of a script.
PyObject* call_from_java(PyObject* callable, PyObject* args, PyObject* kwargs);

}  // namespace pelsor
