// The floor FL of the bulk cases (L1-L4): a cached list of 1,000 ints copied
// into a new long[] in one crossing, the least any bridge does to hand
// Java those values.
//
// Java side: the static natives of com.kavreen.bench.BulkFloor.
#include <vector>

#include "pelsor/pyref.h"

namespace {

PyObject* ints;  // list(range(1000))

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_com_kavreen_bench_BulkFloor_init(JNIEnv* env, jclass) {
  if (ints) return;
  if (!Py_IsInitialized()) {
    env->ThrowNew(env->FindClass("java/lang/IllegalStateException"), "no interpreter runs in this process");
    return;
  }
  pelsor::GilGuard gil;
  pelsor::PyRef range =
      pelsor::PyRef::steal(PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyRange_Type), "i", 1000));
  ints = range ? PySequence_List(range.get()) : nullptr;
  if (!ints) {
    PyErr_Clear();
    env->ThrowNew(env->FindClass("java/lang/IllegalStateException"), "bulk floor: Python data");
  }
}

JNIEXPORT jlongArray JNICALL Java_com_kavreen_bench_BulkFloor_longs(JNIEnv* env, jclass) {
  pelsor::GilGuard gil;
  Py_ssize_t n = PyList_GET_SIZE(ints);
  std::vector<jlong> values(static_cast<size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) values[static_cast<size_t>(i)] = PyLong_AsLongLong(PyList_GET_ITEM(ints, i));
  jlongArray result = env->NewLongArray(static_cast<jsize>(n));
  if (result) env->SetLongArrayRegion(result, 0, static_cast<jsize>(n), values.data());
  return result;
}

}  // extern "C"
