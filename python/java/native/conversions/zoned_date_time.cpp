// java.time.ZonedDateTime <-> an aware datetime.datetime in its zone: a
// zoneinfo.ZoneInfo as the ZoneId of its key, a fixed offset (or a tzinfo
// of another kind, of which only the offset at that time is known) as a
// ZoneOffset. Python's instant is kept; where the clocks go back, Python's
// fold is the later of Java's two offsets.
#include "conversions/registry.h"
#include "conversions/resolved.h"
#include "conversions/time_support.h"
#include "fit.h"
#include "text.h"

namespace pelsor::ext {

namespace {

constexpr const char* kName = "java.time.ZonedDateTime";

enum : int { kOfInstant, kToEpochSecond, kGetNano, kGetOffset, kGetZone, kWithEarlierOffsetAtOverlap };
java::Class ZonedDateTime{
    "java/time/ZonedDateTime",
    {{java::kStaticMethod, "ofInstant",
      "(Ljava/time/LocalDateTime;Ljava/time/ZoneOffset;Ljava/time/ZoneId;)Ljava/time/ZonedDateTime;"},
     {java::kMethod, "toEpochSecond", "()J"},
     {java::kMethod, "getNano", "()I"},
     {java::kMethod, "getOffset", "()Ljava/time/ZoneOffset;"},
     {java::kMethod, "getZone", "()Ljava/time/ZoneId;"},
     {java::kMethod, "withEarlierOffsetAtOverlap", "()Ljava/time/ZonedDateTime;"}}};
enum : int { kOf, kGetId };
java::Class ZoneId{"java/time/ZoneId",
                   {{java::kStaticMethod, "of", "(Ljava/lang/String;)Ljava/time/ZoneId;"},
                    {java::kMethod, "getId", "()Ljava/lang/String;"}}};

// The ZoneId of an aware datetime: its ZoneInfo's key, else `offset`.
jobject zone_id(JNIEnv* env, PyObject* v, time_support::Zone zone, jobject offset) {
  PyRef key;
  if (zone == time_support::Zone::kNamed && !time_support::zone_key(v, &key)) return nullptr;
  if (!key) return jni::Local<>::copy(env, offset).release();
  auto id = jni::Local<jstring>::adopt(env, p2j_string_obj(env, key.get()));
  if (!id) return nullptr;
  jobject result = env->CallStaticObjectMethod(ZoneId.cls(), ZoneId.method(kOf), id.get());
  return java_failed(env) ? nullptr : result;
}

// The offset of a ZonedDateTime (a local ZoneOffset) in seconds.
bool offset_of(JNIEnv* env, jobject value, int32_t* seconds) {
  jni::Local<> offset = jni::Local<>::adopt(env, env->CallObjectMethod(value, ZonedDateTime.method(kGetOffset)));
  return !java_failed(env) && time_support::java_offset_seconds(env, offset.get(), seconds);
}

// Python's fold of a ZonedDateTime whose offset is `seconds`: 1 for the
// later offset of an overlap, where the clocks go back.
int fold_of(JNIEnv* env, jobject value, int32_t seconds, bool* ok) {
  jni::Local<> earlier =
      jni::Local<>::adopt(env, env->CallObjectMethod(value, ZonedDateTime.method(kWithEarlierOffsetAtOverlap)));
  int32_t earlier_seconds;
  *ok = !java_failed(env) && offset_of(env, earlier.get(), &earlier_seconds);
  return *ok && earlier_seconds != seconds;
}

// The tzinfo of a ZoneId: a timezone for a ZoneOffset, else ZoneInfo.
PyObject* tzinfo_of(JNIEnv* env, jobject value, jobject zone) {
  jclass zone_offset = time_support::zone_offset_class(env);
  if (!zone_offset) return nullptr;
  if (env->IsInstanceOf(zone, zone_offset)) {
    int32_t seconds;
    return time_support::java_offset_seconds(env, zone, &seconds) ? time_support::fixed_zone(seconds) : nullptr;
  }
  auto id = jni::Local<jstring>::adopt(env, static_cast<jstring>(env->CallObjectMethod(zone, ZoneId.method(kGetId))));
  return java_failed(env) ? nullptr : time_support::named_zone(env, value, id.get());
}

// Only a ZoneInfo names a zone; a fixed offset fits an OffsetDateTime
// better.
int fits(PyObject* v) { return time_support::aware_fit(v, time_support::Zone::kNamed, kFitBox); }

jobject to_java(JNIEnv* env, PyObject* v) {
  time_support::Zone zone;
  jni::Local<> local, offset;
  if (!time_support::java_parts(env, v, kName, &zone, &local, &offset) || !resolved(env, ZoneId)) {
    return nullptr;
  }
  jni::Local<> id = jni::Local<>::adopt(env, zone_id(env, v, zone, offset.get()));
  if (!id) return nullptr;
  jobject value = env->CallStaticObjectMethod(ZonedDateTime.cls(), ZonedDateTime.method(kOfInstant), local.get(),
                                              offset.get(), id.get());
  return java_failed(env) ? nullptr : value;
}

PyObject* to_python(JNIEnv* env, jobject value, PyObject*) {
  if (!resolved(env, ZoneId)) return nullptr;
  jlong second = env->CallLongMethod(value, ZonedDateTime.method(kToEpochSecond));
  if (java_failed(env)) return nullptr;
  jint nano = env->CallIntMethod(value, ZonedDateTime.method(kGetNano));
  if (java_failed(env)) return nullptr;
  int32_t seconds;
  if (!offset_of(env, value, &seconds)) return nullptr;
  bool ok;
  int fold = fold_of(env, value, seconds, &ok);
  if (!ok) return nullptr;
  jni::Local<> zone = jni::Local<>::adopt(env, env->CallObjectMethod(value, ZonedDateTime.method(kGetZone)));
  if (java_failed(env)) return nullptr;
  PyRef tz = PyRef::steal(tzinfo_of(env, value, zone.get()));
  return tz ? time_support::datetime_of(env, value, second + seconds, nano, tz.get(), fold) : nullptr;
}

}  // namespace

extern const Conversion kConvertZonedDateTime = {
    &ZonedDateTime, "datetime", "datetime", to_java, to_python, fits, true,
};

}  // namespace pelsor::ext
