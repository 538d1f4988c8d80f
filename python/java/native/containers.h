// Python containers where Java wants a collection: a dict where Java wants a
// Map, a list where it wants a List, a set where it wants a Set, any of
// them or another iterable where it wants a Collection or an Iterable.
#pragma once

#include "types.h"

namespace pelsor::ext {

// Whether `v` is a Python container that Java type `t` takes as a copy:
// kFitCollection, else kFitNone; kFitError with an error set when finding
// out failed. Never for proxies, str or bytes.
int fit_container(JNIEnv* env, PyObject* v, JavaType* t);
// A new java.util collection holding the items of `v` (new local
// reference), for a `t` that fit_container accepts; NULL with an error set.
jobject container_to_java(JNIEnv* env, PyObject* v, JavaType* t);

}  // namespace pelsor::ext
