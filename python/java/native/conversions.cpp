// Values between Python and Java: how well a Python value fits a Java type
// (the basis of overload choice), the conversion itself both ways, and the
// C functions that libpelsor_java imports.
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

#include "ext.h"

namespace pelsor::ext {
namespace {

// The range an int falls in, narrowest first.
enum IntRange { kInt8, kInt16, kInt32, kInt64, kBeyond };

// Classes a Python int by the narrowest signed Java width that holds it: 127 gives kInt8, 128
// gives kInt16, 2**40 gives kInt64. Callers compare the results with `<=` and `>`, so the enum has
// to stay in ascending order.
IntRange int_range(PyObject* v, long long* out) {
  int overflow = 0;
  long long x = PyLong_AsLongLongAndOverflow(v, &overflow);
  *out = x;
  // On overflow the call returns -1, which would pass for a kInt8 value, so the flag is tested
  // before the ranges.
  if (overflow) return kBeyond;
  if (x >= SCHAR_MIN && x <= SCHAR_MAX) return kInt8;
  if (x >= SHRT_MIN && x <= SHRT_MAX) return kInt16;
  if (x >= INT_MIN && x <= INT_MAX) return kInt32;
  return kInt64;
}

// bool is a subclass of int in Python, so PyLong_Check alone would let True through as 1.
bool is_int(PyObject* v) { return PyLong_Check(v) && !PyBool_Check(v); }

// Lists and tuples, subclasses included. str and bytes are Python sequences too, but fit and
// p2j_ref give them rules of their own.
bool is_sequence_for_array(PyObject* v) { return PyList_Check(v) || PyTuple_Check(v); }

// A sequence fits an array as well as its worst element fits the element
// type, so a list of small ints prefers int[] to long[] and to Object[].
int fit_sequence(JNIEnv* env, PyObject* v, JavaType* component) {
  PyRef items = PyRef::steal(PySequence_Fast(v, ""));
  // A sequence that can't be read counts as no fit rather than an error, so the Python exception
  // is dropped here.
  if (!items) {
    PyErr_Clear();
    return kFitNone;
  }
  Py_ssize_t n = PySequence_Fast_GET_SIZE(items.get());
  // These are borrowed pointers into the list or tuple that `items` keeps alive.
  PyObject** elems = PySequence_Fast_ITEMS(items.get());
  // An empty sequence has no element to judge by, so it gets kFitStrict for whatever component
  // type is asked.
  int worst = n ? kFitExact : kFitStrict;
  // One element that doesn't fit settles the result, so the loop stops there. For [1, 2**40] and
  // int[], the second element gives kFitNone; for long[] the result is the lower of kFitWiden and
  // kFitExact.
  for (Py_ssize_t i = 0; i < n && worst > kFitNone; ++i) {
    int f = fit(env, elems[i], component);
    if (f < worst) worst = f;
  }
  return worst;
}

// Grades an int by its size as well as its type: primitives first, then the box classes, then the
// general types that accept a box. Expects bools to have been handled by the caller, since True
// would be graded as 1 here.
int fit_int(PyObject* v, JavaType* t) {
  long long x;
  IntRange r = int_range(v, &x);
  switch (t->prim) {
    case 'I':
      return r <= kInt32 ? kFitExact : kFitNone;
    case 'J':
      // An int that a Java int can hold merely widens to long, while 2**40 is exact. This lets 5
      // prefer an int parameter and 2**40 find the long one.
      return r <= kInt32 ? kFitWiden : (r == kInt64 ? kFitExact : kFitNone);
    case 'S':
      return r <= kInt16 ? kFitLossy : kFitNone;
    case 'B':
      return r <= kInt8 ? kFitLossy : kFitNone;
    case 'F':
      return r <= kInt64 ? kFitFloat : kFitNone;
    case 'D':
      return r <= kInt64 ? kFitDouble : kFitNone;
    case 'Z':
    case 'C':
      return kFitNone;
    default:
      break;
  }
  // No box class holds a value past 64 bits, so the reference types below are graded for values up
  // to kInt64 alone.
  if (r == kBeyond) return kFitNone;
  switch (t->special) {
    case Special::kInteger:
      return r <= kInt32 ? kFitBox : kFitNone;
    case Special::kLong:
      // Mirrors the primitive case: 5 is a kFitBox for Integer and kFitStrict for Long, while
      // 2**40 is a kFitBox for Long and no fit for Integer.
      return r <= kInt32 ? kFitStrict : kFitBox;
    case Special::kShort:
      return r <= kInt16 ? kFitLossy : kFitNone;
    case Special::kByte:
      return r <= kInt8 ? kFitLossy : kFitNone;
    case Special::kFloat:
    case Special::kDouble:
      return kFitLossy;
    default:
      break;
  }
  // Asks whether t accepts the box that p2j_ref would make for this size: Integer for 5, Long for
  // 2**40.
  if (t->accepts & (r <= kInt32 ? kAcceptInteger : kAcceptLong)) return kFitStrict;
  return (t->accepts & kAcceptPyObject) ? kFitWrap : kFitNone;
}

}  // namespace

// Grades `v` without converting it. The tests run from particular Python types to general ones,
// and the first that matches decides. p2j_value and p2j_ref make the real conversion with tests of
// their own, so a new case here needs its counterpart there.
int fit(JNIEnv* env, PyObject* v, JavaType* t) {
  if (v == Py_None) return t->is_primitive() ? kFitNone : kFitStrict;
  // Must come before the int test, because PyLong_Check is also true for bools.
  if (PyBool_Check(v)) {
    if (t->prim == 'Z') return kFitExact;
    if (t->special == Special::kBoolean) return kFitBox;
    return (t->accepts & kAcceptBoolean) ? kFitStrict : kFitNone;
  }
  if (PyLong_Check(v)) return fit_int(v, t);
  if (PyFloat_Check(v)) {
    switch (t->prim) {
      case 'D':
        return kFitExact;
      case 'F':
        return kFitWrap;
      // Reference and array types leave the switch for the tests below; the remaining primitive
      // letters never take a float.
      case 'L':
      case '[':
        break;
      default:
        return kFitNone;
    }
    if (t->special == Special::kDouble) return kFitBox;
    if (t->special == Special::kFloat) return kFitWrap;
    if (t->accepts & kAcceptDouble) return kFitStrict;
    return (t->accepts & kAcceptPyObject) ? kFitWrap : kFitNone;
  }
  if (PyUnicode_Check(v)) {
    if (t->prim == 'C' || t->special == Special::kCharacter) {
      // A Java char is one UTF-16 unit, so "A" fits, while "" and "AB" don't, nor does a single
      // character beyond U+FFFF, which takes two units.
      return utf16_length(v, nullptr) == 1 ? kFitStrict : kFitNone;
    }
    if (t->is_primitive()) return kFitNone;
    if (t->is_array()) return t->component->prim == 'C' ? kFitStrict : kFitNone;
    if (t->special == Special::kString) return kFitExact;
    if (t->accepts & kAcceptString) return kFitRefWiden;
    return (t->accepts & kAcceptPyObject) ? kFitWrap : kFitNone;
  }
  // From here on `t` is a reference type, which the proxy and array tests below rely on.
  if (t->is_primitive()) return kFitNone;
  if (jobject obj = proxy_obj(v)) {
    JavaType* from = proxy_jtype(v);
    if (from == t) return kFitExact;
    if (from && assignable(env, from, t)) return kFitRefWiden;
    // The proxy's recorded type may be less specific than the object it holds, so the object
    // itself is asked last.
    return env->IsInstanceOf(obj, t->cls) ? kFitRefWiden : kFitNone;
  }
  // proxy_obj gave nothing above, so this proxy stands for null and, like None, fits every
  // reference type.
  if (proxy_ref(v)) return kFitStrict;  // a proxy of null
  if (is_java_class(v)) {
    if (t->special == Special::kClass) return kFitExact;
    return (t->accepts & kAcceptClass) ? kFitRefWiden : kFitNone;
  }
  if (PyObject* ifaces = declared_interfaces(v)) {
    Py_ssize_t n = PyTuple_GET_SIZE(ifaces);
    // Takes the first declared interface that matches, so an earlier assignable one yields
    // kFitRefWiden even when a later one is `t` itself.
    for (Py_ssize_t i = 0; i < n; ++i) {
      JavaType* it = class_jtype(PyTuple_GET_ITEM(ifaces, i));
      if (it == t) return kFitExact;
      if (assignable(env, it, t)) return kFitRefWiden;
    }
    return t->special == Special::kObject ? kFitStrict : kFitNone;
  }
  if (t->is_array()) {
    if (is_sequence_for_array(v)) return fit_sequence(env, v, t->component);
    if ((PyBytes_Check(v) || PyByteArray_Check(v)) && t->component->prim == 'B') return kFitRefWiden;
    return kFitNone;
  }
  // A plain callable can stand in for an interface that is_functional accepts. p2j_ref repeats
  // this condition before it builds the implementation object.
  if (t->is_interface && PyCallable_Check(v) && is_functional(env, t)) return kFitStrict;
  return (t->accepts & kAcceptPyObject) ? kFitWrap : kFitNone;
}

// Builds a key from the address of the Python type, with facts about the value that fit also looks
// at placed in the low bits. The alignment of type objects leaves those bits zero; the int ranges
// go up to 4 and so need three of them.
uintptr_t fit_key(PyObject* v) {
  auto key = reinterpret_cast<uintptr_t>(Py_TYPE(v));
  if (PyLong_Check(v) && !PyBool_Check(v)) {
    long long x;
    return key | static_cast<uintptr_t>(int_range(v, &x));
  }
  if (PyUnicode_Check(v)) return key | (utf16_length(v, nullptr) == 1 ? 1 : 0);
  // The fit of a list or tuple depends on its elements, which no tag on the type can express. 0
  // can't be the address of a type, so it stays distinct from the other keys.
  if (is_sequence_for_array(v)) return 0;
  // A null proxy fits every reference type, unlike a proxy of the same Python class that holds an
  // object, so the two need different keys.
  if (Py_TYPE(Py_TYPE(v)) == &JavaClassType && !proxy_obj(v)) return key | 1;  // a proxy of null
  return key;
}

namespace {

// Returns nullptr_t so that functions with different pointer results can return the call directly.
// Those that return bool call it and then return false themselves.
std::nullptr_t cannot_convert(PyObject* v, JavaType* t) {
  std::string name = display_name(t);
  PyErr_Format(PyExc_TypeError, "Cannot convert %.200s object to Java %.200s", Py_TYPE(v)->tp_name, name.c_str());
  return nullptr;
}

// Always returns false, so a bool conversion can set the error and fail in one statement.
bool out_of_range(PyObject* v, JavaType* t) {
  std::string name = display_name(t);
  PyErr_Format(PyExc_OverflowError, "%R is out of range for Java %.200s", v, name.c_str());
  return false;
}

// `arg` must have the field set that matches the parameter of `value_of`, since JNI doesn't check
// it. The result is a new local reference, or NULL on failure.
jobject box(JNIEnv* env, jclass cls, jmethodID value_of, jvalue arg) {
  jobject o = env->CallStaticObjectMethodA(cls, value_of, &arg);
  if (java_failed(env)) return nullptr;
  return o;
}

// The int of a Python int as a Java integer of type letter `prim`.
bool int_value(PyObject* v, JavaType* t, char prim, long long* out) {
  if (!is_int(v)) {
    cannot_convert(v, t);
    return false;
  }
  IntRange r = int_range(v, out);
  // Turns the letter into the widest range allowed, with kInt64 for the rest. For 'B', 200 is
  // kInt16, above the kInt8 limit, and raises OverflowError; for 'S' it passes.
  IntRange limit = prim == 'B' ? kInt8 : prim == 'S' ? kInt16 : prim == 'I' ? kInt32 : kInt64;
  if (r > limit) return out_of_range(v, t);
  return true;
}

bool double_value(PyObject* v, JavaType* t, double* out) {
  if (!PyFloat_Check(v) && !is_int(v)) {
    cannot_convert(v, t);
    return false;
  }
  *out = PyFloat_AsDouble(v);
  // -1.0 is both a valid value and the error result of PyFloat_AsDouble, so the pending error
  // tells them apart. An int too large for a double fails here.
  return !(*out == -1.0 && PyErr_Occurred());
}

bool float_value(PyObject* v, JavaType* t, float* out) {
  double d;
  if (!double_value(v, t, &d)) return false;
  // Refuses a finite number that becomes infinite as a float, such as 1e300. Infinities and NaN
  // given as such pass through.
  if (std::isfinite(d) && !std::isfinite(static_cast<float>(d))) return out_of_range(v, t);
  *out = static_cast<float>(d);
  return true;
}

bool char_value(PyObject* v, JavaType* t, jchar* out) {
  if (!PyUnicode_Check(v) || utf16_length(v, out) != 1) {
    // Keeps an error that is already set instead of replacing it with the TypeError.
    if (PyErr_Occurred()) return false;
    cannot_convert(v, t);
    return false;
  }
  return true;
}

// `as` picks the box and its range, while `t` serves the error messages. They differ when 5 goes
// to Object: the box is an Integer, but an error would name Object.
jobject box_int(JNIEnv* env, PyObject* v, JavaType* t, Special as) {
  long long x;
  jvalue a;
  switch (as) {
    case Special::kByte:
      if (!int_value(v, t, 'B', &x)) return nullptr;
      a.b = static_cast<jbyte>(x);
      return box(env, core.Byte, core.Byte_valueOf, a);
    case Special::kShort:
      if (!int_value(v, t, 'S', &x)) return nullptr;
      a.s = static_cast<jshort>(x);
      return box(env, core.Short, core.Short_valueOf, a);
    case Special::kInteger:
      if (!int_value(v, t, 'I', &x)) return nullptr;
      a.i = static_cast<jint>(x);
      return box(env, core.Integer, core.Integer_valueOf, a);
    case Special::kLong:
      if (!int_value(v, t, 'J', &x)) return nullptr;
      a.j = static_cast<jlong>(x);
      return box(env, core.Long, core.Long_valueOf, a);
    default:
      return nullptr;
  }
}

// A reference for `v` as type `t`, or NULL (with *ok false on error). The
// result is a new local reference.
jobject p2j_ref(JNIEnv* env, PyObject* v, JavaType* t, bool* ok) {
  jobject result = nullptr;
  *ok = false;
  // None and a proxy of null give NULL with `*ok` true. Past those two cases NULL means failure,
  // so callers must test `*ok` and not the pointer.
  if (v == Py_None) {
    *ok = true;
    return nullptr;
  }
  if (PyObject* ref = proxy_ref(v)) {
    jobject obj = reinterpret_cast<JNIRef*>(ref)->obj;
    if (obj && !env->IsInstanceOf(obj, t->cls)) return cannot_convert(v, t);
    // The proxy keeps its own reference; the caller gets a separate one that it can delete.
    result = obj ? env->NewLocalRef(obj) : nullptr;
    *ok = true;
    return result;
  }
  if (PyBool_Check(v)) {
    if (!(t->accepts & kAcceptBoolean)) return cannot_convert(v, t);
    jvalue a;
    a.z = v == Py_True;
    result = box(env, core.Boolean, core.Boolean_valueOf, a);
  } else if (PyLong_Check(v)) {
    Special as = t->special;
    // An int given for a Double or Float is boxed as that type, so 3 arrives as 3.0.
    if (as == Special::kDouble || as == Special::kFloat) {
      jvalue a;
      if (as == Special::kDouble) {
        if (!double_value(v, t, &a.d)) return nullptr;
        result = box(env, core.Double, core.Double_valueOf, a);
      } else {
        if (!float_value(v, t, &a.f)) return nullptr;
        result = box(env, core.Float, core.Float_valueOf, a);
      }
    } else if (as == Special::kByte || as == Special::kShort || as == Special::kInteger || as == Special::kLong) {
      result = box_int(env, v, t, as);
    } else if (t->accepts & (kAcceptInteger | kAcceptLong)) {
      long long x;
      IntRange r = int_range(v, &x);
      // Prefers Integer when the value fits and `t` accepts it, so for Object 5 becomes an Integer
      // and 2**40 a Long. 2**70 also takes the Long branch, where int_value raises OverflowError.
      if (r <= kInt32 && (t->accepts & kAcceptInteger)) {
        result = box_int(env, v, t, Special::kInteger);
      } else if (t->accepts & kAcceptLong) {
        result = box_int(env, v, t, Special::kLong);
      } else {
        out_of_range(v, t);
        return nullptr;
      }
    } else if (t->accepts & kAcceptPyObject) {
      result = wrap_pyobject(env, v);
    } else {
      return cannot_convert(v, t);
    }
  } else if (PyFloat_Check(v)) {
    jvalue a;
    if (t->special == Special::kFloat) {
      if (!float_value(v, t, &a.f)) return nullptr;
      result = box(env, core.Float, core.Float_valueOf, a);
    } else if (t->accepts & kAcceptDouble) {
      a.d = PyFloat_AS_DOUBLE(v);
      result = box(env, core.Double, core.Double_valueOf, a);
    } else if (t->accepts & kAcceptPyObject) {
      result = wrap_pyobject(env, v);
    } else {
      return cannot_convert(v, t);
    }
  } else if (PyUnicode_Check(v)) {
    if (t->accepts & kAcceptString) {
      result = p2j_string_obj(env, v);
    } else if (t->special == Special::kCharacter) {
      jvalue a;
      if (!char_value(v, t, &a.c)) return nullptr;
      result = box(env, core.Character, core.Character_valueOf, a);
    } else if (t->is_array() && t->component->prim == 'C') {
      result = sequence_to_array(env, v, t);
    } else if (t->accepts & kAcceptPyObject) {
      result = wrap_pyobject(env, v);
    } else {
      return cannot_convert(v, t);
    }
  } else if (is_java_class(v)) {
    JavaType* ct = class_jtype(v);
    if (!(t->accepts & kAcceptClass) || !ct->cls) return cannot_convert(v, t);
    result = env->NewLocalRef(ct->cls);
  } else if (declared_interfaces(v) || (t->is_interface && PyCallable_Check(v) && is_functional(env, t))) {
    // An object with declared interfaces may still not implement `t`, so fit is asked before the
    // implementation is built.
    if (fit(env, v, t) == kFitNone) return cannot_convert(v, t);
    result = implementation_object(env, v, t);
  } else if (t->is_array() && (is_sequence_for_array(v) || PyBytes_Check(v) || PyByteArray_Check(v))) {
    result = sequence_to_array(env, v, t);
  } else if (t->accepts & kAcceptPyObject) {
    result = wrap_pyobject(env, v);
  } else {
    return cannot_convert(v, t);
  }
  *ok = result != nullptr;
  return result;
}

}  // namespace

// Fills the field of `out` that belongs to `t`'s letter, and returns false with a Python error set
// on failure. Numbers out of range raise rather than wrap.
bool p2j_value(JNIEnv* env, PyObject* v, JavaType* t, jvalue* out, LocalRefs* refs) {
  long long x;
  switch (t->prim) {
    case 'Z':
      if (!PyBool_Check(v)) return cannot_convert(v, t), false;
      out->z = v == Py_True;
      return true;
    case 'B':
      if (!int_value(v, t, 'B', &x)) return false;
      out->b = static_cast<jbyte>(x);
      return true;
    case 'S':
      if (!int_value(v, t, 'S', &x)) return false;
      out->s = static_cast<jshort>(x);
      return true;
    case 'I':
      if (!int_value(v, t, 'I', &x)) return false;
      out->i = static_cast<jint>(x);
      return true;
    case 'J':
      if (!int_value(v, t, 'J', &x)) return false;
      out->j = static_cast<jlong>(x);
      return true;
    case 'C':
      return char_value(v, t, &out->c);
    case 'F':
      return float_value(v, t, &out->f);
    case 'D':
      return double_value(v, t, &out->d);
    case 'V':
      cannot_convert(v, t);
      return false;
    default:
      break;
  }
  bool ok;
  out->l = p2j_ref(env, v, t, &ok);
  // `refs` collects the new local reference for later release. Without it, the reference is left
  // to the caller.
  if (refs) refs->add(out->l);
  return ok;
}

jobject wrap_pyobject(JNIEnv* env, PyObject* v) {
  // The Java object holds `v` by raw address, so it needs a reference of its own, taken before the
  // handle is passed on.
  Py_INCREF(v);
  jvalue handle;
  handle.j = static_cast<jlong>(reinterpret_cast<intptr_t>(v));
  // PyObject.wrap makes every Java PyObject, ours included.
  jobject o = env->CallStaticObjectMethodA(core.PyObject, core.PyObject_wrap, &handle);
  if (env->ExceptionCheck()) {
    // No Java object took over the reference, so it is given back.
    Py_DECREF(v);
    raise_java_exception(env);
    return nullptr;
  }
  return o;
}

PyObject* unwrap_pyobject(JNIEnv* env, jobject o) {
  jlong handle = env->GetLongField(o, core.PyObject_handle);
  // A zero handle marks a closed PyObject, which has no Python object left to return.
  if (!handle) {
    PyErr_SetString(PyExc_ValueError, "PyObject is closed");
    return nullptr;
  }
  auto* v = reinterpret_cast<PyObject*>(static_cast<intptr_t>(handle));
  // The Java side keeps its reference, so the caller gets a new one.
  Py_INCREF(v);
  return v;
}

namespace {

// When the invocation handler is a core.Handler, the Java proxy fronts a Python object, and that
// same object is returned. Any other handler belongs to Java code, and the proxy is wrapped like
// an ordinary object.
PyObject* unwrap_implementation(JNIEnv* env, jobject obj, JavaType* t) {
  jobject handler = env->CallStaticObjectMethod(core.Proxy, core.Proxy_getInvocationHandler, obj);
  if (java_failed(env)) return nullptr;
  ScopedLocal hold(env, handler);
  if (!env->IsInstanceOf(handler, core.Handler)) return new_proxy(env, t, obj);
  jobject target = env->CallObjectMethod(handler, core.Handler_target);
  if (java_failed(env)) return nullptr;
  ScopedLocal hold_target(env, target);
  return unwrap_pyobject(env, target);
}

}  // namespace

PyObject* j2p_object(JNIEnv* env, jobject obj, JavaType* hint) {
  if (!obj) Py_RETURN_NONE;
  // An object declared with a final class, such as String, can have no other class, so the lookup
  // of its runtime type is skipped. A hint of Object says too little: the value may be an Integer
  // that has to become an int.
  JavaType* t = hint && hint->is_final && !hint->is_primitive() ? hint : type_of_object(env, obj);
  if (!t) return nullptr;
  switch (t->special) {
    case Special::kString:
      return j2p_string_obj(env, static_cast<jstring>(obj));
    case Special::kBoolean:
      // The boxes are read through their fields, so no Java method runs and there is no Java
      // exception to check for.
      return PyBool_FromLong(env->GetBooleanField(obj, core.Boolean_value));
    case Special::kByte:
      return PyLong_FromLong(env->GetByteField(obj, core.Byte_value));
    case Special::kShort:
      return PyLong_FromLong(env->GetShortField(obj, core.Short_value));
    case Special::kInteger:
      return PyLong_FromLong(env->GetIntField(obj, core.Integer_value));
    case Special::kLong:
      return PyLong_FromLongLong(env->GetLongField(obj, core.Long_value));
    case Special::kFloat:
      return PyFloat_FromDouble(env->GetFloatField(obj, core.Float_value));
    case Special::kDouble:
      return PyFloat_FromDouble(env->GetDoubleField(obj, core.Double_value));
    case Special::kCharacter:
      // A char holding half of a surrogate pair becomes a one-character str with that lone
      // surrogate.
      return PyUnicode_FromOrdinal(env->GetCharField(obj, core.Character_value));
    case Special::kPyObject:
      return unwrap_pyobject(env, obj);
    default:
      break;
  }
  if (t->is_java_proxy) return unwrap_implementation(env, obj, t);
  return new_proxy(env, t, obj);
}

PyObject* j2p_value(JNIEnv* env, const jvalue& v, JavaType* t) {
  switch (t->prim) {
    case 'Z':
      return PyBool_FromLong(v.z);
    case 'B':
      return PyLong_FromLong(v.b);
    case 'C':
      return PyUnicode_FromOrdinal(v.c);
    case 'S':
      return PyLong_FromLong(v.s);
    case 'I':
      return PyLong_FromLong(v.i);
    case 'J':
      return PyLong_FromLongLong(v.j);
    case 'F':
      return PyFloat_FromDouble(v.f);
    case 'D':
      return PyFloat_FromDouble(v.d);
    case 'V':
      Py_RETURN_NONE;
    default:
      // For references the declared type is passed on as a hint; j2p_object still looks up the
      // runtime type unless the hint is final.
      return j2p_object(env, v.l, t);
  }
}

// ------------------------------------------------------------ the C API

PyObject* capi_j2p(JNIEnv* env, JNIRef* ref) {
  if (!core_ready(env)) return nullptr;
  // The caller may pass None in place of a JNIRef. It has no `obj` field, so this test must come
  // before the field is read.
  if (reinterpret_cast<PyObject*>(ref) == Py_None) Py_RETURN_NONE;
  return j2p_object(env, ref->obj);
}

PyObject* capi_j2p_string(JNIEnv* env, JNIRef* ref) {
  if (!core_ready(env)) return nullptr;
  if (reinterpret_cast<PyObject*>(ref) == Py_None || !ref->obj) Py_RETURN_NONE;
  // The cast to jstring below is unchecked, so the class is verified first.
  if (!env->IsInstanceOf(ref->obj, core.String)) {
    PyErr_SetString(PyExc_TypeError, "the Java object is not a String");
    return nullptr;
  }
  return j2p_string_obj(env, static_cast<jstring>(ref->obj));
}

PyObject* capi_j2p_pyobject(JNIEnv* env, jobject obj) {
  if (!core_ready(env)) return nullptr;
  if (!obj) Py_RETURN_NONE;
  return unwrap_pyobject(env, obj);
}

namespace {

// The value to narrow for a primitive letter, or NULL with TypeError.
PyObject* p2j_letter(char letter, PyObject* v) {
  bool ok;
  switch (letter) {
    case 'Z':
      ok = PyBool_Check(v);
      break;
    case 'C':
      ok = PyUnicode_Check(v);
      break;
    case 'F':
    case 'D':
      ok = PyFloat_Check(v) || is_int(v);
      break;
    default:
      // Also takes objects that define `__index__`. bool inherits that slot from int and has to be
      // excluded by name.
      ok = is_int(v) ||
           (!PyBool_Check(v) && !PyFloat_Check(v) && Py_TYPE(v)->tp_as_number && Py_TYPE(v)->tp_as_number->nb_index);
      break;
  }
  if (!ok) {
    JavaType* t = primitive_type(letter);
    return cannot_convert(v, t);
  }
  // Returns the value itself as a new reference, with its kind checked but not its size: 300
  // passes for 'B'.
  Py_INCREF(v);
  return v;
}

}  // namespace

PyObject* capi_p2j(JNIEnv* env, PyObject* target, PyObject* value, contract::P2jOptArgs*) {
  // A one-letter target such as "I" is handled without the JVM classes or a signature lookup.
  // Other targets become a JavaType and yield a reference.
  if (PyUnicode_Check(target) && PyUnicode_GET_LENGTH(target) == 1) {
    Py_UCS4 c = PyUnicode_READ_CHAR(target, 0);
    if (c < 128 && strchr("ZBCSIJFD", static_cast<char>(c))) return p2j_letter(static_cast<char>(c), value);
  }
  if (!core_ready(env)) return nullptr;
  JavaType* t = type_for_signature(env, target);
  if (!t) return nullptr;
  // The holder made below carries an object reference, so a primitive type can't be served here.
  if (t->is_primitive()) return cannot_convert(value, t);
  bool ok;
  jobject obj = p2j_ref(env, value, t, &ok);
  if (!ok) return nullptr;
  PyObject* holder = new_local_ref(env, obj, true);
  // Without a holder nothing else owns the local reference, so it is deleted here. A Java null
  // also gets a holder, with nothing to delete on failure.
  if (!holder && obj) env->DeleteLocalRef(obj);
  return holder;
}

JNIRef* capi_p2j_string(JNIEnv* env, PyObject* value) {
  if (!core_ready(env)) return nullptr;
  jstring s = nullptr;
  if (value != Py_None) {
    if (!PyUnicode_Check(value)) {
      PyErr_Format(PyExc_TypeError, "expected str or None, not %.200s", Py_TYPE(value)->tp_name);
      return nullptr;
    }
    s = p2j_string_obj(env, value);
    // None was handled above, so NULL here means that the conversion failed.
    if (!s) return nullptr;
  }
  PyObject* holder = new_local_ref(env, s, true);
  if (!holder && s) env->DeleteLocalRef(s);
  return reinterpret_cast<JNIRef*>(holder);
}

jlong capi_p2j_pyobject(JNIEnv*, PyObject* value) {
  if (value == Py_None) return 0;
  // The handle carries this reference, and whoever receives it must release it. None becomes 0 and
  // carries none.
  Py_INCREF(value);
  return static_cast<jlong>(reinterpret_cast<intptr_t>(value));
}

// Returns None when the value is acceptable. 1e39 raises OverflowError, while infinities and NaN
// pass because they exist as floats.
PyObject* capi_check_range_float32(PyObject* value, int) {
  double d = PyFloat_AsDouble(value);
  if (d == -1.0 && PyErr_Occurred()) return nullptr;
  if (std::isfinite(d) && !std::isfinite(static_cast<float>(d))) {
    PyErr_Format(PyExc_OverflowError, "%R is out of range for Java float", value);
    return nullptr;
  }
  Py_RETURN_NONE;
}

PyObject* capi_check_range_char(PyObject* value, int) {
  // Rejects just a single character above U+FFFF, such as U+1F600. Values of another type or
  // length pass, as this checks range and not kind.
  if (PyUnicode_Check(value) && PyUnicode_GET_LENGTH(value) == 1 && PyUnicode_READ_CHAR(value, 0) > 0xFFFF) {
    PyErr_Format(PyExc_OverflowError, "%R is out of range for Java char", value);
    return nullptr;
  }
  Py_RETURN_NONE;
}

PyObject* capi_box_sig(JNIEnv* env, JNIRef* ref) {
  if (!core_ready(env)) return nullptr;
  if (reinterpret_cast<PyObject*>(ref) == Py_None || !ref->obj || !env->IsInstanceOf(ref->obj, core.Class)) {
    PyErr_SetString(PyExc_TypeError, "box_sig needs a java.lang.Class");
    return nullptr;
  }
  JavaType* t = type_for_class(env, static_cast<jclass>(ref->obj));
  if (!t) return nullptr;
  static const char* const boxes[][2] = {
      {"Z", "Ljava/lang/Boolean;"}, {"B", "Ljava/lang/Byte;"},    {"C", "Ljava/lang/Character;"},
      {"S", "Ljava/lang/Short;"},   {"I", "Ljava/lang/Integer;"}, {"J", "Ljava/lang/Long;"},
      {"F", "Ljava/lang/Float;"},   {"D", "Ljava/lang/Double;"},  {"V", "Ljava/lang/Void;"},
  };
  // int.class gives "Ljava/lang/Integer;", while String.class falls through to its own signature,
  // "Ljava/lang/String;".
  if (t->is_primitive()) {
    for (const auto& b : boxes) {
      if (b[0][0] == t->prim) return PyUnicode_FromString(b[1]);
    }
  }
  return PyUnicode_FromStringAndSize(t->sig.data(), static_cast<Py_ssize_t>(t->sig.size()));
}

namespace {

// Adapts the C API function to the signature that METH_O calls. The int argument is ignored by
// both checks.
PyObject* check_range_float32_py(PyObject*, PyObject* v) { return capi_check_range_float32(v, 1); }
PyObject* check_range_char_py(PyObject*, PyObject* v) { return capi_check_range_char(v, 1); }

}  // namespace

// Python function objects keep a pointer to their PyMethodDef, so these definitions need static
// storage.
PyMethodDef check_range_float32_def = {
    "check_range_float32", check_range_float32_py, METH_O,
    "check_range_float32(value)\n--\n\nRaises OverflowError when a finite number is too large for a Java float."};
PyMethodDef check_range_char_def = {
    "check_range_char", check_range_char_py, METH_O,
    "check_range_char(value)\n--\n\nRaises OverflowError when a one-character str lies outside the BMP."};

}  // namespace pelsor::ext
