// The table of converted Java types, and what the other parts ask of it.
#include "conversions/registry.h"

#include <iterator>

#include "fit.h"
#include "state.h"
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
  X(LocalDate)                    \
  X(LocalTime)                    \
  X(LocalDateTime)                \
  X(Instant)                      \
  X(OffsetDateTime)               \
  X(ZonedDateTime)                \
  X(Path)                         \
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

static_assert(std::size(kConversions) <= kMaxConversions, "the state has a class for each row");

bool ready_row(JNIEnv* env, int row) {
  const Conversion& c = *kConversions[row];
  if (!c.java->ready(env)) {
    raise_java_exception(env);
    return false;
  }
  return true;
}

// The name of the module of `row`'s Python class, interned in this
// interpreter on first use; NULL for a row without one, or with an error
// set.
PyObject* module_name(State& s, int row) {
  PyObject*& name = s.module_names[row];
  if (!name && kConversions[row]->python_module) name = PyUnicode_InternFromString(kConversions[row]->python_module);
  return name;
}

// The Python class of `row`, or NULL (no error set) while its module is not
// imported.
PyObject* python_class(int row) {
  State& s = st();
  if (s.python_classes[row]) return s.python_classes[row];
  PyObject* name = module_name(s, row);
  if (!name) {
    PyErr_Clear();
    return nullptr;
  }
  PyRef module = PyRef::steal(PyImport_GetModule(name));
  PyRef cls = module ? PyRef::steal(PyObject_GetAttrString(module.get(), kConversions[row]->python_name)) : PyRef();
  if (!cls || !PyType_Check(cls.get())) {
    PyErr_Clear();
    return nullptr;
  }
  s.python_classes[row] = cls.release();
  return s.python_classes[row];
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

// The same, its module imported where it is not yet: NULL with an error
// set when that fails.
PyObject* imported_python_class(int row) {
  if (PyObject* cls = python_class(row)) return cls;
  State& s = st();
  PyObject* name = module_name(s, row);
  PyRef module = name ? PyRef::steal(PyImport_Import(name)) : PyRef();
  if (!module) return nullptr;
  PyRef cls = PyRef::steal(PyObject_GetAttrString(module.get(), kConversions[row]->python_name));
  if (!cls) return nullptr;
  s.python_classes[row] = cls.release();
  return s.python_classes[row];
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
  PyObject* cls = nullptr;
  if (kConversions[t->conversion]->python_module && !(cls = imported_python_class(t->conversion))) return nullptr;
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
