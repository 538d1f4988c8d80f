// Identity, type, equality, hashing and text of the object a Java PyObject
// stands for, answered by Python.
#include <utility>

#include "pelsor/java_lengths.h"
#include "pelsor/utf16.h"
#include "pyobject/objects.h"

using namespace pelsor;

namespace {

// The text `func` gives for the object, as a Java string. str() of a str
// subclass may be a different object, so only an exact str passes.
jstring to_string(JNIEnv* env, jobject self, PyObject* func) {
  return native_frame<jstring>(env, receiver(env, self), "pelsor_java.to_string", nullptr, [&]() -> Outcome<jstring> {
    PyRef obj = this_object(env, self);
    if (!obj) return Failed{};
    // str() of an exact str is that str, with nothing run on the way.
    bool same = func == reinterpret_cast<PyObject*>(&PyUnicode_Type) && PyUnicode_CheckExact(obj.get());
    PyRef text = same ? std::move(obj) : PyRef::steal(PyObject_CallFunctionObjArgs(func, obj.get(), nullptr));
    if (!text) return Failed{};
    if (text.get() != Py_None && !PyUnicode_CheckExact(text.get())) {
      PyErr_Format(state().TypeError, "Expected %.16s, got %.200s", "unicode", Py_TYPE(text.get())->tp_name);
      return Failed{};
    }
    // What p2j_string's holder gives, without the holder; None is null.
    if (text.get() == Py_None) return static_cast<jstring>(nullptr);
    jstring converted = capi.p2j_string_ref(env, text.get());
    if (!converted) return Failed{};
    return converted;
  });
}

// An exact compact str never changes (its text is written once, as it is
// made): one that takes no buffer beyond the stack becomes a Java String
// without the interpreter lock, by the encoding java.pelsor's conversion
// uses. NULL, with nothing pending, for anything else and when the String
// cannot be made, which the frame then tries and reports itself.
jstring text_unlocked(JNIEnv* env, jobject self) {
  PyObject* obj = unlocked_object(env, self);
  if (!obj || !PyUnicode_CheckExact(obj) || !PyUnicode_IS_COMPACT(obj)) return nullptr;
  Py_ssize_t n = PyUnicode_GET_LENGTH(obj);
  int kind = PyUnicode_KIND(obj);
  const void* data = PyUnicode_DATA(obj);
  jstring text = nullptr;
  if (kind == PyUnicode_2BYTE_KIND) {
    if (n > java_lengths::kMaxWideString) return nullptr;
    text = env->NewString(static_cast<const jchar*>(data), static_cast<jsize>(n));
  } else {
    jchar units[256];
    Py_ssize_t count = utf16::length(kind, data, n);
    if (count > static_cast<Py_ssize_t>(sizeof units / sizeof units[0])) return nullptr;
    utf16::encode(kind, data, n, units);
    text = env->NewString(units, static_cast<jsize>(count));
  }
  if (!text) env->ExceptionClear();
  return text;
}

}  // namespace

extern "C" JNIEXPORT jlong JNICALL Java_com_kavreen_python_PyObject_id(JNIEnv* env, jobject self) {
  return native_frame<jlong>(env, receiver(env, self), "pelsor_java.Java_com_kavreen_python_PyObject_id", 0,
                             [&]() -> Outcome<jlong> {
                               PyRef obj = this_object(env, self);
                               if (!obj) return Failed{};
                               PyRef id = PyRef::steal(PyObject_CallFunctionObjArgs(state().id, obj.get(), nullptr));
                               if (!id) return Failed{};
                               long long value = PyLong_AsLongLong(id.get());
                               if (value == -1 && PyErr_Occurred()) return Failed{};
                               return static_cast<jlong>(value);
                             });
}

extern "C" JNIEXPORT jlong JNICALL Java_com_kavreen_python_PyObject_typeNative(JNIEnv* env, jobject self) {
  return native_frame<jlong>(env, receiver(env, self), "pelsor_java.Java_com_kavreen_python_PyObject_typeNative", 0,
                             [&]() -> Outcome<jlong> {
                               PyRef obj = this_object(env, self);
                               if (!obj) return Failed{};
                               return handle_of(env, reinterpret_cast<PyObject*>(Py_TYPE(obj.get())));
                             });
}

extern "C" JNIEXPORT jboolean JNICALL Java_com_kavreen_python_PyObject_equals(JNIEnv* env, jobject self,
                                                                              jobject other) {
  return native_frame<jboolean>(env, receiver(env, self), "pelsor_java.Java_com_kavreen_python_PyObject_equals",
                                JNI_FALSE, [&]() -> Outcome<jboolean> {
                                  PyRef obj = this_object(env, self);
                                  if (!obj) return Failed{};
                                  PyRef value = j2p(env, other);
                                  if (!value) return Failed{};
                                  PyRef equal = PyRef::steal(PyObject_RichCompare(obj.get(), value.get(), Py_EQ));
                                  obj.reset();
                                  value.reset();
                                  if (!equal) return Failed{};
                                  uint8_t result;
                                  if (!narrow_uint8(equal.get(), &result)) return Failed{};
                                  return static_cast<jboolean>(result);
                                });
}

extern "C" JNIEXPORT jint JNICALL Java_com_kavreen_python_PyObject_hashCode(JNIEnv* env, jobject self) {
  return native_frame<jint>(
      env, receiver(env, self), "pelsor_java.Java_com_kavreen_python_PyObject_hashCode", 0, [&]() -> Outcome<jint> {
        PyRef obj = this_object(env, self);
        if (!obj) return Failed{};
        PyRef ctypes = module_global(state().s.ctypes);
        if (!ctypes) return Failed{};
        PyRef c_int32 = PyRef::steal(PyObject_GetAttr(ctypes.get(), state().s.c_int32));
        if (!c_int32) return Failed{};
        Py_hash_t hash = PyObject_Hash(obj.get());
        if (hash == -1) return Failed{};
        PyRef wide = PyRef::steal(PyLong_FromSsize_t(hash));
        if (!wide) return Failed{};
        PyRef truncated = PyRef::steal(PyObject_CallFunctionObjArgs(c_int32.get(), wide.get(), nullptr));
        if (!truncated) return Failed{};
        PyRef value = PyRef::steal(PyObject_GetAttr(truncated.get(), state().s.value));
        if (!value) return Failed{};
        int32_t result;
        if (!narrow_int32(value.get(), &result)) return Failed{};
        return static_cast<jint>(result);
      });
}

extern "C" JNIEXPORT jstring JNICALL Java_com_kavreen_python_PyObject_toString(JNIEnv* env, jobject self) {
  if (jstring text = text_unlocked(env, self)) return text;
  GilGuard gil(env, receiver(env, self).value);
  if (!gil.entered()) return nullptr;
  return to_string(env, self, reinterpret_cast<PyObject*>(&PyUnicode_Type));
}

extern "C" JNIEXPORT jstring JNICALL Java_com_kavreen_python_PyObject_repr(JNIEnv* env, jobject self) {
  GilGuard gil(env, receiver(env, self).value);
  if (!gil.entered()) return nullptr;
  // Looked up at each call, so that a rebinding of builtins.repr is used.
  PyRef repr = PyRef::steal(PyObject_GetAttr(state().builtins, state().s.repr));
  if (!repr) {
    if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
      PyErr_Clear();
      PyErr_Format(PyExc_NameError, "name '%U' is not defined", state().s.repr);
    }
    last_resort_report(env, "pelsor_java.Java_com_kavreen_python_PyObject_repr");
    return nullptr;
  }
  return to_string(env, self, repr.get());
}
