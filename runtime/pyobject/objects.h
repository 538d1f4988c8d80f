// What the PyObject native methods share: the object a Java PyObject stands
// for, Java arguments made Python values, and the integer narrowing of JNI
// results.
#pragma once

#include <cstdint>

#include "exceptions/frame.h"
#include "pelsor_java.h"

namespace pelsor {

inline contract::JNIRef* as_jniref(const PyRef& holder) { return reinterpret_cast<contract::JNIRef*>(holder.get()); }

// The Python object whose reference the handle of `self` owns.
inline PyRef this_object(JNIEnv* env, jobject self) { return PyRef::steal(capi.j2p_pyobject(env, self)); }

// The object of `self`, borrowed, for the few immutable values that are
// read without the interpreter lock: the handle's reference keeps it alive
// while Java's use count holds the PyObject open. NULL, with nothing
// pending, for a closed handle and once the interpreter has begun to
// finalize; the caller then goes through the frame.
PyObject* unlocked_object(JNIEnv* env, jobject self);

// A Java String as a Python str, straight from the jstring (a String gives
// the same str as through a holder).
PyRef j2p_string(JNIEnv* env, jstring text);

// getattr(obj, name), `name` a str. Of a plain module whose type (built in,
// never changed) has no attribute of that name, the generic lookup gives
// the module dictionary's entry wherever there is one: that is read here
// without the lookup's steps, and everything else takes them.
inline PyRef get_attribute(PyObject* obj, PyObject* name) {
  if (PyModule_CheckExact(obj) && PyUnicode_CheckExact(name) && !_PyType_Lookup(&PyModule_Type, name)) {
    PyObject* dict = PyModule_GetDict(obj);
    PyObject* found = dict ? PyDict_GetItemWithError(dict, name) : nullptr;
    if (found) return PyRef::borrow(found);
    if (PyErr_Occurred()) return PyRef();
  }
  return PyRef::steal(PyObject_GetAttr(obj, name));
}

// Any Java object as its Python value.
inline PyRef j2p(JNIEnv* env, jobject obj) {
  PyRef holder = local_ref(env, obj);
  if (!holder) return PyRef();
  return PyRef::steal(capi.j2p(env, as_jniref(holder)));
}

// 0 is also the handle of an ordinary result (None), so only a pending
// error makes it a failure.
inline Outcome<jlong> handle_outcome(jlong handle) {
  if (handle == 0 && PyErr_Occurred()) return Failed{};
  return handle;
}

// A handle for Java of `obj`.
inline Outcome<jlong> handle_of(JNIEnv* env, PyObject* obj) { return handle_outcome(capi.p2j_pyobject(env, obj)); }

// The Java object a holder stands for, if `result` is a holder at all;
// raises TypeError "Cannot convert ..." otherwise.
bool result_ref_of(JNIEnv* env, PyObject* result, jobject* out);

// `value` as a Java object of class `cls` (not null), as toJava converts:
// a TypeError of the conversion goes to Java as ClassCastException, thrown
// under the traceback name of `where`. `is_string` tells, where the caller
// knows it, that `cls` is String; false leaves that to be found.
Outcome<jobject> java_value(JNIEnv* env, PyObject* value, ::jclass cls, const Where& where, bool is_string = false);

// Turns the pending Java exception into the Python exception that stands
// for it, which the frame throws back to Java as that same Java exception.
// False when none is pending.
bool java_failed(JNIEnv* env);

// `value` as the primitive type of index `kind` (boolean, byte, char, short,
// int, long, float, double), converted as toBoolean ... toDouble convert,
// in the 64 bits that cross to Java for it: integers widened, float and
// double as the bits of a double.
Outcome<jlong> primitive_bits(JNIEnv* env, PyObject* value, jint kind, const Where& where);

// Python's integer conversion as C integer results need it: an int passes
// unchanged, anything else goes through its __int__.
PyRef as_int(PyObject* value);

// Narrowings of a Python integer to the C type of a JNI result. Each returns
// false with an OverflowError or TypeError set.
bool narrow_uint8(PyObject* value, uint8_t* out);
bool narrow_int8(PyObject* value, int8_t* out);
bool narrow_int16(PyObject* value, int16_t* out);
bool narrow_int32(PyObject* value, int32_t* out);
bool narrow_int64(PyObject* value, int64_t* out);

}  // namespace pelsor
