// The floors of the item, conversion and code-string cases (D1-D4): the
// least that a bridge must do to read a list item, look a str key up in a
// dict, copy 1,000 rows into Java lists, and evaluate a short expression,
// with everything that can be cached cached once.
//
// Java side: the static natives of com.kavreen.bench.ItemsFloor.
#include <cstdint>

#include "pelsor/pyref.h"

namespace {

using pelsor::GilGuard;
using pelsor::PyRef;

// Owned references that cache_python sets once and nothing releases, so the natives below can
// borrow items from them. They stay null until init has succeeded, and the natives use them
// without a check.
PyObject* items;    // list(range(1000))
PyObject* mapping;  // {'k0': 0, ... 'k99': 99}
PyObject* rows;     // 1,000 (int, str, float) tuples
PyObject* globals;  // {'x': 41}

// The classes are global references because a local one dies when the native that found it
// returns, while these serve later calls. The method IDs stay valid as long as their class is
// loaded.
jclass cls_array_list;
jmethodID mid_array_list_init;
jmethodID mid_add;
jclass cls_long;
jmethodID mid_long_value_of;
jclass cls_double;
jmethodID mid_double_value_of;

void throw_state(JNIEnv* env, const char* what) {
  PyErr_Clear();
  env->ThrowNew(env->FindClass("java/lang/IllegalStateException"), what);
}

bool cache_java(JNIEnv* env) {
  auto global = [env](const char* name) {
    jclass local = env->FindClass(name);
    return local ? static_cast<jclass>(env->NewGlobalRef(local)) : nullptr;
  };
  cls_array_list = global("java/util/ArrayList");
  cls_long = global("java/lang/Long");
  cls_double = global("java/lang/Double");
  if (!cls_array_list || !cls_long || !cls_double) return false;
  mid_array_list_init = env->GetMethodID(cls_array_list, "<init>", "(I)V");
  mid_add = env->GetMethodID(cls_array_list, "add", "(Ljava/lang/Object;)Z");
  mid_long_value_of = env->GetStaticMethodID(cls_long, "valueOf", "(J)Ljava/lang/Long;");
  mid_double_value_of = env->GetStaticMethodID(cls_double, "valueOf", "(D)Ljava/lang/Double;");
  return mid_array_list_init && mid_add && mid_long_value_of && mid_double_value_of;
}

// Py_eval_input takes a single expression and gives its value as a new reference, or null with a
// Python error set. One dict serves as globals and locals, as at module level.
PyObject* evaluate(const char* expression, PyObject* ns) { return PyRun_String(expression, Py_eval_input, ns, ns); }

bool cache_python() {
  PyRef ns = PyRef::steal(PyDict_New());
  if (!ns || PyDict_SetItemString(ns.get(), "__builtins__", PyEval_GetBuiltins()) < 0) return false;
  items = evaluate("list(range(1000))", ns.get());
  mapping = evaluate("{'k%d' % i: i for i in range(100)}", ns.get());
  // Row 3, for example, is (3, 'name3', 1.5).
  rows = evaluate("[(i, 'name%d' % i, i * 0.5) for i in range(1000)]", ns.get());
  // This dict becomes the namespace of every later eval call, so the expression "x + 1" gives 42
  // there.
  globals = evaluate("{'x': 41, '__builtins__': __builtins__}", ns.get());
  return items && mapping && rows && globals;
}

// Copies the UTF-16 units to the stack, so nothing has to be released afterwards. A string over 64
// units gives null with no Python error set, which the get native reports as a missing key.
// PyUnicode_FromKindAndData narrows the storage to what the characters need, so "k7" hashes and
// compares equal to the dict's own key.
PyObject* to_python_string(JNIEnv* env, jstring s) {
  constexpr jsize kStackChars = 64;
  jsize n = env->GetStringLength(s);
  if (n > kStackChars) return nullptr;
  jchar buffer[kStackChars];
  env->GetStringRegion(s, 0, n, buffer);
  return PyUnicode_FromKindAndData(PyUnicode_2BYTE_KIND, buffer, n);
}

// One row as a new ArrayList of Long, String and Double, or null.
jobject row_list(JNIEnv* env, PyObject* row) {
  jobject list = env->NewObject(cls_array_list, mid_array_list_init, 3);
  if (!list) return nullptr;
  jobject id = env->CallStaticObjectMethod(cls_long, mid_long_value_of,
                                           static_cast<jlong>(PyLong_AsLongLong(PyTuple_GET_ITEM(row, 0))));
  // The pointer belongs to the str object and is not freed here; it lives as long as the row does.
  const char* name = PyUnicode_AsUTF8(PyTuple_GET_ITEM(row, 1));
  jobject text = name ? env->NewStringUTF(name) : nullptr;
  jobject score =
      env->CallStaticObjectMethod(cls_double, mid_double_value_of, PyFloat_AsDouble(PyTuple_GET_ITEM(row, 2)));
  // The list keeps the objects alive, so their local references can go at once. Otherwise 1,000
  // rows would pile up 3,000 of them before the native returns.
  for (jobject item : {id, text, score}) {
    env->CallBooleanMethod(list, mid_add, item);
    env->DeleteLocalRef(item);
  }
  return list;
}

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_com_kavreen_bench_ItemsFloor_init(JNIEnv* env, jclass) {
  if (items) return;
  if (!Py_IsInitialized()) return throw_state(env, "no interpreter runs in this process");
  if (!cache_java(env)) return throw_state(env, "items floor: Java classes");
  GilGuard gil;
  if (!cache_python()) throw_state(env, "items floor: Python data");
}

// The list macro checks no bounds, so `i` must lie in 0 to 999. The item is borrowed and only read
// while the lock is held.
JNIEXPORT jlong JNICALL Java_com_kavreen_bench_ItemsFloor_item(JNIEnv*, jclass, jint i) {
  GilGuard gil;
  return PyLong_AsLong(PyList_GET_ITEM(items, i));
}

JNIEXPORT jlong JNICALL Java_com_kavreen_bench_ItemsFloor_get(JNIEnv* env, jclass, jstring key) {
  // Declared before `k`, so it is destroyed after it and the key's reference is dropped under the
  // lock.
  GilGuard gil;
  PyRef k = PyRef::steal(to_python_string(env, key));
  // The value is borrowed from the dict. An absent key gives null without a Python error, so one
  // test covers it and a failed key conversion.
  PyObject* value = k ? PyDict_GetItemWithError(mapping, k.get()) : nullptr;
  if (!value) {
    throw_state(env, "items floor: no such key");
    return 0;
  }
  return PyLong_AsLong(value);
}

JNIEXPORT jobject JNICALL Java_com_kavreen_bench_ItemsFloor_rows(JNIEnv* env, jclass) {
  GilGuard gil;
  Py_ssize_t n = PyList_GET_SIZE(rows);
  // Sized for all rows up front, so the list never grows while it is filled. If the allocation
  // fails, the loop is skipped and null returns with the Java exception pending.
  jobject result = env->NewObject(cls_array_list, mid_array_list_init, static_cast<jint>(n));
  for (Py_ssize_t i = 0; result && i < n; ++i) {
    jobject row = row_list(env, PyList_GET_ITEM(rows, i));
    env->CallBooleanMethod(result, mid_add, row);
    env->DeleteLocalRef(row);
  }
  return result;
}

JNIEXPORT jlong JNICALL Java_com_kavreen_bench_ItemsFloor_eval(JNIEnv* env, jclass, jstring expression) {
  GilGuard gil;
  const char* text = env->GetStringUTFChars(expression, nullptr);
  // The text is parsed and compiled anew at each call; only the namespace is kept between calls.
  PyRef value = PyRef::steal(text ? evaluate(text, globals) : nullptr);
  env->ReleaseStringUTFChars(expression, text);
  if (!value) {
    throw_state(env, "items floor: eval failed");
    return 0;
  }
  return PyLong_AsLong(value.get());
}

}  // extern "C"
