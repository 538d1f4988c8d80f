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

namespace {

// The boxed signatures of the classes converted to last. A class never
// changes its signature, so only the class is compared (weak references,
// so that the cache keeps no class loader alive).
class SignatureCache {
 public:
  PyRef get(JNIEnv* env, jclass cls) {
    for (Entry& e : entries_) {
      if (e.cls && env->IsSameObject(e.cls, cls)) return PyRef::borrow(e.signature);
    }
    PyRef holder = local_ref(env, cls);
    if (!holder) return PyRef();
    PyRef signature = PyRef::steal(state.box_sig(env, as_jniref(holder)));
    if (!signature) return PyRef();
    Entry& slot = entries_[next_];
    next_ = (next_ + 1) % kSize;
    jweak weak = env->NewWeakGlobalRef(cls);
    if (!weak) {
      env->ExceptionClear();
      return signature;
    }
    if (slot.cls) env->DeleteWeakGlobalRef(slot.cls);
    Py_XDECREF(slot.signature);
    slot.cls = weak;
    slot.signature = signature.newref();
    return signature;
  }

 private:
  static constexpr int kSize = 4;
  struct Entry {
    jweak cls = nullptr;
    PyObject* signature = nullptr;
  };
  Entry entries_[kSize];
  int next_ = 0;
};

// Only touched with the interpreter lock held.
SignatureCache signatures;

// java.lang.String, for the direct conversion of a str result.
jclass string_class(JNIEnv* env) {
  static jclass cls = nullptr;
  if (!cls) {
    jclass local = env->FindClass("java/lang/String");
    if (!local) {
      env->ExceptionClear();
      return nullptr;
    }
    cls = static_cast<jclass>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
  }
  return cls;
}

}  // namespace

contract::J2pObjectFn direct_j2p_object() {
  static contract::J2pObjectFn found = nullptr;
  static bool looked = false;
  if (looked) return found;
  looked = true;
  PyRef pelsor = PyRef::steal(PyImport_Import(state.s.java_pelsor));
  PyRef capi = pelsor ? PyRef::steal(PyObject_GetAttr(pelsor.get(), state.s.__pyx_capi__)) : PyRef();
  PyObject* capsule =
      capi && PyDict_Check(capi.get()) ? PyDict_GetItemString(capi.get(), contract::kNameJ2pObject) : nullptr;
  if (capsule && PyCapsule_IsValid(capsule, contract::kSigJ2pObject)) {
    found = reinterpret_cast<contract::J2pObjectFn>(PyCapsule_GetPointer(capsule, contract::kSigJ2pObject));
  }
  PyErr_Clear();
  return found;
}

Outcome<jobject> java_value(JNIEnv* env, PyObject* value, jclass cls, const Where& where) {
  PyRef result;
  jclass string = PyUnicode_CheckExact(value) ? string_class(env) : nullptr;
  if (string && env->IsSameObject(cls, string)) {
    // What p2j gives a str for String, without the class's signature.
    result = PyRef::steal(reinterpret_cast<PyObject*>(state.p2j_string(env, value)));
  } else {
    PyRef signature = signatures.get(env, cls);
    if (!signature) return Failed{};
    result = PyRef::steal(state.p2j(env, signature.get(), value, nullptr));
  }
  jobject converted = nullptr;
  if (!result || !result_ref_of(env, result.get(), &converted)) {
    if (PyErr_ExceptionMatches(state.TypeError)) return rethrow_as<jobject>(state.s.cls_ClassCastException, where);
    return Failed{};
  }
  return converted;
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
    for (jlong handle : batch) Py_DECREF(reinterpret_cast<PyObject*>(static_cast<intptr_t>(handle)));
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
    return java_value(env, obj.get(), cls, kWhere);
  });
}
