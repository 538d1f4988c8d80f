// java.time.LocalDateTime <-> a naive datetime.datetime.
#include "conversions/registry.h"
#include "conversions/time_support.h"
#include "fit.h"
#include "vm.h"

namespace pelsor::ext {

namespace {

// Moves the wall-clock fields across with no shift between zones. To Java they go one by one;
// back, they travel as a second count taken at offset zero, which datetime_of splits again. An
// aware datetime is turned down both in the fit and in to_java.
constexpr const char* kName = "java.time.LocalDateTime";

enum : int { kToEpochSecond, kGetNano };
java::Class LocalDateTime{
    "java/time/LocalDateTime",
    {{java::kMethod, "toEpochSecond", "(Ljava/time/ZoneOffset;)J"}, {java::kMethod, "getNano", "()I"}}};

int fits(PyObject* v) {
  if (time_support::kind_of(v) != time_support::Kind::kDateTime) return kFitNone;
  time_support::Zone zone;
  // Finding the zone may call the tzinfo's Python code, which can raise: that is an error, not a
  // poor fit.
  if (!time_support::datetime_zone(v, &zone)) return kFitError;
  return zone == time_support::Zone::kNone ? kFitExact : kFitNone;
}

jobject to_java(JNIEnv* env, PyObject* v) {
  if (time_support::kind_of(v) != time_support::Kind::kDateTime) return time_support::refused(v, kName);
  time_support::Zone zone;
  if (!time_support::datetime_zone(v, &zone)) return nullptr;
  if (zone != time_support::Zone::kNone) return time_support::aware_refused(v, kName);
  return time_support::java_local_date_time(env, time_support::fields_of(v));
}

PyObject* to_python(JNIEnv* env, jobject value, PyObject*) {
  // toEpochSecond needs some offset. With zero the count stands for the local fields themselves,
  // which datetime_of expects; any other offset would shift the time.
  jni::Local<> utc = jni::Local<>::adopt(env, time_support::java_zone_offset(env, 0));
  if (!utc) return nullptr;
  jlong second = env->CallLongMethod(value, LocalDateTime.method(kToEpochSecond), utc.get());
  if (java_failed(env)) return nullptr;
  jint nano = env->CallIntMethod(value, LocalDateTime.method(kGetNano));
  if (java_failed(env)) return nullptr;
  return time_support::datetime_of(env, value, second, nano, Py_None, 0);
}

}  // namespace

extern const Conversion kConvertLocalDateTime = {
    &LocalDateTime, "datetime", "datetime", to_java, to_python, fits, true,
};

}  // namespace pelsor::ext
