// java.time.Instant <-> an aware datetime.datetime: the instant it names,
// which Python gives back in UTC.
#include "conversions/registry.h"
#include "conversions/time_support.h"
#include "fit.h"
#include "vm.h"

namespace pelsor::ext {

namespace {

// Turns an aware datetime into a count of microseconds since the epoch, less its UTC offset, and
// splits that into the seconds and nanoseconds Java takes. The way back reads both numbers and has
// time_support build a datetime in UTC. The original offset or zone is not kept, so a round trip
// gives the same instant but perhaps another wall-clock time.
constexpr const char* kName = "java.time.Instant";
constexpr int64_t kMicrosPerSecond = 1000000;

// Positions in the member list below: the two must keep the same order.
enum : int { kOfEpochSecond, kGetEpochSecond, kGetNano };
java::Class Instant{"java/time/Instant",
                    {{java::kStaticMethod, "ofEpochSecond", "(JJ)Ljava/time/Instant;"},
                     {java::kMethod, "getEpochSecond", "()J"},
                     {java::kMethod, "getNano", "()I"}}};

// Below the types that keep the datetime's offset or zone.
int fits(PyObject* v) { return time_support::aware_fit(v, time_support::Zone::kNone, kFitStrict); }

jobject to_java(JNIEnv* env, PyObject* v) {
  time_support::Fields f;
  time_support::Zone zone;
  int64_t offset;
  if (!time_support::aware_datetime(v, kName, &f, &zone, &offset)) return nullptr;
  // An offset may have microseconds: the instant keeps them.
  int64_t micros = time_support::epoch_second(f) * kMicrosPerSecond + f.microsecond - offset;
  // Rounds down, not towards zero, so that nano is never negative. One microsecond before the
  // epoch, micros is -1: second is 0 - 1 = -1 and nano is (-1 + 1000000) * 1000 = 999,999,000.
  int64_t second = micros / kMicrosPerSecond - (micros % kMicrosPerSecond < 0);
  int64_t nano = (micros - second * kMicrosPerSecond) * 1000;
  jobject instant = env->CallStaticObjectMethod(Instant.cls(), Instant.method(kOfEpochSecond),
                                                static_cast<jlong>(second), static_cast<jlong>(nano));
  return java_failed(env) ? nullptr : instant;
}

PyObject* to_python(JNIEnv* env, jobject value, PyObject*) {
  jlong second = env->CallLongMethod(value, Instant.method(kGetEpochSecond));
  if (java_failed(env)) return nullptr;
  jint nano = env->CallIntMethod(value, Instant.method(kGetNano));
  if (java_failed(env)) return nullptr;
  PyRef utc = PyRef::steal(time_support::fixed_zone(0));
  return utc ? time_support::datetime_of(env, value, second, nano, utc.get(), 0) : nullptr;
}

}  // namespace

extern const Conversion kConvertInstant = {
    &Instant, "datetime", "datetime", to_java, to_python, fits, true,
};

}  // namespace pelsor::ext
