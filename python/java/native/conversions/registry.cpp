// The table of converted Java types, and what the other parts ask of it.
#include "conversions/registry.h"

#include <iterator>

#include "fit.h"
#include "vm.h"

namespace pelsor::ext {

// One row per converted type, one a line; a new type adds its row at the
// end. Row 0 must stay BigInteger (kAcceptBigInteger), row 1 byte[].
#define PELSOR_CONVERSION_ROWS(X) \
  X(BigInteger)                   \
  X(ByteArray)                    \
  X(BigDecimal)                   \
  X(Duration)                     \
  X(Uuid)                         \
  /* each row ends in a backslash, so that a new row is one line */

#define PELSOR_DECLARE_ROW(T) extern const Conversion kConvert##T;
PELSOR_CONVERSION_ROWS(PELSOR_DECLARE_ROW)
#undef PELSOR_DECLARE_ROW
#define PELSOR_ROW(T) &kConvert##T,
const Conversion* const kConversions[] = {PELSOR_CONVERSION_ROWS(PELSOR_ROW)};
#undef PELSOR_ROW
const size_t kConversionCount = std::size(kConversions);
static_assert(std::size(kConversions) <= 32 - __builtin_ctz(kAcceptConverted), "one accept bit per row");

namespace {

// Each row's Python class once its module has been imported (a strong
// reference, kept for the process), and the module's name as a str.
PyObject* python_classes[std::size(kConversions)];
PyObject* module_names[std::size(kConversions)];

bool ready_row(JNIEnv* env, int row) {
  const Conversion& c = *kConversions[row];
  if (!c.java->ready(env)) {
    raise_java_exception(env);
    return false;
  }
  if (c.python_module && !module_names[row]) module_names[row] = PyUnicode_InternFromString(c.python_module);
  return !c.python_module || module_names[row];
}

// The Python class of `row`, or NULL (no error set) while its module is not
// imported.
PyObject* python_class(int row) {
  if (python_classes[row] || !module_names[row]) return python_classes[row];
  PyRef module = PyRef::steal(PyImport_GetModule(module_names[row]));
  PyRef cls = module ? PyRef::steal(PyObject_GetAttrString(module.get(), kConversions[row]->python_name)) : PyRef();
  if (!cls || !PyType_Check(cls.get())) {
    PyErr_Clear();
    return nullptr;
  }
  python_classes[row] = cls.release();
  return python_classes[row];
}

// The same, its module imported where it is not yet: NULL with an error
// set when that fails.
PyObject* imported_python_class(int row) {
  if (PyObject* cls = python_class(row)) return cls;
  PyRef module = PyRef::steal(PyImport_Import(module_names[row]));
  if (!module) return nullptr;
  PyRef cls = PyRef::steal(PyObject_GetAttrString(module.get(), kConversions[row]->python_name));
  if (!cls) return nullptr;
  python_classes[row] = cls.release();
  return python_classes[row];
}

}  // namespace

bool ready_conversions(JNIEnv* env) {
  for (size_t row = 0; row < kConversionCount; ++row) {
    if (!ready_row(env, static_cast<int>(row))) return false;
  }
  return true;
}

void classify_conversions(JNIEnv* env, jclass cls, JavaType* t) {
  for (size_t row = 0; row < kConversionCount; ++row) {
    jclass converted = kConversions[row]->java->cls();
    if (env->IsAssignableFrom(converted, cls)) t->accepts |= conversion_accept(static_cast<int>(row));
    if (t->conversion < 0 && env->IsAssignableFrom(cls, converted)) t->conversion = static_cast<int8_t>(row);
  }
}

int conversion_of(PyObject* v) {
  for (size_t row = 0; row < kConversionCount; ++row) {
    PyObject* cls = python_class(static_cast<int>(row));
    if (cls && PyObject_TypeCheck(v, reinterpret_cast<PyTypeObject*>(cls))) return static_cast<int>(row);
  }
  return -1;
}

int fit_conversion(int row, const JavaType* t) {
  if (!(t->accepts & conversion_accept(row)) || !takes_number(t)) return kFitNone;
  // Taking the type and assignable to it: the type itself.
  return t->conversion == row ? kFitExact : kFitRefWiden;
}

int plain_to_java(JNIEnv* env, PyObject* v, jobject* out) {
  int row = is_int(v) ? 0 : (PyBytes_Check(v) || PyByteArray_Check(v)) ? 1 : conversion_of(v);
  if (row < 0) return 0;
  *out = kConversions[row]->to_java(env, v);
  return *out ? 1 : -1;
}

PyObject* plain_to_python(JNIEnv* env, jobject obj) {
  JavaType* t = type_of_object(env, obj);
  if (!t || t->conversion < 0) return nullptr;
  PyObject* cls = nullptr;
  if (module_names[t->conversion] && !(cls = imported_python_class(t->conversion))) return nullptr;
  return kConversions[t->conversion]->to_python(env, obj, cls);
}

jobjectArray converted_classes(JNIEnv* env) {
  auto array = jni::Local<jobjectArray>::adopt(
      env, env->NewObjectArray(static_cast<jsize>(kConversionCount), core.Class, nullptr));
  if (java_failed(env)) return nullptr;
  for (size_t row = 0; row < kConversionCount; ++row) {
    env->SetObjectArrayElement(array.get(), static_cast<jsize>(row), kConversions[row]->java->cls());
  }
  return array.release();
}

}  // namespace pelsor::ext
