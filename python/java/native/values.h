// Conversion of single values between Python and Java.
#pragma once

#include <cstddef>

#include "pelsor/jni_refs.h"
#include "types.h"

namespace pelsor::ext {

// A reference for `v` as type `t`, or NULL (with *ok false on error). The
// result is a new local reference.
jobject p2j_ref(JNIEnv* env, PyObject* v, JavaType* t, bool* ok);
// Raises the OverflowError of a value outside the range of `t`; false.
bool out_of_range(PyObject* v, JavaType* t);
// Raises the TypeError of a value that `t` cannot hold; NULL.
std::nullptr_t cannot_convert(PyObject* v, JavaType* t);
// A Python value as a value of the primitive type `t` (not void), checked
// for its range: false with an error set when it does not convert.
bool primitive_of(PyObject* v, JavaType* t, jvalue* out);
// Python value to a Java value of `t`. A reference result is a new local
// reference, owned by `refs` when given, else by the caller.
bool p2j_value(JNIEnv* env, PyObject* v, JavaType* t, jvalue* out, jni::Locals* refs);
// Java reference (a local or global reference, null allowed) to Python: str,
// int, float, bool, None, the object of a Java PyObject, or a proxy.
PyObject* j2p_object(JNIEnv* env, jobject obj, JavaType* hint = nullptr);
// The same for an object (not null) whose runtime type `t` is known.
PyObject* j2p_object_of_type(JNIEnv* env, jobject obj, JavaType* t);
PyObject* j2p_value(JNIEnv* env, const jvalue& v, JavaType* t);
// What j2p_object_of_type gives for a box of the primitive `letter` that
// holds `bits` (integers widened, float and double as the bits of a double).
PyObject* j2p_box_bits(char letter, jlong bits);
// A Python object that is neither a proxy nor a common value as a new local
// com.kavreen.python.PyObject.
jobject wrap_pyobject(JNIEnv* env, PyObject* v);
// The object a Java PyObject holds (new reference).
PyObject* unwrap_pyobject(JNIEnv* env, jobject o);

}  // namespace pelsor::ext
