// byte[] <-> bytes and bytearray: a copy of the bytes each way. The fit of
// bytes to byte[] is the arrays' (fit.cpp), among the other sequences.
#include "conversions/registry.h"
#include "pelsor/java_lengths.h"
#include "vm.h"

namespace pelsor::ext {
namespace {

java::Class byte_array{"[B"};

jobject to_java(JNIEnv* env, PyObject* v) {
  bool is_bytes = PyBytes_Check(v);
  const char* data = is_bytes ? PyBytes_AS_STRING(v) : PyByteArray_AS_STRING(v);
  jsize len;
  if (!java_lengths::array(is_bytes ? PyBytes_GET_SIZE(v) : PyByteArray_GET_SIZE(v), "byte[]", &len)) {
    return nullptr;
  }
  jbyteArray a = env->NewByteArray(len);
  if (!a) {
    raise_java_exception(env);
    return nullptr;
  }
  env->SetByteArrayRegion(a, 0, len, reinterpret_cast<const jbyte*>(data));
  return a;
}

PyObject* to_python(JNIEnv* env, jobject obj, PyObject*) {
  auto array = static_cast<jbyteArray>(obj);
  jsize n = env->GetArrayLength(array);
  PyRef bytes = PyRef::steal(PyBytes_FromStringAndSize(nullptr, n));
  if (!bytes) return nullptr;
  env->GetByteArrayRegion(array, 0, n, reinterpret_cast<jbyte*>(PyBytes_AS_STRING(bytes.get())));
  return bytes.release();
}

}  // namespace

extern const Conversion kConvertByteArray = {
    &byte_array, nullptr, nullptr, to_java, to_python,
};

}  // namespace pelsor::ext
