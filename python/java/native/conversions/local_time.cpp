// java.time.LocalTime <-> a naive datetime.time.
#include "conversions/registry.h"
#include "conversions/time_support.h"
#include "fit.h"
#include "vm.h"

namespace pelsor::ext {

namespace {

// Carries a time of day across as nanoseconds since midnight. Whether a time is naive is decided
// by what utcoffset() answers, not by its having a tzinfo: a time whose tzinfo answers None
// converts, and the tzinfo is dropped.
constexpr const char* kName = "java.time.LocalTime";

enum : int { kOfNanoOfDay, kToNanoOfDay };
java::Class LocalTime{
    "java/time/LocalTime",
    {{java::kStaticMethod, "ofNanoOfDay", "(J)Ljava/time/LocalTime;"}, {java::kMethod, "toNanoOfDay", "()J"}}};

int fits(PyObject* v) {
  if (time_support::kind_of(v) != time_support::Kind::kTime) return kFitNone;
  int64_t offset;
  int aware = time_support::utc_offset(v, &offset);
  // utc_offset gives -1 with an error set, 0 for naive and 1 for aware.
  return aware < 0 ? kFitError : aware ? kFitNone : kFitExact;
}

jobject to_java(JNIEnv* env, PyObject* v) {
  if (time_support::kind_of(v) != time_support::Kind::kTime) return time_support::refused(v, kName);
  int64_t offset;
  int aware = time_support::utc_offset(v, &offset);
  if (aware) return aware < 0 ? nullptr : time_support::aware_refused(v, kName);
  time_support::Fields f = time_support::fields_of(v);
  // The 64-bit factor matters: the seconds reach 86,399, and 86,399 * 1,000,000 is beyond a 32-bit
  // int. The last microsecond of a day gives 86,399,999,999 here.
  int64_t micros = ((f.hour * 60 + f.minute) * 60 + f.second) * int64_t{1000000} + f.microsecond;
  jobject time =
      env->CallStaticObjectMethod(LocalTime.cls(), LocalTime.method(kOfNanoOfDay), static_cast<jlong>(micros * 1000));
  return java_failed(env) ? nullptr : time;
}

PyObject* to_python(JNIEnv* env, jobject value, PyObject*) {
  jlong nanos = env->CallLongMethod(value, LocalTime.method(kToNanoOfDay));
  return java_failed(env) ? nullptr : time_support::time_of(env, value, nanos);
}

}  // namespace

extern const Conversion kConvertLocalTime = {
    &LocalTime, "datetime", "time", to_java, to_python, fits, true,
};

}  // namespace pelsor::ext
