// java.util.UUID <-> uuid.UUID: the same 128 bits.

#include "conversions/registry.h"
#include "vm.h"

namespace pelsor::ext {
namespace {

// Carries a UUID across as two 64-bit halves of one 128-bit number: to_java() splits the `int`
// attribute of the Python value, and to_python() joins the halves again and calls the class it is
// given. The halves keep their bit patterns and change only between Java's signed and Python's
// unsigned reading. The enum's values index the member table below, so both must keep the same
// order.
enum : int { kFromBits, kMostBits, kLeastBits };
java::Class uuid_class{"java/util/UUID",
                       {{java::kMethod, "<init>", "(JJ)V"},
                        {java::kMethod, "getMostSignificantBits", "()J"},
                        {java::kMethod, "getLeastSignificantBits", "()J"}}};

jobject to_java(JNIEnv* env, PyObject* v) {
  PyRef bits = PyRef::steal(PyObject_GetAttrString(v, "int"));
  PyRef shift = PyRef::steal(PyLong_FromLong(64));
  PyRef high = bits && shift ? PyRef::steal(PyNumber_Rshift(bits.get(), shift.get())) : PyRef();
  if (!high) return nullptr;
  // The largest high half equals the value returned on error, so only PyErr_Occurred() below tells
  // them apart.
  unsigned long long most = PyLong_AsUnsignedLongLong(high.get());
  // The mask form keeps the low 64 bits and does not overflow on the wider number. For 2^64 +
  // 2^63, `most` is 1 and `least` is 2^63, which Java sees as its smallest long.
  unsigned long long least = PyLong_AsUnsignedLongLongMask(bits.get());
  if (PyErr_Occurred()) return nullptr;
  jobject o = env->NewObject(uuid_class.cls(), uuid_class.method(kFromBits), static_cast<jlong>(most),
                             static_cast<jlong>(least));
  if (java_failed(env)) return nullptr;
  return o;
}

PyObject* to_python(JNIEnv* env, jobject obj, PyObject* uuid) {
  jlong most = env->CallLongMethod(obj, uuid_class.method(kMostBits));
  if (java_failed(env)) return nullptr;
  jlong least = env->CallLongMethod(obj, uuid_class.method(kLeastBits));
  if (java_failed(env)) return nullptr;
  // Without the unsigned cast a negative long would give a negative Python int: -1 must become
  // 2^64 - 1.
  PyRef high = PyRef::steal(PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(most)));
  PyRef low = PyRef::steal(PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(least)));
  PyRef shift = PyRef::steal(PyLong_FromLong(64));
  PyRef shifted = high && low && shift ? PyRef::steal(PyNumber_Lshift(high.get(), shift.get())) : PyRef();
  PyRef bits = shifted ? PyRef::steal(PyNumber_Or(shifted.get(), low.get())) : PyRef();
  PyRef no_args = PyRef::steal(PyTuple_New(0));
  // Passed by keyword because the first positional parameter of uuid.UUID is the hex string.
  PyRef kwargs = bits && no_args ? PyRef::steal(Py_BuildValue("{sO}", "int", bits.get())) : PyRef();
  return kwargs ? PyObject_Call(uuid, no_args.get(), kwargs.get()) : nullptr;
}

}  // namespace

extern const Conversion kConvertUuid = {
    &uuid_class, "uuid", "UUID", to_java, to_python,
};

}  // namespace pelsor::ext
