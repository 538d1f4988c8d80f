// toBoolean ... toDouble: the Python object a Java PyObject stands for as a
// Java primitive value. A TypeError of the conversion means that the object
// cannot stand for that type, which Java knows as ClassCastException.
#include <cstring>
#include <limits>
#include <type_traits>

#include "pelsor/primitives.h"
#include "pelsor/python_compat.h"
#include "pyobject/objects.h"

using namespace pelsor;

namespace {

// One member of the family. Members with a range check narrow after the
// TypeError handler has ended, so their narrowing errors stay PyExceptions.
template <typename R>
struct Primitive {
  const char* where;
  PyObject* Strings::*letter;
  contract::CheckRangeFn ExtensionApi::*range_check;
  bool (*narrow)(PyObject* value, R* out);
  // p2j gives an exact int back unchanged for this letter (all but Z and
  // C), so the call is left out for one.
  bool int_passes;
};

// `value` as the result type of `member`, under the member's TypeError
// handler; the record of a ClassCastException is thrown under `where`.
template <typename R>
Outcome<R> primitive_value(JNIEnv* env, PyObject* value_in, const Primitive<R>& member, const Where& where) {
  R result{};
  PyRef value = member.int_passes && PyLong_CheckExact(value_in)
                    ? PyRef::borrow(value_in)
                    : PyRef::steal(capi.p2j(env, state().s.*member.letter, value_in, nullptr));
  bool converted = value && (member.range_check || member.narrow(value.get(), &result));
  if (!converted) {
    if (PyErr_ExceptionMatches(state().TypeError)) return rethrow_as<R>(state().s.cls_ClassCastException, where);
    return Failed{};
  }
  if (member.range_check) {
    PyRef checked = PyRef::steal((capi.*member.range_check)(value.get(), 0));
    if (!checked || !member.narrow(value.get(), &result)) return Failed{};
  }
  return result;
}

// The members whose value may be read without the interpreter lock.
template <typename R>
constexpr bool kReadsUnlocked = std::is_same_v<R, jboolean> || std::is_same_v<R, jbyte> || std::is_same_v<R, jshort> ||
                                std::is_same_v<R, jint> || std::is_same_v<R, jlong> || std::is_same_v<R, jdouble>;

// True and False, a small exact int and, for toDouble, an exact float never
// change: their value is read without the interpreter lock, which the
// crossing would otherwise take only to read it. p2j gives each back
// unchanged (True and False as themselves for toBoolean), so the result is
// the one the frame would return. Anything else, a value out of the member's
// range included, goes through the frame.
template <typename R>
bool read_unlocked(JNIEnv* env, jobject self, R* out) {
  PyObject* value = unlocked_object(env, self);
  if (!value) return false;
  if constexpr (std::is_same_v<R, jboolean>) {
    if (value != Py_True && value != Py_False) return false;
    *out = value == Py_True ? JNI_TRUE : JNI_FALSE;
    return true;
  } else if constexpr (std::is_same_v<R, jdouble>) {
    if (!PyFloat_CheckExact(value)) return false;
    *out = PyFloat_AS_DOUBLE(value);
    return true;
  } else {
    int64_t v;
    if (!PyLong_CheckExact(value) || !compat::small_int_value(value, &v)) return false;
    if (v < std::numeric_limits<R>::min() || v > std::numeric_limits<R>::max()) return false;
    *out = static_cast<R>(v);
    return true;
  }
}

template <typename R>
R to_primitive(JNIEnv* env, jobject self, const Primitive<R>& member) {
  if constexpr (kReadsUnlocked<R>) {
    R value;
    if (read_unlocked(env, self, &value)) return value;
  }
  return native_frame<R>(env, receiver(env, self), member.where, R{}, [&]() -> Outcome<R> {
    PyRef obj = this_object(env, self);
    if (!obj) return Failed{};
    return primitive_value(env, obj.get(), member, member.where);
  });
}

bool char_of_str(PyObject* value, jchar* out) {
  // The functions rather than the macros, which would count as branches.
  Py_ssize_t length = PyUnicode_GetLength(value);
  if (length == 1) {
    *out = static_cast<jchar>(PyUnicode_ReadChar(value, 0));
    return true;
  }
  PyErr_Format(PyExc_ValueError, "only single character unicode strings can be converted to Py_UCS4, got length %zd",
               length);
  return false;
}

bool char_of_bytes(PyObject* value, jchar* out) {
  bool is_bytes = PyBytes_Check(value);
  Py_ssize_t length = is_bytes ? PyBytes_GET_SIZE(value) : PyByteArray_GET_SIZE(value);
  if (length == 1) {
    const char* bytes = is_bytes ? PyBytes_AS_STRING(value) : PyByteArray_AS_STRING(value);
    *out = static_cast<unsigned char>(bytes[0]);
    return true;
  }
  PyErr_Format(PyExc_TypeError, "ord() expected a character, but string of length %zd found", length);
  return false;
}

bool narrow_char(PyObject* value, jchar* out) {
  if (PyUnicode_Check(value)) return char_of_str(value, out);
  if (PyBytes_Check(value) || PyByteArray_Check(value)) return char_of_bytes(value, out);
  PyErr_Format(PyExc_TypeError, "ord() expected string of length 1, but %.200s found", Py_TYPE(value)->tp_name);
  return false;
}

bool narrow_double(PyObject* value, jdouble* out) {
  double v = PyFloat_AsDouble(value);
  if (v == -1.0 && PyErr_Occurred()) return false;
  *out = v;
  return true;
}

bool narrow_float(PyObject* value, jfloat* out) {
  double v;
  if (!narrow_double(value, &v)) return false;
  *out = static_cast<jfloat>(v);
  return true;
}

template <typename J, typename C, bool (*narrow)(PyObject*, C*)>
bool narrow_as(PyObject* value, J* out) {
  C v;
  if (!narrow(value, &v)) return false;
  *out = static_cast<J>(v);
  return true;
}

const Primitive<jboolean> kBoolean{"pelsor_java.Java_com_kavreen_python_PyObject_toBoolean", &Strings::letter_Z,
                                   nullptr, narrow_as<jboolean, uint8_t, narrow_uint8>, false};
const Primitive<jbyte> kByte{"pelsor_java.Java_com_kavreen_python_PyObject_toByte", &Strings::letter_B, nullptr,
                             narrow_as<jbyte, int8_t, narrow_int8>, true};
const Primitive<jchar> kChar{"pelsor_java.Java_com_kavreen_python_PyObject_toChar", &Strings::letter_C,
                             &ExtensionApi::check_range_char, narrow_char, false};
const Primitive<jshort> kShort{"pelsor_java.Java_com_kavreen_python_PyObject_toShort", &Strings::letter_S, nullptr,
                               narrow_as<jshort, int16_t, narrow_int16>, true};
const Primitive<jint> kInt{"pelsor_java.Java_com_kavreen_python_PyObject_toInt", &Strings::letter_I, nullptr,
                           narrow_as<jint, int32_t, narrow_int32>, true};
const Primitive<jlong> kLong{"pelsor_java.Java_com_kavreen_python_PyObject_toLong", &Strings::letter_J, nullptr,
                             narrow_as<jlong, int64_t, narrow_int64>, true};
const Primitive<jfloat> kFloat{"pelsor_java.Java_com_kavreen_python_PyObject_toFloat", &Strings::letter_F,
                               &ExtensionApi::check_range_float32, narrow_float, true};
const Primitive<jdouble> kDouble{"pelsor_java.Java_com_kavreen_python_PyObject_toDouble", &Strings::letter_D, nullptr,
                                 narrow_double, true};

// A primitive result as the 64 bits that cross to Java in its place: the
// integer types widened as Java widens them, float and double as the bits
// of a double (a float widens to double exactly).
template <typename R>
jlong to_bits(R v) {
  return static_cast<jlong>(v);
}
jlong to_bits_double(double v) {
  jlong bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}
template <>
jlong to_bits(jfloat v) {
  return to_bits_double(v);
}
template <>
jlong to_bits(jdouble v) {
  return to_bits_double(v);
}

template <typename R, const Primitive<R>& member>
Outcome<jlong> bits_of(JNIEnv* env, PyObject* value, const Where& where) {
  Outcome<R> outcome = primitive_value(env, value, member, where);
  if (auto* v = std::get_if<R>(&outcome)) return to_bits(*v);
  if (auto* rethrow = std::get_if<Rethrow>(&outcome)) return Rethrow{std::move(rethrow->record)};
  return Failed{};
}

// By the index of each primitive type, which the typed calls pass.
using BitsFn = Outcome<jlong> (*)(JNIEnv*, PyObject*, const Where&);
constexpr BitsFn kBits[] = {
#define PELSOR_BITS(L, T, M, J, B, N) bits_of<T, k##J>,
    PELSOR_PRIMITIVES(PELSOR_BITS)
#undef PELSOR_BITS
};

}  // namespace

Outcome<jlong> pelsor::primitive_bits(JNIEnv* env, PyObject* value, jint kind, const Where& where) {
  if (kind < 0 || kind >= static_cast<jint>(sizeof kBits / sizeof kBits[0])) {
    PyErr_Format(PyExc_ValueError, "no primitive type of index %d", static_cast<int>(kind));
    return Failed{};
  }
  return kBits[kind](env, value, where);
}

extern "C" JNIEXPORT jboolean JNICALL Java_com_kavreen_python_PyObject_toBoolean(JNIEnv* env, jobject self) {
  return to_primitive(env, self, kBoolean);
}

extern "C" JNIEXPORT jbyte JNICALL Java_com_kavreen_python_PyObject_toByte(JNIEnv* env, jobject self) {
  return to_primitive(env, self, kByte);
}

extern "C" JNIEXPORT jchar JNICALL Java_com_kavreen_python_PyObject_toChar(JNIEnv* env, jobject self) {
  return to_primitive(env, self, kChar);
}

extern "C" JNIEXPORT jshort JNICALL Java_com_kavreen_python_PyObject_toShort(JNIEnv* env, jobject self) {
  return to_primitive(env, self, kShort);
}

extern "C" JNIEXPORT jint JNICALL Java_com_kavreen_python_PyObject_toInt(JNIEnv* env, jobject self) {
  return to_primitive(env, self, kInt);
}

extern "C" JNIEXPORT jlong JNICALL Java_com_kavreen_python_PyObject_toLong(JNIEnv* env, jobject self) {
  return to_primitive(env, self, kLong);
}

extern "C" JNIEXPORT jfloat JNICALL Java_com_kavreen_python_PyObject_toFloat(JNIEnv* env, jobject self) {
  return to_primitive(env, self, kFloat);
}

extern "C" JNIEXPORT jdouble JNICALL Java_com_kavreen_python_PyObject_toDouble(JNIEnv* env, jobject self) {
  return to_primitive(env, self, kDouble);
}
