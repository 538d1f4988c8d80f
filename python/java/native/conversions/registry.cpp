// The table of converted Java types, and what the other parts ask of it.
#include "conversions/registry.h"

#include <iterator>

#include "fit.h"
#include "vm.h"

namespace pelsor::ext {

// One row per converted type; a new type adds its row at the end. Row 0
// must stay BigInteger (kAcceptBigInteger), row 1 byte[].
const Conversion* const kConversions[] = {
    &kConvertBigInteger,     &kConvertByteArray,     &kConvertBigDecimal,    &kConvertDuration,
    &kConvertLocalDate,      &kConvertLocalTime,     &kConvertLocalDateTime, &kConvertInstant,
    &kConvertOffsetDateTime, &kConvertZonedDateTime, &kConvertPath,
};
const size_t kConversionCount = std::size(kConversions);
static_assert(std::size(kConversions) <= 32 - __builtin_ctz(kAcceptConverted), "one accept bit per row");

namespace {

// Each row's Python class once its module has been imported (a strong
// reference, kept for the process), and the module's name as a str.
PyObject* python_classes[std::size(kConversions)];
PyObject* module_names[std::size(kConversions)];

bool find_members(JNIEnv* env, const Conversion& c) {
  for (size_t i = 0; i < c.member_count; ++i) {
    const JavaMember& m = c.members[i];
    bool found;
    if (m.kind == JavaMember::kField) {
      found = (*static_cast<jfieldID*>(m.slot) = env->GetFieldID(*c.cls, m.name, m.sig)) != nullptr;
    } else {
      jmethodID id = m.kind == JavaMember::kStaticMethod ? env->GetStaticMethodID(*c.cls, m.name, m.sig)
                                                         : env->GetMethodID(*c.cls, m.name, m.sig);
      found = (*static_cast<jmethodID*>(m.slot) = id) != nullptr;
    }
    if (!found) {
      raise_java_exception(env);
      return false;
    }
  }
  return true;
}

bool find_row(JNIEnv* env, int row) {
  const Conversion& c = *kConversions[row];
  auto local = jni::Local<jclass>::adopt(env, env->FindClass(c.java_class));
  if (!local) {
    raise_java_exception(env);
    return false;
  }
  *c.cls = jni::Global<jclass>::make(env, local.get()).release();
  if (!*c.cls) {
    PyErr_NoMemory();
    return false;
  }
  if (c.python_module) {
    module_names[row] = PyUnicode_InternFromString(c.python_module);
    if (!module_names[row]) return false;
  }
  return find_members(env, c);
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

bool is_instance(int row, PyObject* v) {
  PyObject* cls = python_class(row);
  return cls && PyObject_TypeCheck(v, reinterpret_cast<PyTypeObject*>(cls));
}

bool claims(int row, PyObject* v) {
  const Conversion& c = *kConversions[row];
  if (c.python_module) return is_instance(row, v);
  return c.fits && c.fits(v) > kFitNone;
}

// How well `v` fits row `row`'s own Java type.
int row_fit(int row, PyObject* v) {
  const Conversion& c = *kConversions[row];
  if (c.python_module && !is_instance(row, v)) return kFitNone;
  if (c.fits) return c.fits(v);
  return c.python_module ? kFitExact : kFitNone;
}

}  // namespace

bool ready_conversions(JNIEnv* env) {
  for (size_t row = 0; row < kConversionCount; ++row) {
    if (!*kConversions[row]->cls && !find_row(env, static_cast<int>(row))) return false;
  }
  return true;
}

void classify_conversions(JNIEnv* env, jclass cls, JavaType* t) {
  for (size_t row = 0; row < kConversionCount; ++row) {
    jclass converted = *kConversions[row]->cls;
    if (env->IsAssignableFrom(converted, cls)) t->accepts |= conversion_accept(static_cast<int>(row));
    if (t->conversion < 0 && env->IsAssignableFrom(cls, converted)) t->conversion = static_cast<int8_t>(row);
  }
}

int conversion_of(PyObject* v) {
  for (size_t row = 0; row < kConversionCount; ++row) {
    if (claims(static_cast<int>(row), v)) return static_cast<int>(row);
  }
  return -1;
}

int conversion_for(PyObject* v, const JavaType* t, int* fit) {
  int best = -1;
  *fit = kFitNone;
  for (size_t i = 0; i < kConversionCount; ++i) {
    int row = static_cast<int>(i);
    int to_type = t ? fit_conversion(row, t) : kFitExact;
    if (!to_type) continue;
    int f = row_fit(row, v);
    if (f == kFitError) {
      *fit = kFitError;
      return -1;
    }
    // A supertype takes the value no better than its widening allows.
    if (f > to_type) f = to_type;
    if (f > *fit) {
      *fit = f;
      best = row;
    }
  }
  return best;
}

int conversion_to(PyObject* v, const JavaType* t) {
  int fit;
  int row = conversion_for(v, t, &fit);
  if (fit == kFitError) return -2;
  if (row >= 0) return row;
  return t->conversion >= 0 && fit_conversion(t->conversion, t) && claims(t->conversion, v) ? t->conversion : -1;
}

bool conversion_reads_value(PyObject* v) {
  for (size_t row = 0; row < kConversionCount; ++row) {
    if (kConversions[row]->by_value && is_instance(static_cast<int>(row), v)) return true;
  }
  return false;
}

PyObject* python_class_of(const Conversion& c) {
  size_t row = 0;
  while (kConversions[row] != &c) ++row;
  if (PyObject* cls = python_class(static_cast<int>(row))) return cls;
  PyRef module = PyRef::steal(PyImport_Import(module_names[row]));
  if (!module) return nullptr;
  PyRef cls = PyRef::steal(PyObject_GetAttrString(module.get(), c.python_name));
  if (!cls) return nullptr;
  python_classes[row] = cls.release();
  return python_classes[row];
}

int fit_conversion(int row, const JavaType* t) {
  if (!(t->accepts & conversion_accept(row)) || !takes_number(t)) return kFitNone;
  // Taking the type and assignable to it: the type itself.
  return t->conversion == row ? kFitExact : kFitRefWiden;
}

int plain_to_java(JNIEnv* env, PyObject* v, jobject* out) {
  int fit = kFitNone;
  int row = is_int(v) ? 0 : (PyBytes_Check(v) || PyByteArray_Check(v)) ? 1 : conversion_for(v, nullptr, &fit);
  if (fit == kFitError) return -1;
  if (row < 0) return 0;
  *out = kConversions[row]->to_java(env, v);
  return *out ? 1 : -1;
}

PyObject* plain_to_python(JNIEnv* env, jobject obj) {
  JavaType* t = type_of_object(env, obj);
  if (!t || t->conversion < 0) return nullptr;
  return kConversions[t->conversion]->to_python(env, obj);
}

jobjectArray converted_classes(JNIEnv* env) {
  auto array = jni::Local<jobjectArray>::adopt(
      env, env->NewObjectArray(static_cast<jsize>(kConversionCount), core.Class, nullptr));
  if (java_failed(env)) return nullptr;
  for (size_t row = 0; row < kConversionCount; ++row) {
    env->SetObjectArrayElement(array.get(), static_cast<jsize>(row), *kConversions[row]->cls);
  }
  return array.release();
}

}  // namespace pelsor::ext
