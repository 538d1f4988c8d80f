// The C functions that libpelsor_java imports through __pyx_capi__, and
// the range checks that Python code may call too.
#include "capi.h"

#include <cfloat>
#include <cmath>
#include <iterator>

#include "conversions/registry.h"
#include "fit.h"
#include "module.h"
#include "pelsor/primitives.h"
#include "proxies.h"
#include "text.h"
#include "values.h"

namespace pelsor::ext {

// Converts values between Java and Python by checking the argument first and passing the real work
// to shared conversion functions. Functions that work on Java objects begin with core_ready, or
// reach it once a one-letter primitive target is ruled out, and give up with null or -1 if it
// fails. A JNIRef pointer may really be Py_None, so it is compared with that before its obj field
// is read. The two range checks need no JNIEnv, and small wrappers at the end offer them to Python
// code.
PyObject* capi_j2p(JNIEnv* env, JNIRef* ref) {
  if (!core_ready(env)) return nullptr;
  if (reinterpret_cast<PyObject*>(ref) == Py_None) Py_RETURN_NONE;
  return j2p_object(env, ref->obj);
}

PyObject* capi_j2p_string(JNIEnv* env, JNIRef* ref) {
  if (!core_ready(env)) return nullptr;
  // A null reference has to leave here as None, because JNI's IsInstanceOf answers true for null
  // and the type test below would let it through.
  if (reinterpret_cast<PyObject*>(ref) == Py_None || !ref->obj) Py_RETURN_NONE;
  if (!env->IsInstanceOf(ref->obj, core.String)) {
    PyErr_SetString(PyExc_TypeError, "the Java object is not a String");
    return nullptr;
  }
  return j2p_string_obj(env, static_cast<jstring>(ref->obj));
}

PyObject* capi_j2p_object(JNIEnv* env, jobject obj) {
  if (!core_ready(env)) return nullptr;
  return j2p_object(env, obj);
}

PyObject* capi_j2p_argument(JNIEnv* env, jobject obj, jclass skip) {
  if (!core_ready(env)) return nullptr;
  // Java null becomes None, whereas a null result means that no type was obtained for obj; callers
  // must keep the two apart.
  if (!obj) Py_RETURN_NONE;
  JavaType* t = type_of_object_unless(env, obj, skip);
  return t ? j2p_object_of_type(env, obj, t) : nullptr;
}

PyObject* capi_j2p_string_obj(JNIEnv* env, jstring text) {
  if (!core_ready(env)) return nullptr;
  if (!text) Py_RETURN_NONE;
  return j2p_string_obj(env, text);
}

jstring capi_p2j_string_ref(JNIEnv* env, PyObject* value) {
  if (!core_ready(env)) return nullptr;
  if (!PyUnicode_Check(value)) {
    PyErr_Format(PyExc_TypeError, "expected str, not %.200s", Py_TYPE(value)->tp_name);
    return nullptr;
  }
  return p2j_string_obj(env, value);
}

PyObject* capi_j2p_primitive(int kind, jlong bits) {
  // The upper bound is exclusive: a kind equal to the table size is already refused, so the lookup
  // below stays inside kPrimitives.
  if (kind < 0 || kind >= static_cast<int>(std::size(kPrimitives))) {
    PyErr_Format(PyExc_SystemError, "no primitive type of index %d", kind);
    return nullptr;
  }
  return j2p_box_bits(kPrimitives[kind].letter, bits);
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
      // Only the type is tested, not the length, so a str of two characters passes here.
      ok = PyUnicode_Check(v);
      break;
    case 'F':
    case 'D':
      ok = PyFloat_Check(v) || is_int(v);
      break;
    default:
      // Objects with __index__ count as integers too. bool inherits that slot from int, and a
      // float subclass may define it, so this second test has to exclude both by name.
      ok = is_int(v) ||
           (!PyBool_Check(v) && !PyFloat_Check(v) && Py_TYPE(v)->tp_as_number && Py_TYPE(v)->tp_as_number->nb_index);
      break;
  }
  if (!ok) {
    JavaType* t = primitive_type(letter);
    return cannot_convert(v, t);
  }
  // The result is the same Python object with a new reference, which the caller owns just as it
  // owns a holder.
  Py_INCREF(v);
  return v;
}

// The primitive letter that `target` is, or 0.
char target_letter(PyObject* target) {
  if (!PyUnicode_Check(target) || PyUnicode_GET_LENGTH(target) != 1) return 0;
  Py_UCS4 c = PyUnicode_ReadChar(target, 0);
  // Without the limit of 128 the narrowing to char could hit a real letter: U+0149 is 329, which
  // would wrap to 73, the letter I.
  return c < 128 && primitive_info(static_cast<char>(c)) ? static_cast<char>(c) : 0;
}

}  // namespace

PyObject* capi_p2j(JNIEnv* env, PyObject* target, PyObject* value, contract::P2jOptArgs*) {
  if (char letter = target_letter(target)) return p2j_letter(letter, value);
  if (!core_ready(env)) return nullptr;
  JavaType* t = type_for_signature(env, target);
  if (!t) return nullptr;
  if (t->is_primitive()) return cannot_convert(value, t);
  bool ok;
  auto obj = jni::Local<>::adopt(env, p2j_ref(env, value, t, &ok));
  // Success is read from ok and not from obj, so a null reference with ok set still gets a holder.
  if (!ok) return nullptr;
  PyObject* holder = new_local_ref(env, obj.get(), true);
  // The reference is released only once a holder exists to take it over; if creating one failed,
  // obj still owns it.
  if (holder) obj.release();
  return holder;
}

JNIRef* capi_p2j_string(JNIEnv* env, PyObject* value) {
  if (!core_ready(env)) return nullptr;
  jni::Local<jstring> s;
  // None skips the conversion and leaves s null, so the caller gets a holder of a null string; a
  // null pointer means failure.
  if (value != Py_None) {
    if (!PyUnicode_Check(value)) {
      PyErr_Format(PyExc_TypeError, "expected str or None, not %.200s", Py_TYPE(value)->tp_name);
      return nullptr;
    }
    s = jni::Local<jstring>::adopt(env, p2j_string_obj(env, value));
    if (!s) return nullptr;
  }
  PyObject* holder = new_local_ref(env, s.get(), true);
  if (holder) s.release();
  return reinterpret_cast<JNIRef*>(holder);
}

jlong capi_p2j_pyobject(JNIEnv*, PyObject* value) {
  // None maps to 0 and no handle is made for it.
  if (value == Py_None) return 0;
  return contract::Handle::adopt(PyRef::borrow(value), current_slot());
}

PyObject* capi_check_range_float32(PyObject* value, int) {
  double d = PyFloat_AsDouble(value);
  // -1.0 is also an ordinary value, so only a pending exception tells an error apart.
  if (d == -1.0 && PyErr_Occurred()) return nullptr;
  // Infinity and NaN pass, since a float can hold them. 1e39 is finite as a double but infinite as
  // a float, so it raises; lost precision, as with 0.1, does not.
  if (std::isfinite(d) && !std::isfinite(static_cast<float>(d))) {
    PyErr_Format(PyExc_OverflowError, "%R is out of range for Java float", value);
    return nullptr;
  }
  Py_RETURN_NONE;
}

PyObject* capi_check_range_char(PyObject* value, int) {
  // Strings of other lengths and other types pass without complaint. U+1F600 is one Python
  // character but lies above 0xFFFF, so it is refused.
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
  if (t->is_primitive()) {
    // For int.class prim is I, which yields Ljava/lang/Integer; while a class such as String skips
    // the table and returns its own signature.
    for (const auto& b : boxes) {
      if (b[0][0] == t->prim) return PyUnicode_FromString(b[1]);
    }
  }
  return PyUnicode_FromStringAndSize(t->sig.data(), static_cast<Py_ssize_t>(t->sig.size()));
}

int capi_plain_to_java(JNIEnv* env, PyObject* value, jobject* out) {
  // On this path out is left unwritten, so it may be read only after checking the result.
  if (!core_ready(env)) return -1;
  return plain_to_java(env, value, out);
}

PyObject* capi_plain_to_python(JNIEnv* env, jobject obj) {
  if (!core_ready(env)) return nullptr;
  return plain_to_python(env, obj);
}

jobjectArray capi_converted_classes(JNIEnv* env) {
  if (!core_ready(env)) return nullptr;
  return converted_classes(env);
}

namespace {

// METH_O passes the single argument directly, so there is no tuple to parse; the trailing 1 fills
// a parameter that the check ignores.
PyObject* check_range_float32_py(PyObject*, PyObject* v) { return capi_check_range_float32(v, 1); }
PyObject* check_range_char_py(PyObject*, PyObject* v) { return capi_check_range_char(v, 1); }

}  // namespace

// CPython takes the docstring's first line, up to the -- marker, as the signature that inspect
// reports.
PyMethodDef check_range_float32_def = {
    "check_range_float32", check_range_float32_py, METH_O,
    "check_range_float32(value)\n--\n\nRaises OverflowError when a finite number is too large for a Java float."};
PyMethodDef check_range_char_def = {
    "check_range_char", check_range_char_py, METH_O,
    "check_range_char(value)\n--\n\nRaises OverflowError when a one-character str lies outside the BMP."};

}  // namespace pelsor::ext
