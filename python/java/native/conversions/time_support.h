// What the conversions of java.time's types share: Python's date, time and
// datetime read and made, the calendar arithmetic between fields and epoch
// counts, and the errors of values that the other side cannot hold.
#pragma once

#include <cstdint>

#include "pelsor/jni_refs.h"
#include "pelsor/pyref.h"

namespace pelsor::ext::time_support {

// The fields of a Python date, time or datetime; an epoch count's fields.
struct Fields {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0, microsecond = 0, fold = 0;
};

// What a Python value is, exactly: a datetime is also a date, and only the
// most particular kind counts.
enum class Kind { kOther, kDate, kTime, kDateTime };
// Never fails.
Kind kind_of(PyObject* v);

// The time zone of an aware value, by its tzinfo's type: a fixed offset
// (datetime.timezone), a zone with an id (zoneinfo.ZoneInfo), another tzinfo.
enum class Zone { kNone, kFixed, kNamed, kOther };
Zone zone_of(PyObject* v);

// The zone of a datetime as its conversions see it: kNone also for a
// tzinfo whose utcoffset() is None; false with an error set.
bool datetime_zone(PyObject* v, Zone* zone);

Fields fields_of(PyObject* v);
// The offset of `v` from UTC in microseconds: 1 with *micros set when `v` is
// aware, 0 when it is naive (no tzinfo, or one whose utcoffset() is None),
// -1 with an error set.
int utc_offset(PyObject* v, int64_t* micros);
// The zone id of the zoneinfo.ZoneInfo of `v` in *key, left empty when it
// has none (one read from a file); false with an error set.
bool zone_key(PyObject* v, PyRef* key);

// The seconds since 1970-01-01T00:00 of local fields, as Java counts them.
int64_t epoch_second(const Fields& f);
// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t epoch_day(int year, int month, int day);
Fields fields_of_epoch_day(int64_t day);

// Python values made from a Java value's epoch counts; NULL with an error
// naming `value` when Python cannot hold it (a year outside 1 to 9999,
// nanoseconds finer than a microsecond).
PyObject* date_of(JNIEnv* env, jobject value, int64_t epoch_day);
PyObject* time_of(JNIEnv* env, jobject value, int64_t nano_of_day);
PyObject* datetime_of(JNIEnv* env, jobject value, int64_t local_epoch_second, int32_t nano, PyObject* tz, int fold);

// datetime.timezone of a whole number of seconds east of UTC (timezone.utc
// for 0), and zoneinfo.ZoneInfo(key) for the zone id `key` of `value`.
PyObject* fixed_zone(int32_t seconds);
PyObject* named_zone(JNIEnv* env, jobject value, jstring key);

// The fields, zone and offset (in microseconds) of an aware datetime that
// converts to `java_class`; false with an error set, the TypeError of
// refused() or naive_refused() for any other value.
bool aware_datetime(PyObject* v, const char* java_class, Fields* f, Zone* zone, int64_t* offset);
// The local date and time (a LocalDateTime) and the ZoneOffset of an aware
// datetime that converts to `java_class`, with its zone: false with an
// error set, as aware_datetime() and offset_seconds() raise them.
bool java_parts(JNIEnv* env, PyObject* v, const char* java_class, Zone* zone, jni::Local<>* local,
                jni::Local<>* offset);
// The fit for an aware datetime of a conversion that fits a datetime of
// zone `best` exactly and other aware ones as `other`.
int aware_fit(PyObject* v, Zone best, int other);

// The TypeError of a value that does not convert to `java_class` at all.
std::nullptr_t refused(PyObject* v, const char* java_class);
// TypeErrors of a value that Java's type keeps apart from it: "Cannot
// convert a naive datetime to Java java.time.Instant: it has no time zone".
std::nullptr_t naive_refused(PyObject* v, const char* java_class);
std::nullptr_t aware_refused(PyObject* v, const char* java_class);
// The whole seconds of an offset in microseconds, as a ZoneOffset holds
// them; false with a ValueError when it has a fraction of a second.
bool offset_seconds(int64_t micros, int32_t* seconds);

// The Java values that several of the conversions make and read: a new
// local ZoneOffset of `seconds`, the seconds of a ZoneOffset, a new local
// LocalDateTime of `f` (its microseconds as nanoseconds); NULL or false
// with the Java error raised.
jobject java_zone_offset(JNIEnv* env, int32_t seconds);
bool java_offset_seconds(JNIEnv* env, jobject offset, int32_t* seconds);
jobject java_local_date_time(JNIEnv* env, const Fields& f);
// java.time.ZoneOffset (a global reference), or NULL with the Java error
// raised.
jclass zone_offset_class(JNIEnv* env);

}  // namespace pelsor::ext::time_support
