// java.time.Duration <-> datetime.timedelta, exact to the microsecond. A
// Duration finer than that, or beyond a timedelta's range, has no
// timedelta: ValueError and OverflowError, never a rounded value.

#include "conversions/registry.h"
#include "vm.h"

namespace pelsor::ext {
namespace {

// getNano is 0 to 999,999,999, also for a negative Duration.
enum : int { kOfSeconds, kGetSeconds, kGetNano };
java::Class duration{"java/time/Duration",
                     {{java::kStaticMethod, "ofSeconds", "(JJ)Ljava/time/Duration;"},
                      {java::kMethod, "getSeconds", "()J"},
                      {java::kMethod, "getNano", "()I"}}};

constexpr jlong kSecondsPerDay = 86400;

// A timedelta's days, seconds or microseconds.
bool part(PyObject* v, const char* name, long long* out) {
  PyRef value = PyRef::steal(PyObject_GetAttrString(v, name));
  *out = value ? PyLong_AsLongLong(value.get()) : -1;
  return !(*out == -1 && PyErr_Occurred());
}

// Every timedelta fits a Duration: its days are at most 999,999,999.
jobject to_java(JNIEnv* env, PyObject* v) {
  long long days, seconds, micros;
  if (!part(v, "days", &days) || !part(v, "seconds", &seconds) || !part(v, "microseconds", &micros)) return nullptr;
  jobject o = env->CallStaticObjectMethod(duration.cls(), duration.method(kOfSeconds),
                                          static_cast<jlong>(days * kSecondsPerDay + seconds),
                                          static_cast<jlong>(micros * 1000));
  if (java_failed(env)) return nullptr;
  return o;
}

PyObject* to_python(JNIEnv* env, jobject obj, PyObject* timedelta) {
  jlong seconds = env->CallLongMethod(obj, duration.method(kGetSeconds));
  if (java_failed(env)) return nullptr;
  jint nanos = env->CallIntMethod(obj, duration.method(kGetNano));
  if (java_failed(env)) return nullptr;
  if (nanos % 1000) {
    PyErr_Format(PyExc_ValueError, "java.time.Duration of %lld.%09d s is finer than a timedelta's microseconds",
                 static_cast<long long>(seconds), static_cast<int>(nanos));
    return nullptr;
  }
  // timedelta itself raises the OverflowError of a Duration beyond its days.
  return PyObject_CallFunction(timedelta, "iLi", 0, static_cast<long long>(seconds), nanos / 1000);
}

}  // namespace

extern const Conversion kConvertDuration = {
    &duration, "datetime", "timedelta", to_java, to_python,
};

}  // namespace pelsor::ext
