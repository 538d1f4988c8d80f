// The pieces the date and time conversions share. datetime's C API lives
// in this file alone: its macros read a pointer that each file importing it
// keeps for itself.
#include "conversions/time_support.h"

#include <datetime.h>

#include "conversions/resolved.h"
#include "fit.h"
#include "text.h"
#include "vm.h"

namespace pelsor::ext::time_support {

namespace {

// Sorts Python date and time values by kind and zone, reads their fields, and builds the Python or
// Java counterparts for the conversions. Dates pass through a day count from 1970-01-01, which
// epoch_day and fields_of_epoch_day compute in opposite directions. The datetime API pointer is
// the shared state: kind_of and the builders of Python values load it, and the helpers that
// inspect a value rely on kind_of having run first. Failures leave a Python error set and come
// back as null, false or a negative number.
constexpr int64_t kSecondsPerDay = 86400;

// Division rounding down, for b above zero or below. C++ rounds towards zero, so -1 / 86400 is 0;
// the remainder and the differing signs take off one, giving day -1.
int64_t floor_div(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// Loads datetime's API on first use; when false, the import's error is still set, for the caller
// to pass on or clear.
bool api_ready() {
  if (!PyDateTimeAPI) PyDateTime_IMPORT;
  return PyDateTimeAPI != nullptr;
}

// A borrowed reference. `v` must be a datetime or a time: anything that is not a datetime is read
// as a time. The tzinfo field exists just in objects with hastzinfo set, so the flag has to be
// tested first.
PyObject* tzinfo_of(PyObject* v) {
  if (PyDateTime_Check(v)) {
    auto* dt = reinterpret_cast<PyDateTime_DateTime*>(v);
    return dt->hastzinfo ? dt->tzinfo : Py_None;
  }
  auto* t = reinterpret_cast<PyDateTime_Time*>(v);
  return t->hastzinfo ? t->tzinfo : Py_None;
}

// The Java value's class and text, for messages: "java.time.LocalDate
// +10000-01-01".
PyRef java_text(JNIEnv* env, jobject value) {
  auto cls = jni::Local<jclass>::adopt(env, env->GetObjectClass(value));
  auto name =
      jni::Local<jstring>::adopt(env, static_cast<jstring>(env->CallObjectMethod(cls.get(), core.Class_getName)));
  if (java_failed(env)) return PyRef();
  auto text = jni::Local<jstring>::adopt(env, static_cast<jstring>(env->CallObjectMethod(value, core.Object_toString)));
  if (java_failed(env)) return PyRef();
  PyRef py_name = PyRef::steal(j2p_string_obj(env, name.get()));
  PyRef py_text = py_name ? PyRef::steal(j2p_string_obj(env, text.get())) : PyRef();
  return py_text ? PyRef::steal(PyUnicode_FromFormat("%U %U", py_name.get(), py_text.get())) : PyRef();
}

// The nullptr_t result lets a caller return the call itself as its null pointer. If the text
// cannot be made, the error from making it stands instead.
std::nullptr_t out_of_years(JNIEnv* env, jobject value, const char* python_type) {
  PyRef text = java_text(env, value);
  if (text) {
    PyErr_Format(PyExc_ValueError, "%U is out of the range of Python's %s (years 1 to 9999)", text.get(), python_type);
  }
  return nullptr;
}

std::nullptr_t finer_than_microseconds(JNIEnv* env, jobject value, const char* python_type) {
  PyRef text = java_text(env, value);
  if (text) {
    PyErr_Format(PyExc_ValueError,
                 "%U has nanoseconds, which Python's %s cannot hold: truncate it first "
                 "(truncatedTo(ChronoUnit.MICROS))",
                 text.get(), python_type);
  }
  return nullptr;
}

// zoneinfo.ZoneInfo where zoneinfo is imported; NULL without an error
// before, when no ZoneInfo can exist yet.
PyTypeObject* zone_info_type() {
  PyRef name = PyRef::steal(PyUnicode_FromString("zoneinfo"));
  PyRef module = name ? PyRef::steal(PyImport_GetModule(name.get())) : PyRef();
  PyRef type = module ? PyRef::steal(PyObject_GetAttrString(module.get(), "ZoneInfo")) : PyRef();
  // An absent module, a failed lookup and a missing attribute all end as "no ZoneInfo". This would
  // clear an earlier error too, so none may be pending on entry.
  PyErr_Clear();
  // The module keeps its type alive.
  return type && PyType_Check(type.get()) ? reinterpret_cast<PyTypeObject*>(type.get()) : nullptr;
}

// Raises ValueError(message) with the error being raised now as its cause.
void raise_caused(PyRef message) {
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  // A fetched error may still be a bare class and message; it must become an exception instance
  // before it can serve as a cause.
  PyErr_NormalizeException(&type, &value, &tb);
  PyRef cause_type = PyRef::steal(type), cause = PyRef::steal(value), cause_tb = PyRef::steal(tb);
  if (cause && cause_tb) PyException_SetTraceback(cause.get(), cause_tb.get());
  if (!message) return;
  PyRef error = PyRef::steal(PyObject_CallFunctionObjArgs(PyExc_ValueError, message.get(), nullptr));
  if (!error) return;
  if (cause) {
    // Both setters steal a reference, so each is given a new one.
    PyException_SetCause(error.get(), cause.newref());
    PyException_SetContext(error.get(), cause.newref());
  }
  PyErr_SetObject(PyExc_ValueError, error.get());
}

}  // namespace

Kind kind_of(PyObject* v) {
  // Where datetime cannot be imported, no value of its classes exists.
  if (!api_ready()) {
    PyErr_Clear();
    return Kind::kOther;
  }
  // Must come before the date test: datetime is a subclass of date, and PyDate_Check accepts both.
  if (PyDateTime_Check(v)) return Kind::kDateTime;
  if (PyDate_Check(v)) return Kind::kDate;
  return PyTime_Check(v) ? Kind::kTime : Kind::kOther;
}

// Looks at the tzinfo's class without calling its code, so it cannot tell whether a kOther zone
// really has an offset; datetime_zone asks that.
Zone zone_of(PyObject* v) {
  PyObject* tz = tzinfo_of(v);
  if (tz == Py_None) return Zone::kNone;
  if (Py_TYPE(tz) == Py_TYPE(PyDateTime_TimeZone_UTC)) return Zone::kFixed;
  PyTypeObject* zone_info = zone_info_type();
  return zone_info && PyObject_TypeCheck(tz, zone_info) ? Zone::kNamed : Zone::kOther;
}

// To Python a datetime is naive also when its tzinfo answers None to utcoffset(), so an unfamiliar
// tzinfo has to be asked. A datetime.timezone or ZoneInfo counts as aware without a call.
bool datetime_zone(PyObject* v, Zone* zone) {
  *zone = zone_of(v);
  if (*zone != Zone::kOther) return true;
  int64_t micros;
  int aware = utc_offset(v, &micros);
  if (!aware) *zone = Zone::kNone;
  return aware >= 0;
}

// All the outputs are set only on true. On false a TypeError, or the error of utcoffset(), is set.
bool aware_datetime(PyObject* v, const char* java_class, Fields* f, Zone* zone, int64_t* offset) {
  if (kind_of(v) != Kind::kDateTime) return refused(v, java_class), false;
  *zone = zone_of(v);
  int aware = utc_offset(v, offset);
  if (aware < 0) return false;
  if (!aware) return naive_refused(v, java_class), false;
  *f = fields_of(v);
  return true;
}

// Gives kFitExact for the `best` zone kind and `other` for the remaining aware datetimes. Instant
// passes kNone as best, which no zone equals by the last line, so it always gets `other`;
// OffsetDateTime passes kFixed, so a ZoneInfo gets its lower kFitBox.
int aware_fit(PyObject* v, Zone best, int other) {
  if (kind_of(v) != Kind::kDateTime) return kFitNone;
  Zone zone;
  if (!datetime_zone(v, &zone)) return kFitError;
  if (zone == Zone::kNone) return kFitNone;
  // Of another tzinfo only the offset at this time is known.
  if (zone == Zone::kOther) zone = Zone::kFixed;
  return zone == best ? kFitExact : other;
}

// A datetime passes the date test as well, so both halves are filled; a plain date or time leaves
// the other half as Fields starts out.
Fields fields_of(PyObject* v) {
  Fields f;
  if (PyDate_Check(v)) {
    f.year = PyDateTime_GET_YEAR(v);
    f.month = PyDateTime_GET_MONTH(v);
    f.day = PyDateTime_GET_DAY(v);
  }
  if (PyDateTime_Check(v)) {
    f.hour = PyDateTime_DATE_GET_HOUR(v);
    f.minute = PyDateTime_DATE_GET_MINUTE(v);
    f.second = PyDateTime_DATE_GET_SECOND(v);
    f.microsecond = PyDateTime_DATE_GET_MICROSECOND(v);
    f.fold = PyDateTime_DATE_GET_FOLD(v);
  } else if (PyTime_Check(v)) {
    f.hour = PyDateTime_TIME_GET_HOUR(v);
    f.minute = PyDateTime_TIME_GET_MINUTE(v);
    f.second = PyDateTime_TIME_GET_SECOND(v);
    f.microsecond = PyDateTime_TIME_GET_MICROSECOND(v);
    f.fold = PyDateTime_TIME_GET_FOLD(v);
  }
  return f;
}

// Gives 1 for aware, 0 for naive and -1 with an error set; *micros is written only for 1. A
// timedelta keeps its sign in the days alone: five hours west is day -1 and 68,400 s, so (-86,400
// + 68,400) * 1,000,000 = -18,000,000,000.
int utc_offset(PyObject* v, int64_t* micros) {
  if (tzinfo_of(v) == Py_None) return 0;
  PyRef delta = PyRef::steal(PyObject_CallMethod(v, "utcoffset", nullptr));
  if (!delta) return -1;
  if (delta.get() == Py_None) return 0;
  // datetime checks that utcoffset() gives a timedelta.
  PyObject* d = delta.get();
  *micros = (static_cast<int64_t>(PyDateTime_DELTA_GET_DAYS(d)) * kSecondsPerDay + PyDateTime_DELTA_GET_SECONDS(d)) *
                1000000 +
            PyDateTime_DELTA_GET_MICROSECONDS(d);
  return 1;
}

// True with an empty key means a zone without a name, which callers must tell from false, where an
// error is set. `v` must have a tzinfo.
bool zone_key(PyObject* v, PyRef* key) {
  *key = PyRef::steal(PyObject_GetAttrString(tzinfo_of(v), "key"));
  if (!*key) return false;
  if (key->get() == Py_None) *key = PyRef();
  return true;
}

int64_t epoch_day(int year, int month, int day) {
  // Years are counted from March, so that a leap day is the last day of its year and January and
  // February belong to the year before.
  int64_t y = year - (month <= 2);
  int64_t era = floor_div(y, 400);
  int64_t yoe = y - era * 400;
  // Days since 1 March. With March as month 0, (153 * m + 2) / 5 is the days in the months before:
  // 31 for April, 61 for May.
  int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146,097 days, and 719,468 days lie between 0000-03-01 and 1970-01-01. For
  // 2000-03-01, era is 5 and doe 0: 730,485 - 719,468 = 11,017.
  return era * 146097 + doe - 719468;
}

Fields fields_of_epoch_day(int64_t day) {
  int64_t z = day + 719468;
  int64_t era = floor_div(z, 146097);
  int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365. On the last day of an era, doe is 146,096:
  // less 100, plus 4, less 1 is 145,999, which gives year 399, where plain division would give
  // 400.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  Fields f;
  f.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // Back from months counted from March: 0 to 9 are March to December, 10 and 11 January and
  // February, which the next line moves into the following calendar year.
  f.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  int64_t year = yoe + era * 400 + (f.month <= 2);
  // Years beyond an int's range are out of Python's range all the same.
  f.year = year < 0 ? 0 : year > 1000000 ? 1000000 : static_cast<int>(year);
  return f;
}

// Counts the fields as if they were UTC; a caller wanting the true instant subtracts the offset,
// as Instant does.
int64_t epoch_second(const Fields& f) {
  return epoch_day(f.year, f.month, f.day) * kSecondsPerDay + f.hour * 3600 + f.minute * 60 + f.second;
}

PyObject* date_of(JNIEnv* env, jobject value, int64_t day) {
  if (!api_ready()) return nullptr;
  Fields f = fields_of_epoch_day(day);
  // Checked here, before the constructor, so that the error can show the Java value.
  if (f.year < 1 || f.year > 9999) return out_of_years(env, value, "datetime.date");
  return PyDate_FromDate(f.year, f.month, f.day);
}

PyObject* time_of(JNIEnv* env, jobject value, int64_t nano_of_day) {
  if (!api_ready()) return nullptr;
  if (nano_of_day % 1000) return finer_than_microseconds(env, value, "datetime.time");
  // Exact, as the remainder was ruled out above. 3,661,000,001,000 ns is 3,661,000,001 µs, so
  // 01:01:01.000001.
  int64_t micros = nano_of_day / 1000;
  int64_t seconds = micros / 1000000;
  return PyTime_FromTime(static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                         static_cast<int>(seconds % 60), static_cast<int>(micros % 1000000));
}

// The seconds are those of the wall clock in `tz`, so a caller holding a true epoch second adds
// the offset first. Py_None as `tz` makes a naive datetime.
PyObject* datetime_of(JNIEnv* env, jobject value, int64_t local_epoch_second, int32_t nano, PyObject* tz, int fold) {
  if (!api_ready()) return nullptr;
  if (nano % 1000) return finer_than_microseconds(env, value, "datetime.datetime");
  // Rounding down keeps second_of_day within 0 to 86,399 before 1970 too: -1 is day -1 at
  // 23:59:59.
  int64_t day = floor_div(local_epoch_second, kSecondsPerDay);
  int64_t second_of_day = local_epoch_second - day * kSecondsPerDay;
  Fields f = fields_of_epoch_day(day);
  if (f.year < 1 || f.year > 9999) return out_of_years(env, value, "datetime.datetime");
  return PyDateTimeAPI->DateTime_FromDateAndTimeAndFold(
      f.year, f.month, f.day, static_cast<int>(second_of_day / 3600), static_cast<int>(second_of_day / 60 % 60),
      static_cast<int>(second_of_day % 60), nano / 1000, tz, fold, PyDateTimeAPI->DateTimeType);
}

PyObject* fixed_zone(int32_t seconds) {
  if (!api_ready()) return nullptr;
  // Python's shared UTC object, with a reference added, since the caller owns the result.
  if (!seconds) return PyRef::borrow(PyDateTime_TimeZone_UTC).release();
  PyRef delta = PyRef::steal(PyDelta_FromDSU(0, seconds, 0));
  return delta ? PyTimeZone_FromOffset(delta.get()) : nullptr;
}

PyObject* named_zone(JNIEnv* env, jobject value, jstring key) {
  PyRef id = PyRef::steal(j2p_string_obj(env, key));
  if (!id) return nullptr;
  // Imports zoneinfo if need be, unlike zone_info_type, since here a zone has to be made.
  PyRef module = PyRef::steal(PyImport_ImportModule("zoneinfo"));
  PyRef zone = module ? PyRef::steal(PyObject_CallMethod(module.get(), "ZoneInfo", "O", id.get())) : PyRef();
  if (zone) return zone.release();
  // Before 3.9 there is no zoneinfo; a zone its database lacks is a
  // KeyError, a malformed id a ValueError. Any other error is itself.
  if (!PyErr_ExceptionMatches(PyExc_ImportError) && !PyErr_ExceptionMatches(PyExc_KeyError) &&
      !PyErr_ExceptionMatches(PyExc_ValueError)) {
    return nullptr;
  }
  PyRef text = java_text(env, value);
  raise_caused(text ? PyRef::steal(PyUnicode_FromFormat(
                          "%U has the time zone %U, which Python's zoneinfo does not know", text.get(), id.get()))
                    : PyRef());
  return nullptr;
}

std::nullptr_t refused(PyObject* v, const char* java_class) {
  PyErr_Format(PyExc_TypeError, "Cannot convert %.200s object to Java %s", Py_TYPE(v)->tp_name, java_class);
  return nullptr;
}

std::nullptr_t naive_refused(PyObject* v, const char* java_class) {
  PyErr_Format(PyExc_TypeError, "Cannot convert a naive %s to Java %s: it has no time zone",
               PyDateTime_Check(v) ? "datetime" : "time", java_class);
  return nullptr;
}

std::nullptr_t aware_refused(PyObject* v, const char* java_class) {
  PyErr_Format(PyExc_TypeError, "Cannot convert an aware %s to Java %s: it has a time zone",
               PyDateTime_Check(v) ? "datetime" : "time", java_class);
  return nullptr;
}

bool offset_seconds(int64_t micros, int32_t* seconds) {
  // The remainder keeps the sign of micros, so a fraction is caught on either side of UTC:
  // -1,500,000 leaves -500,000.
  if (micros % 1000000) {
    PyRef delta =
        PyRef::steal(PyDelta_FromDSU(0, static_cast<int>(micros / 1000000), static_cast<int>(micros % 1000000)));
    if (delta) {
      PyErr_Format(PyExc_ValueError,
                   "the offset of %S from UTC is not a whole number of seconds, which Java's ZoneOffset needs",
                   delta.get());
    }
    return false;
  }
  *seconds = static_cast<int32_t>(micros / 1000000);
  return true;
}

namespace {

enum : int { kOfTotalSeconds, kGetTotalSeconds };
// These two classes are no rows of the conversion table, so ready_conversions does not resolve
// them: each function here calls resolved() before using one.
java::Class ZoneOffset{
    "java/time/ZoneOffset",
    {{java::kStaticMethod, "ofTotalSeconds", "(I)Ljava/time/ZoneOffset;"}, {java::kMethod, "getTotalSeconds", "()I"}}};
enum : int { kOf };
java::Class LocalDateTime{"java/time/LocalDateTime",
                          {{java::kStaticMethod, "of", "(IIIIIII)Ljava/time/LocalDateTime;"}}};

}  // namespace

jobject java_zone_offset(JNIEnv* env, int32_t seconds) {
  if (!resolved(env, ZoneOffset)) return nullptr;
  // Java allows offsets up to 18 hours either way, Python anything under 24, so an offset Python
  // accepts can still fail here.
  jobject offset = env->CallStaticObjectMethod(ZoneOffset.cls(), ZoneOffset.method(kOfTotalSeconds), seconds);
  return java_failed(env) ? nullptr : offset;
}

bool java_offset_seconds(JNIEnv* env, jobject offset, int32_t* seconds) {
  if (!resolved(env, ZoneOffset)) return false;
  *seconds = env->CallIntMethod(offset, ZoneOffset.method(kGetTotalSeconds));
  // *seconds means something only when this is true: after a Java exception the call's result is
  // undefined.
  return !java_failed(env);
}

bool java_parts(JNIEnv* env, PyObject* v, const char* java_class, Zone* zone, jni::Local<>* local,
                jni::Local<>* offset) {
  Fields f;
  int64_t micros;
  int32_t seconds;
  // Everything Python can refuse is checked before a Java object is made. *zone may already be set
  // when this fails.
  if (!aware_datetime(v, java_class, &f, zone, &micros) || !offset_seconds(micros, &seconds)) return false;
  *local = jni::Local<>::adopt(env, java_local_date_time(env, f));
  // Skipped when the local part failed, so that no further Java call runs after an error.
  if (*local) *offset = jni::Local<>::adopt(env, java_zone_offset(env, seconds));
  return *local && *offset;
}

jclass zone_offset_class(JNIEnv* env) { return resolved(env, ZoneOffset) ? ZoneOffset.cls() : nullptr; }

jobject java_local_date_time(JNIEnv* env, const Fields& f) {
  if (!resolved(env, LocalDateTime)) return nullptr;
  // The nanoseconds reach at most 999,999,000, which fits Java's int. A LocalDateTime has no place
  // for fold, so it is not passed on.
  jobject value = env->CallStaticObjectMethod(LocalDateTime.cls(), LocalDateTime.method(kOf), f.year, f.month, f.day,
                                              f.hour, f.minute, f.second, f.microsecond * 1000);
  return java_failed(env) ? nullptr : value;
}

}  // namespace pelsor::ext::time_support
