// Making, releasing and converting the handles of Java PyObjects.
#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "pelsor/java_classes.h"
#include "pelsor/jni_refs.h"
#include "pelsor/python_compat.h"
#include "pelsor/thread_state.h"
#include "pyobject/objects.h"

using namespace pelsor;

namespace pelsor {

bool result_ref_of(JNIEnv* env, PyObject* result, jobject* out) {
  if (!PyObject_TypeCheck(result, state().JNIRef)) {
    PyErr_Format(state().TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(result)->tp_name,
                 state().JNIRef->tp_name);
    return false;
  }
  auto* ref = reinterpret_cast<contract::JNIRef*>(result);
  *out = ref->vtab->result_ref(ref, env);
  return true;
}

namespace {

// Python values of the Java objects converted last, by the identity of the
// Java object, for objects that never change: a class keeps its signature,
// a String its text. Weak references, so that the cache keeps no class
// loader or String alive.
class IdentityCache {
 public:
  template <typename Make>
  PyRef get(JNIEnv* env, jobject key, Make&& make) {
    // Entries in the order of their last use, so that the object used
    // most costs one comparison.
    for (Entry* e = entries_; e != entries_ + kSize; ++e) {
      if (!e->key || !env->IsSameObject(e->key.get(), key)) continue;
      if (e != entries_) std::rotate(entries_, e, e + 1);
      return PyRef::borrow(entries_[0].value.get());
    }
    PyRef value = make();
    if (!value) return PyRef();
    jni::Weak weak = jni::Weak::make(env, key);
    if (!weak) {
      env->ExceptionClear();
      return value;
    }
    // In place of the one used least.
    std::rotate(entries_, entries_ + kSize - 1, entries_ + kSize);
    Entry& slot = entries_[0];
    slot.key = std::move(weak);
    slot.value = PyRef::borrow(value.get());
    return value;
  }

 private:
  static constexpr int kSize = 4;
  struct Entry {
    jni::Weak key;
    PyRef value;
  };
  Entry entries_[kSize];
};

InterpreterLocal<IdentityCache> signatures;
InterpreterLocal<IdentityCache> names;

}  // namespace

namespace {

// The handle field of PyObject, the same for every subclass; NULL, with
// nothing pending, where it cannot be found.
jfieldID handle_field(JNIEnv* env) {
  if (java::PyObjectClass.ready(env)) return java::PyObjectClass.field(java::py_object::kHandle);
  env->ExceptionClear();
  return nullptr;
}

}  // namespace

PyObject* unlocked_object(JNIEnv* env, jobject self) {
  // The first is set as the atexit functions run, where a kept thread
  // state watches for it; the second once objects may be freed.
  if (detail::finalizing.load() || compat::is_finalizing()) return nullptr;
  jfieldID field = handle_field(env);
  return field ? contract::Handle::borrow(env->GetLongField(self, field)) : nullptr;
}

PyRef j2p_string(JNIEnv* env, jstring text) {
  // A String gives the same str as through a holder; names are interned,
  // as Python interns the names in its code.
  if (!text) return PyRef::steal(capi.j2p_object(env, text));
  return names->get(env, text, [&] {
    PyObject* name = capi.j2p_object(env, text);
    if (name && PyUnicode_CheckExact(name)) PyUnicode_InternInPlace(&name);
    return PyRef::steal(name);
  });
}

bool java_failed(JNIEnv* env) {
  if (!env->ExceptionCheck()) return false;
  jni::Local<jthrowable> thrown = jni::Local<jthrowable>::adopt(env, env->ExceptionOccurred());
  env->ExceptionClear();
  PyRef exc = j2p(env, thrown.get());
  if (exc && PyExceptionInstance_Check(exc.get())) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.get())), exc.get());
  } else if (exc) {
    PyErr_SetString(PyExc_RuntimeError, "a Java exception was raised while converting");
  }
  return true;
}

Outcome<jobject> java_value(JNIEnv* env, PyObject* value, ::jclass cls, const Where& where, bool is_string) {
  PyRef result;
  if (PyUnicode_CheckExact(value) && !is_string) {
    if (!java::StringClass.ready(env)) env->ExceptionClear();
    is_string = java::StringClass.cls() && env->IsSameObject(cls, java::StringClass.cls());
  }
  if (PyUnicode_CheckExact(value) && is_string) {
    // What p2j gives a str for String, without the class's signature and
    // without a holder.
    jstring text = capi.p2j_string_ref(env, value);
    if (!text) return Failed{};
    return static_cast<jobject>(text);
  }
  {
    PyRef signature = signatures->get(env, cls, [&] {
      PyRef holder = local_ref(env, cls);
      return holder ? PyRef::steal(capi.box_sig(env, as_jniref(holder))) : PyRef();
    });
    if (!signature) return Failed{};
    result = PyRef::steal(capi.p2j(env, signature.get(), value, nullptr));
  }
  jobject converted = nullptr;
  if (!result || !result_ref_of(env, result.get(), &converted)) {
    if (PyErr_ExceptionMatches(state().TypeError)) return rethrow_as<jobject>(state().s.cls_ClassCastException, where);
    return Failed{};
  }
  return converted;
}

}  // namespace pelsor

extern "C" JNIEXPORT void JNICALL Java_com_kavreen_python_PyObject_closeNative(JNIEnv* env, jobject self) {
  Slot slot{receiver(env, self).value, true};
  native_frame_void(env, slot, "pelsor_java.Java_com_kavreen_python_PyObject_closeNative", [&]() -> Outcome<Void> {
    PyRef obj = this_object(env, self);
    jfieldID field = obj ? handle_field(env) : nullptr;
    if (!field) {
      if (obj) PyErr_SetString(PyExc_RuntimeError, "PyObject has no handle field");
      return Failed{};
    }
    // The handle is cleared before its reference goes: Python code that the
    // release runs (a __del__, or another thread while a finalizer lets it
    // run) may read this PyObject from a Java array or collection, and must
    // find it closed rather than take a reference to the dying object.
    jlong handle = env->GetLongField(self, field);
    env->SetLongField(self, field, 0);
    contract::Handle::release(handle);
    return Void{};  // obj, the last reference, goes as the body ends
  });
}

// Releases the handles of PyObjects that Java collected without their being
// closed; the Java side guarantees that each is released only here, and
// that all of one batch are of one interpreter.
extern "C" JNIEXPORT void JNICALL Java_com_kavreen_python_PyObject_closeHandlesNative(JNIEnv* env, jclass,
                                                                                      jlongArray handles, jint count) {
  if (!handles || count <= 0) return;
  jsize n = std::min(count, env->GetArrayLength(handles));
  // Copied out first: releasing may run Python code, which may call Java.
  std::vector<jlong> batch(static_cast<size_t>(n));
  env->GetLongArrayRegion(handles, 0, n, batch.data());
  Slot slot{contract::Handle::slot(batch[0]), true};
  native_frame_void(env, slot, "pelsor_java.Java_com_kavreen_python_PyObject_closeHandlesNative",
                    [&]() -> Outcome<Void> {
                      // A handle is the address of the object whose reference it owns.
                      for (jlong handle : batch) contract::Handle::release(handle);
                      return Void{};
                    });
}

extern "C" JNIEXPORT jlong JNICALL Java_com_kavreen_python_PyObject_fromJavaNative(JNIEnv* env, jclass, jint slot,
                                                                                   jobject value) {
  return native_frame<jlong>(env, Slot{static_cast<unsigned>(slot)},
                             "pelsor_java.Java_com_kavreen_python_PyObject_fromJavaNative", 0, [&]() -> Outcome<jlong> {
                               PyRef converted = j2p(env, value);
                               if (!converted) return Failed{};
                               return handle_of(env, converted.get());
                             });
}

extern "C" JNIEXPORT jobject JNICALL Java_com_kavreen_python_PyObject_toJava(JNIEnv* env, jobject self, jclass cls) {
  static constexpr const char* kWhere = "pelsor_java.Java_com_kavreen_python_PyObject_toJava";
  return native_frame<jobject>(env, receiver(env, self), kWhere, nullptr, [&]() -> Outcome<jobject> {
    PyRef obj = this_object(env, self);
    if (!obj) return Failed{};
    if (!cls) {
      PyRef record = make_saved_exception(state().s.cls_NullPointerException);
      if (!record) return Failed{};
      return Rethrow{std::move(record)};
    }
    return java_value(env, obj.get(), cls, kWhere);
  });
}
