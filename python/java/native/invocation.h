// Calls of Java constructors and methods from Python.
#pragma once

#include "members.h"
#include "overloads.h"

namespace pelsor::ext {

// Runs a chosen overload. `self` is the Java object of an instance call,
// NULL for a static call or a constructor; `ctor_args` are the arguments a
// new Throwable's proxy keeps. Called once per entry from Python, whose
// local frame keeps the converted arguments until the entry ends.
PyObject* invoke_overload(JNIEnv* env, const Overload* ov, bool spread, jobject self, PyObject* const* args,
                          Py_ssize_t n, PyObject* ctor_args = nullptr);
// Chooses the overload of `g` that fits the arguments and calls it: on
// `self` (the Java object of an instance call, or NULL) unless the overload
// is static. A TypeError lists the candidates when none fits.
PyObject* call_group(JNIEnv* env, const MethodGroup* g, ChoiceCache* cache, CallMode mode, jobject self,
                     PyObject* const* args, Py_ssize_t n, PyObject* ctor_args = nullptr);
// Calls the constructor of `t` that fits a tuple of arguments: a new proxy.
PyObject* construct(JNIEnv* env, JavaType* t, PyObject* args);

}  // namespace pelsor::ext
