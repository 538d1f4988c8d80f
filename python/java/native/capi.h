// The C functions that libpelsor_java imports from __pyx_capi__.
#pragma once

#include "holders.h"

namespace pelsor::ext {

// Declares plain functions that carry strings, primitives, objects and containers across the Java
// and Python boundary. For those returning PyObject*, null reports a failure while None is a
// proper result, so callers test for null first. capi_plain_to_java reports through its int and
// hands the object back through out.
PyObject* capi_j2p(JNIEnv* env, JNIRef* ref);
PyObject* capi_j2p_string(JNIEnv* env, JNIRef* ref);
PyObject* capi_j2p_pyobject(JNIEnv* env, jobject obj);
PyObject* capi_j2p_object(JNIEnv* env, jobject obj);
PyObject* capi_j2p_argument(JNIEnv* env, jobject obj, jclass skip);
PyObject* capi_j2p_string_obj(JNIEnv* env, jstring text);
jstring capi_p2j_string_ref(JNIEnv* env, PyObject* value);
PyObject* capi_j2p_primitive(int kind, jlong bits);
PyObject* capi_p2j(JNIEnv* env, PyObject* target, PyObject* value, contract::P2jOptArgs* opt);
JNIRef* capi_p2j_string(JNIEnv* env, PyObject* value);
jlong capi_p2j_pyobject(JNIEnv* env, PyObject* value);
// Returns None when the value fits; skip_dispatch has no effect on the check.
PyObject* capi_check_range_float32(PyObject* value, int skip_dispatch);
PyObject* capi_check_range_char(PyObject* value, int skip_dispatch);
PyObject* capi_box_sig(JNIEnv* env, JNIRef* ref);
PyObject* capi_set_jvm(JavaVM* jvm);
int capi_plain_to_java(JNIEnv* env, PyObject* value, jobject* out);
PyObject* capi_plain_to_python(JNIEnv* env, jobject obj);
jobjectArray capi_converted_classes(JNIEnv* env);

}  // namespace pelsor::ext
