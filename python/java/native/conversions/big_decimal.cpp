// java.math.BigDecimal <-> decimal.Decimal, exact, the scale kept: both read
// and write the same scientific notation ("1.50", "1E+3", "-1.2E-7"). A NaN
// or an infinity has no BigDecimal: ValueError.

#include "conversions/registry.h"
#include "text.h"
#include "vm.h"

namespace pelsor::ext {
namespace {

// toString writes an exponent where the scale asks for one.
enum : int { kFromText, kToText };
java::Class big_decimal{
    "java/math/BigDecimal",
    {{java::kMethod, "<init>", "(Ljava/lang/String;)V"}, {java::kMethod, "toString", "()Ljava/lang/String;"}}};

jobject to_java(JNIEnv* env, PyObject* v) {
  PyRef finite = PyRef::steal(PyObject_CallMethod(v, "is_finite", nullptr));
  if (!finite) return nullptr;
  if (finite.get() != Py_True) {
    PyErr_Format(PyExc_ValueError, "cannot convert %R to java.math.BigDecimal", v);
    return nullptr;
  }
  PyRef text = PyRef::steal(PyObject_Str(v));
  auto jtext = jni::Local<jstring>::adopt(env, text ? p2j_string_obj(env, text.get()) : nullptr);
  if (!jtext) return nullptr;
  jobject o = env->NewObject(big_decimal.cls(), big_decimal.method(kFromText), jtext.get());
  if (java_failed(env)) return nullptr;
  return o;
}

PyObject* to_python(JNIEnv* env, jobject obj, PyObject* decimal) {
  auto jtext =
      jni::Local<jstring>::adopt(env, static_cast<jstring>(env->CallObjectMethod(obj, big_decimal.method(kToText))));
  if (java_failed(env)) return nullptr;
  PyRef text = PyRef::steal(j2p_string_obj(env, jtext.get()));
  return text ? PyObject_CallFunctionObjArgs(decimal, text.get(), nullptr) : nullptr;
}

}  // namespace

extern const Conversion kConvertBigDecimal = {
    &big_decimal, "decimal", "Decimal", to_java, to_python,
};

}  // namespace pelsor::ext
