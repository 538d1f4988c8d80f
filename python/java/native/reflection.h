// Small steps of reflection over Java classes and members, each reporting
// a Java exception as a Python one through `ok`.
#pragma once

#include <string>

#include "vm.h"

namespace pelsor::ext {

// Bits of java.lang.reflect.Modifier.
constexpr jint kStatic = 0x8, kFinal = 0x10, kInterface = 0x200, kAbstract = 0x400;

// `ok` is set to false on failure and nowhere set to true, so the caller starts it as true and can
// pass one flag through several of these calls.
inline std::string java_string(JNIEnv* env, jstring s, bool* ok) {
  const char* chars = s ? env->GetStringUTFChars(s, nullptr) : nullptr;
  if (!chars) {
    *ok = false;
    // A null `s` has no Java exception behind it, so the Python error is made here; a failed
    // GetStringUTFChars leaves an OutOfMemoryError to convert.
    if (env->ExceptionCheck()) {
      raise_java_exception(env);
    } else {
      PyErr_SetString(PyExc_SystemError, "null Java string");
    }
    return {};
  }
  // Copied first, since the characters may not be read once released.
  std::string out(chars);
  env->ReleaseStringUTFChars(s, chars);
  return out;
}

inline std::string class_name(JNIEnv* env, jclass cls, bool* ok) {
  auto name = jni::Local<jstring>::adopt(env, static_cast<jstring>(env->CallObjectMethod(cls, core.Class_getName)));
  if (java_failed(env)) {
    *ok = false;
    return {};
  }
  return java_string(env, name.get(), ok);
}

inline bool call_bool(JNIEnv* env, jobject obj, jmethodID m, bool* ok) {
  jboolean b = env->CallBooleanMethod(obj, m);
  if (java_failed(env)) *ok = false;
  return b;
}

inline jint call_int(JNIEnv* env, jobject obj, jmethodID m, bool* ok) {
  jint i = env->CallIntMethod(obj, m);
  if (java_failed(env)) *ok = false;
  return i;
}

inline jint identity(JNIEnv* env, jobject obj, bool* ok) {
  // Different objects can share a hash: type_for_class uses it to pick candidates and settles the
  // match with IsSameObject.
  jint h = env->CallStaticIntMethod(core.System, core.System_identityHashCode, obj);
  if (java_failed(env)) *ok = false;
  return h;
}

}  // namespace pelsor::ext
