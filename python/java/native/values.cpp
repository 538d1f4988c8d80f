// Conversion of single values between Python and Java, both ways.
#include "values.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

#include "arrays.h"
#include "fit.h"
#include "holders.h"
#include "interfaces.h"
#include "proxies.h"
#include "text.h"

namespace pelsor::ext {

std::nullptr_t cannot_convert(PyObject* v, JavaType* t) {
  std::string name = display_name(t);
  PyErr_Format(PyExc_TypeError, "Cannot convert %.200s object to Java %.200s", Py_TYPE(v)->tp_name, name.c_str());
  return nullptr;
}

namespace {

bool out_of_range(PyObject* v, JavaType* t) {
  std::string name = display_name(t);
  PyErr_Format(PyExc_OverflowError, "%R is out of range for Java %.200s", v, name.c_str());
  return false;
}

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
  return !(*out == -1.0 && PyErr_Occurred());
}

bool float_value(PyObject* v, JavaType* t, float* out) {
  double d;
  if (!double_value(v, t, &d)) return false;
  if (std::isfinite(d) && !std::isfinite(static_cast<float>(d))) return out_of_range(v, t);
  *out = static_cast<float>(d);
  return true;
}

bool char_value(PyObject* v, JavaType* t, jchar* out) {
  if (!PyUnicode_Check(v) || utf16_length(v, out) != 1) {
    if (PyErr_Occurred()) return false;
    cannot_convert(v, t);
    return false;
  }
  return true;
}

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

}  // namespace

jobject p2j_ref(JNIEnv* env, PyObject* v, JavaType* t, bool* ok) {
  jobject result = nullptr;
  *ok = false;
  if (v == Py_None) {
    *ok = true;
    return nullptr;
  }
  if (PyObject* ref = proxy_ref(v)) {
    jobject obj = reinterpret_cast<JNIRef*>(ref)->obj;
    if (obj && !env->IsInstanceOf(obj, t->cls)) return cannot_convert(v, t);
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

bool p2j_value(JNIEnv* env, PyObject* v, JavaType* t, jvalue* out, jni::Locals* refs) {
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
  if (refs) refs->add(out->l);
  return ok;
}

jobject wrap_pyobject(JNIEnv* env, PyObject* v) {
  Py_INCREF(v);
  jvalue handle;
  handle.j = static_cast<jlong>(reinterpret_cast<intptr_t>(v));
  // PyObject.wrap makes every Java PyObject, ours included.
  jobject o = env->CallStaticObjectMethodA(core.PyObject, core.PyObject_wrap, &handle);
  if (env->ExceptionCheck()) {
    Py_DECREF(v);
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
  auto* v = reinterpret_cast<PyObject*>(static_cast<intptr_t>(handle));
  Py_INCREF(v);
  return v;
}

namespace {

PyObject* unwrap_implementation(JNIEnv* env, jobject obj, JavaType* t) {
  jobject handler = env->CallStaticObjectMethod(core.Proxy, core.Proxy_getInvocationHandler, obj);
  if (java_failed(env)) return nullptr;
  auto hold = jni::Local<>::adopt(env, handler);
  if (!env->IsInstanceOf(handler, core.Handler)) return new_proxy(env, t, obj);
  jobject target = env->CallObjectMethod(handler, core.Handler_target);
  if (java_failed(env)) return nullptr;
  auto hold_target = jni::Local<>::adopt(env, target);
  return unwrap_pyobject(env, target);
}

}  // namespace

PyObject* j2p_object(JNIEnv* env, jobject obj, JavaType* hint) {
  if (!obj) Py_RETURN_NONE;
  JavaType* t = hint && hint->is_final && !hint->is_primitive() ? hint : type_of_object(env, obj);
  if (!t) return nullptr;
  switch (t->special) {
    case Special::kString:
      return j2p_string_obj(env, static_cast<jstring>(obj));
    case Special::kBoolean:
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
      return j2p_object(env, v.l, t);
  }
}

}  // namespace pelsor::ext
