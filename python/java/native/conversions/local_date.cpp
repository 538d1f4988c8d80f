// java.time.LocalDate <-> datetime.date: a date alone, since a datetime,
// which is a date too, has a time that a LocalDate would lose.
#include "conversions/registry.h"
#include "conversions/time_support.h"
#include "fit.h"
#include "vm.h"

namespace pelsor::ext {

namespace {

// Carries a date across as one number, the days since 1970-01-01, with time_support doing the
// calendar arithmetic both ways. Both fits and to_java go by kind_of, which tells a datetime from
// a plain date.
constexpr const char* kName = "java.time.LocalDate";

enum : int { kOfEpochDay, kToEpochDay };
java::Class LocalDate{
    "java/time/LocalDate",
    {{java::kStaticMethod, "ofEpochDay", "(J)Ljava/time/LocalDate;"}, {java::kMethod, "toEpochDay", "()J"}}};

int fits(PyObject* v) { return time_support::kind_of(v) == time_support::Kind::kDate ? kFitExact : kFitNone; }

jobject to_java(JNIEnv* env, PyObject* v) {
  // Tested here as well as in fits, since a call of to_java need not have gone through the
  // overload fit.
  if (time_support::kind_of(v) != time_support::Kind::kDate) return time_support::refused(v, kName);
  time_support::Fields f = time_support::fields_of(v);
  jobject date = env->CallStaticObjectMethod(LocalDate.cls(), LocalDate.method(kOfEpochDay),
                                             static_cast<jlong>(time_support::epoch_day(f.year, f.month, f.day)));
  return java_failed(env) ? nullptr : date;
}

PyObject* to_python(JNIEnv* env, jobject value, PyObject*) {
  jlong day = env->CallLongMethod(value, LocalDate.method(kToEpochDay));
  // A LocalDate reaches far beyond Python's years 1 to 9999: date_of raises ValueError there, and
  // needs value just for the message.
  return java_failed(env) ? nullptr : time_support::date_of(env, value, day);
}

}  // namespace

extern const Conversion kConvertLocalDate = {
    &LocalDate, "datetime", "date", to_java, to_python, fits, false,
};

}  // namespace pelsor::ext
