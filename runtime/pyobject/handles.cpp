// Making, releasing and converting the handles of Java PyObjects.
#include <algorithm>
#include <vector>

#include "pyobject/objects.h"

using namespace pelsor;

namespace pelsor {

bool result_ref_of(JNIEnv* env, PyObject* result, jobject* out) {
  if (!PyObject_TypeCheck(result, state.JNIRef)) {
    PyErr_Format(state.TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(result)->tp_name, state.JNIRef->tp_name);
    return false;
  }
  auto* ref = reinterpret_cast<contract::JNIRef*>(result);
  *out = ref->vtab->result_ref(ref, env);
  return true;
}

}  // namespace pelsor

extern "C" JNIEXPORT void JNICALL Java_com_kavreen_python_PyObject_closeNative(JNIEnv* env, jobject self) {
  native_frame_void(env, "pelsor_java.Java_com_kavreen_python_PyObject_closeNative", [&]() -> Outcome<Void> {
    PyObject* obj = state.j2p_pyobject(env, self);
    if (!obj) return Failed{};
    // One reference came from j2p_pyobject, the other is the handle's.
    Py_DECREF(obj);
    Py_DECREF(obj);
    return Void{};
  });
}

// Releases the handles of PyObjects that Java collected without their being
// closed; the Java side guarantees that each is released only here.
extern "C" JNIEXPORT void JNICALL Java_com_kavreen_python_PyObject_closeHandlesNative(JNIEnv* env, jclass,
                                                                                      jlongArray handles, jint count) {
  if (!handles || count <= 0) return;
  jsize n = std::min(count, env->GetArrayLength(handles));
  // Copied out first: releasing may run Python code, which may call Java.
  std::vector<jlong> batch(static_cast<size_t>(n));
  env->GetLongArrayRegion(handles, 0, n, batch.data());
  native_frame_void(env, "pelsor_java.Java_com_kavreen_python_PyObject_closeHandlesNative", [&]() -> Outcome<Void> {
    // A handle is the address of the object whose reference it owns.
    for (jlong handle : batch) contract::Handle::release(handle);
    return Void{};
  });
}

extern "C" JNIEXPORT jlong JNICALL Java_com_kavreen_python_PyObject_fromJavaNative(JNIEnv* env, jclass, jobject value) {
  return native_frame<jlong>(env, "pelsor_java.Java_com_kavreen_python_PyObject_fromJavaNative", 0,
                             [&]() -> Outcome<jlong> {
                               PyRef converted = j2p(env, value);
                               if (!converted) return Failed{};
                               return handle_of(env, converted.get());
                             });
}

extern "C" JNIEXPORT jobject JNICALL Java_com_kavreen_python_PyObject_toJava(JNIEnv* env, jobject self, jclass cls) {
  static constexpr const char* kWhere = "pelsor_java.Java_com_kavreen_python_PyObject_toJava";
  return native_frame<jobject>(env, kWhere, nullptr, [&]() -> Outcome<jobject> {
    PyRef obj = this_object(env, self);
    if (!obj) return Failed{};
    if (!cls) {
      PyRef record = make_saved_exception(state.s.cls_NullPointerException);
      if (!record) return Failed{};
      return Rethrow{std::move(record)};
    }
    PyRef holder = local_ref(env, cls);
    if (!holder) return Failed{};
    PyRef signature = PyRef::steal(state.box_sig(env, as_jniref(holder)));
    holder.reset();
    if (!signature) return Failed{};
    PyRef result = PyRef::steal(state.p2j(env, signature.get(), obj.get(), nullptr));
    jobject converted = nullptr;
    if (!result || !result_ref_of(env, result.get(), &converted)) {
      if (PyErr_ExceptionMatches(state.TypeError)) return rethrow_as<jobject>(state.s.cls_ClassCastException, kWhere);
      return Failed{};
    }
    return converted;
  });
}
