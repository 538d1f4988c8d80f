// How well a Python value fits a Java type, and the key under which the
// choice made for an argument's type is cached.
#include "fit.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

#include "boxes.h"
#include "buffers.h"
#include "containers.h"
#include "conversions/registry.h"
#include "interfaces.h"
#include "members.h"
#include "pelsor/primitives.h"
#include "proxies.h"
#include "text.h"

namespace pelsor::ext {

// The range an int falls in, narrowest first.
IntRange int_range(PyObject* v, long long* out) {
  int overflow = 0;
  long long x = PyLong_AsLongLongAndOverflow(v, &overflow);
  *out = x;
  if (overflow) return kBeyond;
  if (x >= SCHAR_MIN && x <= SCHAR_MAX) return kInt8;
  if (x >= SHRT_MIN && x <= SHRT_MAX) return kInt16;
  if (x >= INT_MIN && x <= INT_MAX) return kInt32;
  return kInt64;
}

namespace {

// A sequence fits an array as well as its worst element fits the element
// type, so a list of small ints prefers int[] to long[] and to Object[].
int fit_sequence(JNIEnv* env, PyObject* v, JavaType* component) {
  PyRef items = PyRef::steal(PySequence_Fast(v, ""));
  if (!items) return kFitError;
  Py_ssize_t n = PySequence_Fast_GET_SIZE(items.get());
  PyObject** elems = PySequence_Fast_ITEMS(items.get());
  int worst = n ? kFitExact : kFitStrict;
  for (Py_ssize_t i = 0; i < n && worst > kFitNone; ++i) {
    int f = fit(env, elems[i], component);
    if (f < worst) worst = f;
  }
  return worst;
}

// An int of range `r` to a primitive type.
int fit_int_primitive(IntRange r, char prim) {
  switch (prim) {
    case 'I':
      return r <= kInt32 ? kFitExact : kFitNone;
    case 'J':
      return r <= kInt32 ? kFitWiden : (r == kInt64 ? kFitExact : kFitNone);
    case 'S':
      return r <= kInt16 ? kFitLossy : kFitNone;
    case 'B':
      return r <= kInt8 ? kFitLossy : kFitNone;
    case 'F':
      return r <= kInt64 ? kFitFloat : kFitNone;
    case 'D':
      return r <= kInt64 ? kFitDouble : kFitNone;
    default:
      return kFitNone;
  }
}

// An int of range `r` to a reference type: a Long wherever one fits, else a
// BigInteger, as the deep copies make them.
int fit_int_reference(IntRange r, const JavaType* t) {
  if (r == kBeyond) {
    if (t->accepts & kAcceptBigInteger) return kFitStrict;
    return (t->accepts & kAcceptPyObject) ? kFitWrap : kFitNone;
  }
  switch (t->unboxed) {
    case 'I':
      return r <= kInt32 ? kFitBox : kFitNone;
    case 'J':
      return r <= kInt32 ? kFitStrict : kFitBox;
    case 'S':
      return r <= kInt16 ? kFitLossy : kFitNone;
    case 'B':
      return r <= kInt8 ? kFitLossy : kFitNone;
    case 'F':
    case 'D':
      return kFitLossy;
    default:
      break;
  }
  if (t->accepts & (kAcceptLong | kAcceptBigInteger)) return kFitStrict;
  return (t->accepts & kAcceptPyObject) ? kFitWrap : kFitNone;
}

int fit_int(PyObject* v, const JavaType* t) {
  long long x;
  IntRange r = int_range(v, &x);
  if (t->is_primitive()) return fit_int_primitive(r, t->prim);
  return fit_int_reference(r, t);
}

int fit_bool(const JavaType* t) {
  if (t->prim == 'Z') return kFitExact;
  if (t->special == Special::kBoolean) return kFitBox;
  return (t->accepts & kAcceptBoolean) ? kFitStrict : kFitNone;
}

int fit_float(const JavaType* t) {
  if (t->prim == 'D') return kFitExact;
  if (t->prim == 'F') return kFitWrap;
  if (t->is_primitive()) return kFitNone;
  if (t->special == Special::kDouble) return kFitBox;
  if (t->special == Special::kFloat) return kFitWrap;
  if (t->accepts & kAcceptDouble) return kFitStrict;
  return (t->accepts & kAcceptPyObject) ? kFitWrap : kFitNone;
}

int fit_str(PyObject* v, const JavaType* t) {
  if (t->prim == 'C' || t->special == Special::kCharacter) {
    Py_ssize_t n = utf16_length(v, nullptr);
    if (n < 0) return kFitError;
    return n == 1 ? kFitStrict : kFitNone;
  }
  if (t->is_primitive()) return kFitNone;
  if (t->is_array()) return t->component->prim == 'C' ? kFitStrict : kFitNone;
  if (t->special == Special::kString) return kFitExact;
  if (t->accepts & kAcceptString) return kFitRefWiden;
  return (t->accepts & kAcceptPyObject) ? kFitWrap : kFitNone;
}

// Whether Java widens the primitive `from` to `to` (byte to short to int to
// long to float to double).
bool widens(char from, char to) {
  const char* order = "BSIJFD";
  const char* f = std::strchr(order, from);
  const char* t = std::strchr(order, to);
  return f && t && f < t;
}

// A value that names its box (letter `box`) fits as a Java object of that
// box would: its class exactly, a supertype by reference widening, its
// primitive by unboxing, a wider primitive by unboxing and widening.
int fit_named_box(char box, const JavaType* t) {
  if (t->unboxed == box) return kFitExact;
  if (t->prim == box) return kFitBox;
  if (t->is_primitive()) return widens(box, t->prim) ? kFitStrict : kFitNone;
  if (t->accepts & box_accept(box)) return kFitRefWiden;
  return (t->accepts & kAcceptPyObject) ? kFitWrap : kFitNone;
}

// A proxy of a non-null object, of type `from`.
int fit_proxy(JNIEnv* env, jobject obj, JavaType* from, JavaType* t) {
  if (from == t) return kFitExact;
  if (from && assignable(env, from, t)) return kFitRefWiden;
  return env->IsInstanceOf(obj, t->cls) ? kFitRefWiden : kFitNone;
}

// An object that declares the Java interfaces `ifaces`.
int fit_implementation(JNIEnv* env, PyObject* ifaces, JavaType* t) {
  Py_ssize_t n = PyTuple_GET_SIZE(ifaces);
  for (Py_ssize_t i = 0; i < n; ++i) {
    JavaType* it = class_jtype(PyTuple_GET_ITEM(ifaces, i));
    if (it == t) return kFitExact;
    if (assignable(env, it, t)) return kFitRefWiden;
  }
  return t->special == Special::kObject ? kFitStrict : kFitNone;
}

int fit_array(JNIEnv* env, PyObject* v, JavaType* t) {
  if (is_sequence_for_array(v)) return fit_sequence(env, v, t->component);
  if ((PyBytes_Check(v) || PyByteArray_Check(v)) && t->component->prim == 'B') return kFitRefWiden;
  return buffer_fits(v, t) ? kFitRefWiden : kFitNone;
}

// Any other Python object: a proxy, a proxy class, an implementation of
// interfaces, a sequence for an array, a callable for a functional
// interface, or an opaque PyObject.
int fit_object(JNIEnv* env, PyObject* v, JavaType* t) {
  if (t->is_primitive()) return kFitNone;
  if (jobject obj = proxy_obj(v)) return fit_proxy(env, obj, proxy_jtype(v), t);
  if (proxy_ref(v)) return kFitStrict;  // a proxy of null
  if (is_java_class(v)) {
    if (t->special == Special::kClass) return kFitExact;
    return (t->accepts & kAcceptClass) ? kFitRefWiden : kFitNone;
  }
  if (PyObject* ifaces = declared_interfaces(v)) return fit_implementation(env, ifaces, t);
  if (t->is_array()) return fit_array(env, v, t);
  if (int f = fit_container(env, v, t)) return f;
  if (t->is_interface && PyCallable_Check(v)) {
    int functional = is_functional(env, t);
    if (functional < 0) return kFitError;
    if (functional) return kFitStrict;
  }
  return (t->accepts & kAcceptPyObject) ? kFitWrap : kFitNone;
}

// numpy names its boolean scalar so in 1.x and 2.x; it has __index__ (a
// deprecated one), and stands for a bool, not an int.
bool is_numpy_bool(PyTypeObject* type) {
  return !std::strcmp(type->tp_name, "numpy.bool_") || !std::strcmp(type->tp_name, "numpy.bool");
}

}  // namespace

uint16_t box_accept(char letter) {
  switch (letter) {
#define PELSOR_ACCEPT(L, T, M, J, B, N) \
  case L:                               \
    return kAccept##B;
    PELSOR_PRIMITIVES(PELSOR_ACCEPT)
#undef PELSOR_ACCEPT
    default:
      return 0;
  }
}

char number_kind(PyObject* v) {
  if (PyLong_Check(v) || PyFloat_Check(v) || PyUnicode_Check(v)) return 0;
  PyTypeObject* type = Py_TYPE(v);
  PyNumberMethods* number = type->tp_as_number;
  if (!number) return 0;
  if (is_numpy_bool(type)) return 'Z';
  if (number->nb_index) return 'J';
  return number->nb_float ? 'D' : 0;
}

PyObject* plain_number(PyObject* v, char kind) {
  if (kind == 'J') return PyNumber_Index(v);
  if (kind == 'D') return PyNumber_Float(v);
  int truth = PyObject_IsTrue(v);
  return truth < 0 ? nullptr : PyBool_FromLong(truth);
}

int fit(JNIEnv* env, PyObject* v, JavaType* t) {
  if (v == Py_None) return t->is_primitive() ? kFitNone : kFitStrict;
  if (PyBool_Check(v)) return fit_bool(t);
  if (char box = named_box(v)) return fit_named_box(box, t);
  if (PyLong_Check(v)) return fit_int(v, t);
  if (PyFloat_Check(v)) return fit_float(t);
  if (PyUnicode_Check(v)) return fit_str(v, t);
  int row = proxy_ref(v) ? -1 : conversion_of(v);
  if (row >= 0) {
    int f;
    if (conversion_for(v, t, &f) >= 0 || f == kFitError) return f;
  }
  if (char kind = number_kind(v); kind && takes_number(t)) {
    PyRef plain = PyRef::steal(plain_number(v, kind));
    if (!plain) return kFitError;
    int f = fit(env, plain.get(), t);
    // A Decimal meets a double as a number only where no overload takes
    // the type it converts to exactly.
    if (f != kFitNone) return row >= 0 ? std::min(f, static_cast<int>(kFitLossy)) : f;
  }
  return fit_object(env, v, t);
}

uintptr_t fit_key(PyObject* v) {
  auto key = reinterpret_cast<uintptr_t>(Py_TYPE(v));
  if (PyLong_Check(v) && !PyBool_Check(v)) {
    long long x;
    return key | static_cast<uintptr_t>(int_range(v, &x));
  }
  if (PyUnicode_Check(v)) return key | (utf16_length(v, nullptr) == 1 ? 1 : 0);
  // The value of such a number decides its fit, as an int's range does.
  if (number_kind(v)) return 0;
  // A buffer's fit depends on its item format, not only on its type.
  if (is_sequence_for_array(v) ||
      (PyObject_CheckBuffer(v) && !PyBytes_Check(v) && !PyByteArray_Check(v) && !is_metaclass(Py_TYPE(Py_TYPE(v))))) {
    return 0;
  }
  if (is_metaclass(Py_TYPE(Py_TYPE(v)))) return proxy_obj(v) ? key : key | 1;  // | 1: a proxy of null
  // A datetime's time zone decides the Java type it becomes.
  return conversion_reads_value(v) ? 0 : key;
}

}  // namespace pelsor::ext
