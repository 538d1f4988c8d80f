// Conversion of single values between Python and Java, both ways.
#include "values.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "arrays.h"
#include "boxes.h"
#include "containers.h"
#include "conversions/registry.h"
#include "fit.h"
#include "holders.h"
#include "interfaces.h"
#include "pelsor/int_digits.h"
#include "pelsor/primitives.h"
#include "proxies.h"
#include "text.h"

namespace pelsor::ext {

// Python values become Java references through p2j_ref, which tests the kind of the value in a
// fixed order and hands it to a helper, or Java primitives through primitive_of, where the C type
// selects the from_python overload; p2j_value picks between the two by the target type. In the
// other direction j2p_value and j2p_object go by the Java type to a plain Python value, the Python
// object held by a Java one, or a proxy. Failures leave a Python error set, and because None
// converts to a null reference, p2j_ref reports success through a flag of its own.
std::nullptr_t cannot_convert(PyObject* v, JavaType* t) {
  std::string name = display_name(t);
  PyErr_Format(PyExc_TypeError, "Cannot convert %.200s object to Java %.200s", Py_TYPE(v)->tp_name, name.c_str());
  return nullptr;
}

bool out_of_range(PyObject* v, JavaType* t) {
  std::string name = display_name(t);
  PyRef text = PyRef::steal(PyObject_Repr(v));
  // An int of more decimal digits than 3.11's limit allows has no repr:
  // its size tells the value instead.
  if (!text && PyLong_Check(v) && PyErr_ExceptionMatches(PyExc_ValueError)) {
    // The ValueError must be gone before bit_length is called. With the default limit of 4300
    // digits, 10**5000 is reported as "an int of 16610 bits".
    PyErr_Clear();
    PyRef bits = PyRef::steal(PyObject_CallMethod(v, "bit_length", nullptr));
    text = bits ? PyRef::steal(PyUnicode_FromFormat("an int of %S bits", bits.get())) : PyRef();
  }
  // The error raised while making the text stays set in place of the OverflowError.
  if (!text) return false;
  PyErr_Format(PyExc_OverflowError, "%U is out of range for Java %.200s", text.get(), name.c_str());
  return false;
}

namespace {

// The int of a Python int as a Java integer of `size` bytes.
bool int_value(PyObject* v, JavaType* t, size_t size, long long* out) {
  if (!is_int(v)) {
    cannot_convert(v, t);
    return false;
  }
  IntRange r = int_range(v, out);
  // The comparison below relies on IntRange being ordered from narrow to wide. For 200 and a
  // one-byte target the limit is kInt8, which 200 exceeds, so it is refused; a two-byte target
  // takes it.
  IntRange limit = size == 1 ? kInt8 : size == 2 ? kInt16 : size == 4 ? kInt32 : kInt64;
  if (r > limit) return out_of_range(v, t);
  return true;
}

// A Python value as a Java primitive, by the C type: false with an error
// set when `v` does not convert (`t` names the target in messages).
template <class T>
bool from_python(PyObject* v, JavaType* t, T* out) {
  long long x;
  // The size of T sets the limit, so the cast below cannot cut off any bits. The types with an
  // overload of their own below never get here, as a non-template match wins.
  if (!int_value(v, t, sizeof(T), &x)) return false;
  *out = static_cast<T>(x);
  return true;
}

bool from_python(PyObject* v, JavaType* t, jboolean* out) {
  // Only True and False pass; the ints 0 and 1 are refused.
  if (!PyBool_Check(v)) return cannot_convert(v, t), false;
  *out = v == Py_True;
  return true;
}

bool from_python(PyObject* v, JavaType* t, jdouble* out) {
  if (!PyFloat_Check(v) && !is_int(v)) {
    cannot_convert(v, t);
    return false;
  }
  *out = PyFloat_AsDouble(v);
  // -1.0 is both a valid value and the error result, so only then is the error state consulted. An
  // int too large for a double, such as 10**400, fails here with an OverflowError.
  return !(*out == -1.0 && PyErr_Occurred());
}

bool from_python(PyObject* v, JavaType* t, jfloat* out) {
  double d;
  if (!from_python(v, t, &d)) return false;
  // Infinities and NaN pass through unchanged, but a finite value that would turn into infinity is
  // refused: 1e39 fits a double and no float. Lost precision is accepted without an error.
  if (std::isfinite(d) && !std::isfinite(static_cast<float>(d))) return out_of_range(v, t);
  *out = static_cast<float>(d);
  return true;
}

bool from_python(PyObject* v, JavaType* t, jchar* out) {
  // Java's char is one UTF-16 unit, so "a" passes, while an empty string (no unit) and a character
  // outside the BMP (two units) do not.
  if (!PyUnicode_Check(v) || utf16_length(v, out) != 1) {
    // An error raised while measuring the string is kept rather than replaced by the TypeError.
    if (PyErr_Occurred()) return false;
    cannot_convert(v, t);
    return false;
  }
  return true;
}

PyObject* to_python(jboolean v) { return PyBool_FromLong(v); }
PyObject* to_python(jbyte v) { return PyLong_FromLong(v); }
PyObject* to_python(jchar v) { return PyUnicode_FromOrdinal(v); }
PyObject* to_python(jshort v) { return PyLong_FromLong(v); }
PyObject* to_python(jint v) { return PyLong_FromLong(v); }
PyObject* to_python(jlong v) { return PyLong_FromLongLong(v); }
// Widening is exact, so Java's 0.1f shows up in Python as 0.10000000149011612.
PyObject* to_python(jfloat v) { return PyFloat_FromDouble(v); }
PyObject* to_python(jdouble v) { return PyFloat_FromDouble(v); }

// `v` converted to the primitive `letter` and boxed: a new local reference,
// or NULL with an error set.
jobject boxed(JNIEnv* env, PyObject* v, JavaType* t, char letter) {
  return on_primitive(letter, [&](auto p) -> jobject {
    using P = decltype(p);
    using Box = BoxOf<typename P::type>;
    jvalue a;
    // The letter alone decides the Java type; `t` is passed on just to name the target in
    // messages.
    if (!from_python(v, t, &P::of(a))) return nullptr;
    jobject o = env->CallStaticObjectMethodA(Box::cls(), Box::value_of(), &a);
    if (java_failed(env)) return nullptr;
    return o;
  });
}

// A Python int for a reference type: its own box for a box class, else a
// Long where it fits one and `t` takes one (as a Java long literal is, and
// as the deep copies give it), else a BigInteger where `t` takes one.
jobject ref_of_int(JNIEnv* env, PyObject* v, JavaType* t) {
  // Boolean and Character are left out because their from_python overloads refuse ints. Float and
  // Double are not, so 3 becomes 3.0 for them.
  if (t->unboxed && t->unboxed != 'Z' && t->unboxed != 'C') return boxed(env, v, t, t->unboxed);
  long long x;
  bool fits_long = int_range(v, &x) <= kInt64;
  // For a type that takes both, 5 becomes a Long and 2**70, which has no long value, goes on to
  // BigInteger.
  if (fits_long && (t->accepts & kAcceptLong)) return boxed(env, v, t, 'J');
  if (t->accepts & kAcceptBigInteger) return kConvertBigInteger.to_java(env, v);
  if (t->accepts & kAcceptPyObject) return wrap_pyobject(env, v);
  // Any int that fits a long has returned by now, so the fault is the size of the value and not
  // its type.
  if (t->accepts & kAcceptLong) return out_of_range(v, t), nullptr;
  return cannot_convert(v, t);
}

// A value that names its box (letter `box`): that box wherever `t` takes
// it, as a Java object of that box would be.
jobject ref_of_named_box(JNIEnv* env, PyObject* v, JavaType* t, char box) {
  if (t->unboxed == box || (t->accepts & box_accept(box))) return boxed(env, v, t, box);
  if (t->accepts & kAcceptPyObject) return wrap_pyobject(env, v);
  return cannot_convert(v, t);
}

jobject ref_of_float(JNIEnv* env, PyObject* v, JavaType* t) {
  // Only Float itself gets a Float; a wider type that takes a Double gets that, which keeps the
  // full precision of the Python float.
  if (t->special == Special::kFloat) return boxed(env, v, t, 'F');
  if (t->accepts & kAcceptDouble) return boxed(env, v, t, 'D');
  if (t->accepts & kAcceptPyObject) return wrap_pyobject(env, v);
  return cannot_convert(v, t);
}

jobject ref_of_str(JNIEnv* env, PyObject* v, JavaType* t) {
  // A type that takes several of these gets a String first, even for a text of one character.
  if (t->accepts & kAcceptString) return p2j_string_obj(env, v);
  if (t->special == Special::kCharacter) return boxed(env, v, t, 'C');
  if (t->is_array() && t->component->prim == 'C') return sequence_to_array(env, v, t);
  if (t->accepts & kAcceptPyObject) return wrap_pyobject(env, v);
  return cannot_convert(v, t);
}

jobject ref_of_other(JNIEnv* env, PyObject* v, JavaType* t);

// A number of another library: its plain value where that fits `t`, else
// the object as any other.
jobject ref_of_number(JNIEnv* env, PyObject* v, JavaType* t, char kind, bool* ok) {
  PyRef plain = PyRef::steal(plain_number(v, kind));
  int f = plain ? fit(env, plain.get(), t) : kFitError;
  if (f == kFitError) {
    *ok = false;
    return nullptr;
  }
  // The second pass through p2j_ref sees the plain value and sets *ok itself.
  if (f != kFitNone) return p2j_ref(env, plain.get(), t, ok);
  jobject result = ref_of_other(env, v, t);
  *ok = result != nullptr;
  return result;
}

jobject ref_of_other(JNIEnv* env, PyObject* v, JavaType* t) {
  if (is_java_class(v)) {
    JavaType* ct = class_jtype(v);
    // The record of a primitive has no class reference, so it cannot be passed as a Class object.
    if (!(t->accepts & kAcceptClass) || !ct->cls) return cannot_convert(v, t);
    return jni::Local<>::copy(env, ct->cls).release();
  }
  // An object that declares interfaces skips the container copy: Java is to call the object
  // itself, not receive its contents.
  bool implements = declared_interfaces(v) != nullptr;
  if (!implements) {
    int container = fit_container(env, v, t);
    if (container < 0) return nullptr;
    if (container) return container_to_java(env, v, t);
  }
  // A callable that declares nothing can still stand for an interface with exactly one abstract
  // method.
  if (!implements && t->is_interface && PyCallable_Check(v)) {
    int functional = is_functional(env, t);
    if (functional < 0) return nullptr;
    implements = functional;
  }
  if (implements) {
    // Declaring some interface does not mean declaring `t`, so the match is still tested here.
    int f = fit(env, v, t);
    if (f < 0) return nullptr;
    if (f == kFitNone) return cannot_convert(v, t);
    return implementation_object(env, v, t);
  }
  // Other buffer objects count only for arrays of primitives; wrapping as a PyObject comes after
  // this, as the last resort.
  if (t->is_array() && (is_sequence_for_array(v) || PyBytes_Check(v) || PyByteArray_Check(v) ||
                        (t->component->is_primitive() && PyObject_CheckBuffer(v)))) {
    return sequence_to_array(env, v, t);
  }
  if (t->accepts & kAcceptPyObject) return wrap_pyobject(env, v);
  return cannot_convert(v, t);
}

}  // namespace

jobject p2j_ref(JNIEnv* env, PyObject* v, JavaType* t, bool* ok) {
  *ok = true;
  if (v == Py_None) return nullptr;
  if (PyObject* ref = proxy_ref(v)) {
    jobject obj = reinterpret_cast<JNIRef*>(ref)->obj;
    // The reference is tested against the target here because the Java object is passed on as it
    // is, without conversion.
    if (obj && !env->IsInstanceOf(obj, t->cls)) {
      *ok = false;
      return cannot_convert(v, t);
    }
    // The caller gets a local reference of its own, independent of the one the Python proxy holds.
    return jni::Local<>::copy(env, obj).release();
  }
  jobject result;
  // The order matters: bool is a subclass of int, so testing it later would turn True into a
  // number. Values that name their box likewise come before the plain int and float tests.
  if (PyBool_Check(v)) {
    result = (t->accepts & kAcceptBoolean) ? boxed(env, v, t, 'Z') : cannot_convert(v, t);
  } else if (char box = named_box(v)) {
    result = ref_of_named_box(env, v, t, box);
  } else if (PyLong_Check(v)) {
    result = ref_of_int(env, v, t);
  } else if (PyFloat_Check(v)) {
    result = ref_of_float(env, v, t);
  } else if (PyUnicode_Check(v)) {
    result = ref_of_str(env, v, t);
  } else if (int row = conversion_of(v) < 0 ? -1 : conversion_to(v, t); row != -1) {
    // A row of -1 means that no conversion applies and moves on to the next test; any other
    // negative row is a failure.
    result = row < 0 ? nullptr : kConversions[row]->to_java(env, v);
  } else if (char kind = number_kind(v); kind && takes_number(t)) {
    return ref_of_number(env, v, t, kind, ok);
  } else {
    result = ref_of_other(env, v, t);
  }
  *ok = result != nullptr;
  return result;
}

bool primitive_of(PyObject* v, JavaType* t, jvalue* out) {
  // Declared outside the `if` because `v` may point into it until the conversion below is done.
  PyRef plain;
  if (char kind = number_kind(v)) {
    plain = PyRef::steal(plain_number(v, kind));
    if (!plain) return false;
    v = plain.get();
  }
  return on_primitive(t->prim, [&](auto p) { return from_python(v, t, &decltype(p)::of(*out)); });
}

bool p2j_value(JNIEnv* env, PyObject* v, JavaType* t, jvalue* out, jni::Locals* refs) {
  // Void counts as a primitive in is_primitive, so it has to be turned away first; not even None
  // converts to it.
  if (t->prim == 'V') return cannot_convert(v, t), false;
  if (t->is_primitive()) return primitive_of(v, t, out);
  bool ok;
  out->l = p2j_ref(env, v, t, &ok);
  if (refs) refs->add(out->l);
  return ok;
}

jobject wrap_pyobject(JNIEnv* env, PyObject* v) {
  jvalue handle;
  // The handle carries a reference to `v` and the slot of this interpreter, which unwrap_pyobject
  // compares later.
  handle.j = contract::Handle::adopt(PyRef::borrow(v), current_slot());
  // PyObject.wrap makes every Java PyObject, ours included.
  jobject o = env->CallStaticObjectMethodA(core.PyObject, core.PyObject_wrap, &handle);
  // java_failed would not do here: when wrap throws, no Java object has taken over the handle, so
  // it is released before the error is raised.
  if (env->ExceptionCheck()) {
    contract::Handle::release(handle.j);
    raise_java_exception(env);
    return nullptr;
  }
  return o;
}

PyObject* unwrap_pyobject(JNIEnv* env, jobject o) {
  jlong handle = env->GetLongField(o, core.PyObject_handle);
  if (!handle) {
    PyErr_SetString(PyExc_ValueError, "PyObject is closed");
    return nullptr;
  }
  unsigned here = current_slot();
  if (contract::Handle::slot(handle) != here) {
    // Of another interpreter, whose objects this one must not touch.
    PyErr_Format(PyExc_RuntimeError, "PyObject of the interpreter of slot %u used in the interpreter of slot %u",
                 contract::Handle::slot(handle), here);
    return nullptr;
  }
  // The handle keeps its own reference; the caller receives an additional one.
  return PyRef::borrow(contract::Handle::borrow(handle)).release();
}

namespace {

PyObject* unwrap_implementation(JNIEnv* env, jobject obj, JavaType* t) {
  auto handler =
      jni::Local<>::adopt(env, env->CallStaticObjectMethod(core.Proxy, core.Proxy_getInvocationHandler, obj));
  if (java_failed(env)) return nullptr;
  // Before the first Python implementation no handler of ours exists.
  if (!core.Handler || !env->IsInstanceOf(handler.get(), core.Handler)) return new_proxy(env, t, obj);
  auto target = jni::Local<>::adopt(env, env->CallObjectMethod(handler.get(), core.Handler_target));
  if (java_failed(env)) return nullptr;
  // A Python object that went to Java as an implementation comes back as itself and not as a proxy
  // around a proxy.
  return unwrap_pyobject(env, target.get());
}

}  // namespace

PyObject* j2p_object(JNIEnv* env, jobject obj, JavaType* hint) {
  if (!obj) Py_RETURN_NONE;
  // A final class has no subclasses, so a hint such as String already is the runtime type and the
  // lookup is saved.
  JavaType* t = hint && hint->is_final && !hint->is_primitive() ? hint : type_of_object(env, obj);
  if (!t) return nullptr;
  return j2p_object_of_type(env, obj, t);
}

PyObject* j2p_object_of_type(JNIEnv* env, jobject obj, JavaType* t) {
  if (t->special == Special::kString) return j2p_string_obj(env, static_cast<jstring>(obj));
  if (t->special == Special::kPyObject) return unwrap_pyobject(env, obj);
  if (t->unboxed) {
    return on_primitive(t->unboxed, [&](auto p) {
      using P = decltype(p);
      return to_python(P::get(env, obj, BoxOf<typename P::type>::value()));
    });
  }
  if (t->is_java_proxy) return unwrap_implementation(env, obj, t);
  return new_proxy(env, t, obj);
}

PyObject* j2p_box_bits(char letter, jlong bits) {
  return on_primitive(letter, [&](auto p) {
    using T = typename decltype(p)::type;
    if constexpr (std::is_floating_point_v<T>) {
      double d;
      std::memcpy(&d, &bits, sizeof d);
      // A float's value widened to double and back is that float.
      return to_python(static_cast<T>(d));
    } else {
      // Narrowing undoes the widening: a byte of -1 arrives as a long of -1 and is cast back to
      // -1.
      return to_python(static_cast<T>(bits));
    }
  });
}

PyObject* j2p_value(JNIEnv* env, const jvalue& v, JavaType* t) {
  // Void is tested before is_primitive, which is true for it although it has no value to read.
  if (t->prim == 'V') Py_RETURN_NONE;
  if (!t->is_primitive()) return j2p_object(env, v.l, t);
  return on_primitive(t->prim, [&](auto p) { return to_python(decltype(p)::of(v)); });
}

}  // namespace pelsor::ext
