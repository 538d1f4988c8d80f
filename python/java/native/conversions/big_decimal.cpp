// java.math.BigDecimal <-> decimal.Decimal, exact, the scale kept: both read
// and write the same scientific notation ("1.50", "1E+3", "-1.2E-7"). A NaN
// or an infinity has no BigDecimal: ValueError.
#include <iterator>

#include "conversions/registry.h"
#include "text.h"
#include "vm.h"

namespace pelsor::ext {
namespace {

jclass cls;
jmethodID from_text;  // BigDecimal(String)
jmethodID to_text;    // String toString(), with an exponent where the scale asks for one
const JavaMember kMembers[] = {
    {&from_text, JavaMember::kMethod, "<init>", "(Ljava/lang/String;)V"},
    {&to_text, JavaMember::kMethod, "toString", "()Ljava/lang/String;"},
};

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
  jobject o = env->NewObject(cls, from_text, jtext.get());
  if (java_failed(env)) return nullptr;
  return o;
}

PyObject* to_python(JNIEnv* env, jobject obj) {
  auto jtext = jni::Local<jstring>::adopt(env, static_cast<jstring>(env->CallObjectMethod(obj, to_text)));
  if (java_failed(env)) return nullptr;
  PyRef text = PyRef::steal(j2p_string_obj(env, jtext.get()));
  PyObject* decimal = text ? python_class_of(kConvertBigDecimal) : nullptr;
  return decimal ? PyObject_CallFunctionObjArgs(decimal, text.get(), nullptr) : nullptr;
}

}  // namespace

extern const Conversion kConvertBigDecimal = {
    "java/math/BigDecimal", &cls, kMembers, std::size(kMembers), "decimal", "Decimal", to_java, to_python,
};

}  // namespace pelsor::ext
