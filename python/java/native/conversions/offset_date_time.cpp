// java.time.OffsetDateTime <-> an aware datetime.datetime: its local date
// and time and its offset from UTC at that time, to the second; Python's
// is a datetime.timezone of that offset.
#include "conversions/registry.h"
#include "conversions/time_support.h"
#include "fit.h"
#include "vm.h"

namespace pelsor::ext {

namespace {

constexpr const char* kName = "java.time.OffsetDateTime";

enum : int { kOf, kToEpochSecond, kGetNano, kGetOffset };
java::Class OffsetDateTime{
    "java/time/OffsetDateTime",
    {{java::kStaticMethod, "of", "(Ljava/time/LocalDateTime;Ljava/time/ZoneOffset;)Ljava/time/OffsetDateTime;"},
     {java::kMethod, "toEpochSecond", "()J"},
     {java::kMethod, "getNano", "()I"},
     {java::kMethod, "getOffset", "()Ljava/time/ZoneOffset;"}}};

// The offset of a zone with an id is a fact of one instant only: such a
// datetime fits a ZonedDateTime better.
int fits(PyObject* v) { return time_support::aware_fit(v, time_support::Zone::kFixed, kFitBox); }

jobject to_java(JNIEnv* env, PyObject* v) {
  time_support::Zone zone;
  jni::Local<> local, offset;
  if (!time_support::java_parts(env, v, kName, &zone, &local, &offset)) {
    return nullptr;
  }
  jobject value =
      env->CallStaticObjectMethod(OffsetDateTime.cls(), OffsetDateTime.method(kOf), local.get(), offset.get());
  return java_failed(env) ? nullptr : value;
}

PyObject* to_python(JNIEnv* env, jobject value, PyObject*) {
  jlong second = env->CallLongMethod(value, OffsetDateTime.method(kToEpochSecond));
  if (java_failed(env)) return nullptr;
  jint nano = env->CallIntMethod(value, OffsetDateTime.method(kGetNano));
  if (java_failed(env)) return nullptr;
  jni::Local<> zone_offset = jni::Local<>::adopt(env, env->CallObjectMethod(value, OffsetDateTime.method(kGetOffset)));
  int32_t seconds;
  if (java_failed(env) || !time_support::java_offset_seconds(env, zone_offset.get(), &seconds)) return nullptr;
  PyRef tz = PyRef::steal(time_support::fixed_zone(seconds));
  return tz ? time_support::datetime_of(env, value, second + seconds, nano, tz.get(), 0) : nullptr;
}

}  // namespace

extern const Conversion kConvertOffsetDateTime = {
    &OffsetDateTime, "datetime", "datetime", to_java, to_python, fits, true,
};

}  // namespace pelsor::ext
