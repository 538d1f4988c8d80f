// java.math.BigInteger <-> int: the ints beyond a Java long, which no box
// holds.

#include "conversions/registry.h"
#include "pelsor/int_digits.h"
#include "text.h"
#include "vm.h"

namespace pelsor::ext {
namespace {

enum : int { kFromText, kToText };
java::Class big_integer{
    "java/math/BigInteger",
    {{java::kMethod, "<init>", "(Ljava/lang/String;I)V"}, {java::kMethod, "toString", "(I)Ljava/lang/String;"}}};

// In base 16, which 3.11's limit on decimal digits leaves alone.
jobject to_java(JNIEnv* env, PyObject* v) {
  PyRef digits = signed_hex_digits(v);
  auto text = jni::Local<jstring>::adopt(env, digits ? p2j_string_obj(env, digits.get()) : nullptr);
  if (!text) return nullptr;
  jobject o = env->NewObject(big_integer.cls(), big_integer.method(kFromText), text.get(), 16);
  if (java_failed(env)) return nullptr;
  return o;
}

PyObject* to_python(JNIEnv* env, jobject obj, PyObject*) {
  auto hex = jni::Local<jstring>::adopt(
      env, static_cast<jstring>(env->CallObjectMethod(obj, big_integer.method(kToText), 16)));
  if (java_failed(env)) return nullptr;
  PyRef text = PyRef::steal(j2p_string_obj(env, hex.get()));
  if (!text) return nullptr;
  return PyLong_FromUnicodeObject(text.get(), 16);
}

}  // namespace

extern const Conversion kConvertBigInteger = {
    &big_integer, nullptr, nullptr, to_java, to_python,
};

}  // namespace pelsor::ext
