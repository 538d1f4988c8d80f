// java.util.UUID <-> uuid.UUID: the same 128 bits.
#include <iterator>

#include "conversions/registry.h"
#include "vm.h"

namespace pelsor::ext {
namespace {

jclass cls;
jmethodID from_bits;  // UUID(long mostSigBits, long leastSigBits)
jmethodID most_bits;  // long getMostSignificantBits()
jmethodID least_bits;
const JavaMember kMembers[] = {
    {&from_bits, JavaMember::kMethod, "<init>", "(JJ)V"},
    {&most_bits, JavaMember::kMethod, "getMostSignificantBits", "()J"},
    {&least_bits, JavaMember::kMethod, "getLeastSignificantBits", "()J"},
};

jobject to_java(JNIEnv* env, PyObject* v) {
  PyRef bits = PyRef::steal(PyObject_GetAttrString(v, "int"));
  PyRef shift = PyRef::steal(PyLong_FromLong(64));
  PyRef high = bits && shift ? PyRef::steal(PyNumber_Rshift(bits.get(), shift.get())) : PyRef();
  if (!high) return nullptr;
  unsigned long long most = PyLong_AsUnsignedLongLong(high.get());
  unsigned long long least = PyLong_AsUnsignedLongLongMask(bits.get());
  if (PyErr_Occurred()) return nullptr;
  jobject o = env->NewObject(cls, from_bits, static_cast<jlong>(most), static_cast<jlong>(least));
  if (java_failed(env)) return nullptr;
  return o;
}

PyObject* to_python(JNIEnv* env, jobject obj, PyObject* uuid) {
  jlong most = env->CallLongMethod(obj, most_bits);
  if (java_failed(env)) return nullptr;
  jlong least = env->CallLongMethod(obj, least_bits);
  if (java_failed(env)) return nullptr;
  PyRef high = PyRef::steal(PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(most)));
  PyRef low = PyRef::steal(PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(least)));
  PyRef shift = PyRef::steal(PyLong_FromLong(64));
  PyRef shifted = high && low && shift ? PyRef::steal(PyNumber_Lshift(high.get(), shift.get())) : PyRef();
  PyRef bits = shifted ? PyRef::steal(PyNumber_Or(shifted.get(), low.get())) : PyRef();
  PyRef no_args = PyRef::steal(PyTuple_New(0));
  PyRef kwargs = bits && no_args ? PyRef::steal(Py_BuildValue("{sO}", "int", bits.get())) : PyRef();
  return kwargs ? PyObject_Call(uuid, no_args.get(), kwargs.get()) : nullptr;
}

}  // namespace

extern const Conversion kConvertUuid = {
    "java/util/UUID", &cls, kMembers, std::size(kMembers), "uuid", "UUID", to_java, to_python,
};

}  // namespace pelsor::ext
