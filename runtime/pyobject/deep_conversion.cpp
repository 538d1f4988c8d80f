// Plain data between the two languages, copied deeply: Python dicts, lists,
// tuples, sets, strings and numbers as java.util collections, String, Long,
// Double and Boolean, and back; the values of the package's converted types
// (BigInteger, byte[], BigDecimal, Duration, ...) as the package's table of
// them converts each.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "pelsor/java_classes.h"
#include "pelsor/java_lengths.h"
#include "pelsor/jni_refs.h"
#include "pyobject/bulk_conversion.h"
#include "pyobject/objects.h"

using namespace pelsor;

namespace {

// Classes and methods of the Java platform, from the shared table.
struct JavaTypes {
  ::jclass LinkedHashMap, Long, Double, Boolean, Map, Collection, Set, Iterator, MapEntry, ObjectArray, PyObject,
      System;
  jmethodID LinkedHashMap_init, Long_valueOf, Double_valueOf, Boolean_valueOf, Map_entrySet, Collection_iterator,
      Collection_size, Iterator_hasNext, Iterator_next, MapEntry_getKey, MapEntry_getValue, System_identityHashCode;
};

// The struct's copy of the shared table's entries, read on every step.
bool find_types(JNIEnv* env, JavaTypes* t) {
  using namespace java;
  if (!all_ready(env, {&LinkedHashMapClass, &LongClass, &DoubleClass, &BooleanClass, &MapClass, &CollectionClass,
                       &SetClass, &IteratorClass, &MapEntryClass, &ObjectArrayClass, &PyObjectClass, &SystemClass})) {
    return false;
  }
  *t = JavaTypes{LinkedHashMapClass.cls(),
                 LongClass.cls(),
                 DoubleClass.cls(),
                 BooleanClass.cls(),
                 MapClass.cls(),
                 CollectionClass.cls(),
                 SetClass.cls(),
                 IteratorClass.cls(),
                 MapEntryClass.cls(),
                 ObjectArrayClass.cls(),
                 PyObjectClass.cls(),
                 SystemClass.cls(),
                 LinkedHashMapClass.method(kInitCapacity),
                 LongClass.method(kValueOf),
                 DoubleClass.method(kValueOf),
                 BooleanClass.method(kValueOf),
                 MapClass.method(map::kEntrySet),
                 CollectionClass.method(collection::kIterator),
                 CollectionClass.method(collection::kSize),
                 IteratorClass.method(iterator::kHasNext),
                 IteratorClass.method(iterator::kNext),
                 MapEntryClass.method(map_entry::kGetKey),
                 MapEntryClass.method(map_entry::kGetValue),
                 SystemClass.method(system::kIdentityHashCode)};
  return true;
}

// Process-wide, as JNI IDs are; filled under a lock, as interpreters with
// their own lock may convert at once.
const JavaTypes* java_types(JNIEnv* env) {
  static JavaTypes types{};
  static std::atomic<bool> found{false};
  static std::mutex filling;
  if (!found.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(filling);
    if (!found.load(std::memory_order_relaxed)) {
      if (!find_types(env, &types)) {
        java_failed(env);
        return nullptr;
      }
      found.store(true, std::memory_order_release);
    }
  }
  return &types;
}

// ---- Python to Java

// Containers on the way down from the value being converted: meeting one
// again is a cycle, which has no plain Java copy.
class Path {
 public:
  bool enter(PyObject* container) {
    if (std::find(open_.begin(), open_.end(), container) != open_.end()) {
      PyErr_Format(PyExc_ValueError, "cannot convert to plain Java values: a %.200s contains itself",
                   Py_TYPE(container)->tp_name);
      return false;
    }
    if (Py_EnterRecursiveCall(" while converting to plain Java values")) return false;
    open_.push_back(container);
    return true;
  }
  void leave() {
    open_.pop_back();
    Py_LeaveRecursiveCall();
  }

 private:
  std::vector<PyObject*> open_;
};

// A local reference to the plain Java value of `v` (null for None) in
// *out; false with a Python error set.
bool to_plain(JNIEnv* env, const JavaTypes* t, PyObject* v, Path* path, jobject* out);

// A value of one of the package's converted types; false with *out null
// where `v` is none.
bool converted_of(JNIEnv* env, PyObject* v, jobject* out, bool* ok) {
  int converted = capi.plain_to_java(env, v, out);
  *ok = converted >= 0;
  return converted != 0;
}

jobject int_of(JNIEnv* env, const JavaTypes* t, PyObject* v) {
  int overflow = 0;
  long long x = PyLong_AsLongLongAndOverflow(v, &overflow);
  if (x == -1 && PyErr_Occurred()) return nullptr;
  jobject big;
  bool ok;
  if (overflow) return converted_of(env, v, &big, &ok) && ok ? big : nullptr;
  jobject result = env->CallStaticObjectMethod(t->Long, t->Long_valueOf, static_cast<jlong>(x));
  if (java_failed(env)) return nullptr;
  return result;
}

// Anything that is not plain data: a Java object that Python holds is that
// object, anything else a PyObject, as toJava(Object.class) gives them.
jobject other_of(JNIEnv* env, PyObject* v) {
  PyRef holder = PyRef::steal(capi.p2j(env, state().s.sig_object, v, nullptr));
  jobject result = nullptr;
  if (!holder || !result_ref_of(env, holder.get(), &result)) return nullptr;
  return result;
}

// A Java collection's initial capacity for `n` items: a hint, which the
// collection's own limits then check.
jint capacity(Py_ssize_t n) { return static_cast<jint>(std::min(n, java_lengths::kMaxArray)); }

// The items of a list, tuple, set or frozenset into a new collection.
jobject collection_of(JNIEnv* env, const JavaTypes* t, PyObject* v, Path* path) {
  return plain_collection(env, v, [&](PyObject* item, jobject* out) { return to_plain(env, t, item, path, out); });
}

jobject map_of(JNIEnv* env, const JavaTypes* t, PyObject* v, Path* path) {
  jni::LocalFrame frame(env);
  if (java_failed(env)) return nullptr;
  jobject result = env->NewObject(t->LinkedHashMap, t->LinkedHashMap_init, capacity(PyDict_GET_SIZE(v)));
  if (java_failed(env)) return nullptr;
  bool ok =
      plain_entries(env, v, result, [&](PyObject* item, jobject* out) { return to_plain(env, t, item, path, out); });
  return ok ? frame.keep(result) : nullptr;
}

bool to_plain(JNIEnv* env, const JavaTypes* t, PyObject* v, Path* path, jobject* out) {
  *out = nullptr;
  if (v == Py_None) return true;
  if (PyBool_Check(v)) {
    *out = env->CallStaticObjectMethod(t->Boolean, t->Boolean_valueOf, static_cast<jboolean>(v == Py_True));
    return !java_failed(env);
  }
  if (PyLong_Check(v)) return (*out = int_of(env, t, v)) != nullptr;
  if (PyFloat_Check(v)) {
    *out = env->CallStaticObjectMethod(t->Double, t->Double_valueOf, PyFloat_AS_DOUBLE(v));
    return !java_failed(env);
  }
  if (PyUnicode_Check(v)) return (*out = capi.p2j_string_ref(env, v)) != nullptr;
  bool is_map = PyDict_Check(v);
  if (!is_map && !PyList_Check(v) && !PyTuple_Check(v) && !PyAnySet_Check(v)) {
    bool ok;
    if (converted_of(env, v, out, &ok)) return ok;
    return ok && (*out = other_of(env, v)) != nullptr;
  }
  if (!path->enter(v)) return false;
  *out = is_map ? map_of(env, t, v, path) : collection_of(env, t, v, path);
  path->leave();
  return *out != nullptr;
}

// ---- Java to Python

// Java containers on the way down, compared by identity: first by their
// identity hash, so that a deep nesting costs one JNI call per level, not
// one per open level.
class JavaPath {
 public:
  JavaPath(JNIEnv* env, const JavaTypes* t) : env_(env), t_(t) {}
  bool enter(jobject container) {
    jint hash = env_->CallStaticIntMethod(t_->System, t_->System_identityHashCode, container);
    if (java_failed(env_)) return false;
    for (const Open& open : open_) {
      if (open.hash == hash && env_->IsSameObject(open.container, container)) {
        PyErr_SetString(PyExc_ValueError, "cannot convert to Python values: a Java collection contains itself");
        return false;
      }
    }
    // The local references of each level (an iterator, an entry, its key
    // and value) live in that level's own frame, opened by the caller.
    if (Py_EnterRecursiveCall(" while converting to Python values")) return false;
    open_.push_back({hash, container});
    return true;
  }
  void leave() {
    open_.pop_back();
    Py_LeaveRecursiveCall();
  }

 private:
  struct Open {
    jint hash;
    jobject container;
  };
  JNIEnv* env_;
  const JavaTypes* t_;
  std::vector<Open> open_;
};

PyRef from_plain(JNIEnv* env, const JavaTypes* t, jobject obj, JavaPath* path);

// Walks a Java iterator, handing each element to `add`.
template <typename Add>
bool each(JNIEnv* env, const JavaTypes* t, jobject iterable, jmethodID iterator_method, Add add) {
  jni::Local<> it = jni::Local<>::adopt(env, env->CallObjectMethod(iterable, iterator_method));
  if (java_failed(env)) return false;
  while (true) {
    jboolean more = env->CallBooleanMethod(it.get(), t->Iterator_hasNext);
    if (java_failed(env)) return false;
    if (!more) return true;
    jni::Local<> item = jni::Local<>::adopt(env, env->CallObjectMethod(it.get(), t->Iterator_next));
    if (java_failed(env) || !add(item.get())) return false;
  }
}

PyRef dict_from_map(JNIEnv* env, const JavaTypes* t, jobject map, JavaPath* path) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return PyRef();
  jni::Local<> entries = jni::Local<>::adopt(env, env->CallObjectMethod(map, t->Map_entrySet));
  if (java_failed(env)) return PyRef();
  bool ok = each(env, t, entries.get(), t->Collection_iterator, [&](jobject entry) {
    jni::Local<> key = jni::Local<>::adopt(env, env->CallObjectMethod(entry, t->MapEntry_getKey));
    if (java_failed(env)) return false;
    jni::Local<> value = jni::Local<>::adopt(env, env->CallObjectMethod(entry, t->MapEntry_getValue));
    if (java_failed(env)) return false;
    PyRef k = from_plain(env, t, key.get(), path);
    PyRef v = k ? from_plain(env, t, value.get(), path) : PyRef();
    return v && PyDict_SetItem(dict.get(), k.get(), v.get()) == 0;
  });
  return ok ? std::move(dict) : PyRef();
}

PyRef from_collection(JNIEnv* env, const JavaTypes* t, jobject collection, JavaPath* path) {
  bool is_set = env->IsInstanceOf(collection, t->Set);
  PyRef result = PyRef::steal(is_set ? PySet_New(nullptr) : PyList_New(0));
  if (!result) return PyRef();
  bool ok = each(env, t, collection, t->Collection_iterator, [&](jobject item) {
    PyRef v = from_plain(env, t, item, path);
    if (!v) return false;
    return (is_set ? PySet_Add(result.get(), v.get()) : PyList_Append(result.get(), v.get())) == 0;
  });
  return ok ? std::move(result) : PyRef();
}

PyRef list_from_array(JNIEnv* env, const JavaTypes* t, jobjectArray array, JavaPath* path) {
  jsize n = env->GetArrayLength(array);
  PyRef list = PyRef::steal(PyList_New(n));
  if (!list) return PyRef();
  for (jsize i = 0; i < n; ++i) {
    jni::Local<> item = jni::Local<>::adopt(env, env->GetObjectArrayElement(array, i));
    PyRef v = from_plain(env, t, item.get(), path);
    if (!v) return PyRef();
    PyList_SET_ITEM(list.get(), i, v.release());
  }
  return list;
}

// An array of a primitive type other than byte[] as a list of its values,
// read through the java package's view of it; any other value unchanged.
PyRef primitive_array_as_list(PyRef value) {
  PyRef java = module_global(state().s.java);
  PyRef array_type = java ? PyRef::steal(PyObject_GetAttrString(java.get(), "JavaArray")) : PyRef();
  if (!array_type) return PyRef();
  int is_array = PyObject_IsInstance(value.get(), array_type.get());
  if (is_array < 0) return PyRef();
  return is_array ? PyRef::steal(PySequence_List(value.get())) : std::move(value);
}

PyRef from_plain(JNIEnv* env, const JavaTypes* t, jobject obj, JavaPath* path) {
  if (!obj) return PyRef::borrow(Py_None);
  // A PyObject is a Map of its attributes, but stands for its own object.
  if (env->IsInstanceOf(obj, t->PyObject)) return j2p(env, obj);
  PyRef converted = PyRef::steal(capi.plain_to_python(env, obj));
  if (converted || PyErr_Occurred()) return converted;
  bool is_map = env->IsInstanceOf(obj, t->Map);
  bool is_collection = !is_map && env->IsInstanceOf(obj, t->Collection);
  bool is_array = !is_map && !is_collection && env->IsInstanceOf(obj, t->ObjectArray);
  if (!is_map && !is_collection && !is_array) {
    PyRef value = j2p(env, obj);
    return value ? primitive_array_as_list(std::move(value)) : PyRef();
  }
  // The references of each level go with it, however deep the nesting.
  jni::LocalFrame frame(env);
  if (java_failed(env) || !path->enter(obj)) return PyRef();
  PyRef result = is_map          ? dict_from_map(env, t, obj, path)
                 : is_collection ? from_collection(env, t, obj, path)
                                 : list_from_array(env, t, static_cast<jobjectArray>(obj), path);
  path->leave();
  return result;
}

}  // namespace

bool pelsor::plain_value(JNIEnv* env, PyObject* v, jobject* out) {
  const JavaTypes* t = java_types(env);
  if (!t) return false;
  Path path;
  return to_plain(env, t, v, &path, out);
}

#define PLAIN_WHERE(name) "pelsor_java.Java_com_kavreen_python_PlainJava_" name

extern "C" {

JNIEXPORT jobject JNICALL Java_com_kavreen_python_PlainJava_toPlainNative(JNIEnv* env, ::jclass, jobject self) {
  return native_frame<jobject>(env, receiver(env, self), PLAIN_WHERE("toPlainNative"), nullptr,
                               [&]() -> Outcome<jobject> {
                                 PyRef obj = this_object(env, self);
                                 jobject result;
                                 if (!obj || !plain_value(env, obj.get(), &result)) return Failed{};
                                 return result;
                               });
}

JNIEXPORT jlong JNICALL Java_com_kavreen_python_PlainJava_fromPlainNative(JNIEnv* env, ::jclass, jint slot,
                                                                          jobject value) {
  return native_frame<jlong>(env, Slot{static_cast<unsigned>(slot)}, PLAIN_WHERE("fromPlainNative"), 0,
                             [&]() -> Outcome<jlong> {
                               const JavaTypes* t = java_types(env);
                               if (!t) return Failed{};
                               JavaPath path(env, t);
                               PyRef result = from_plain(env, t, value, &path);
                               if (!result) return Failed{};
                               return handle_of(env, result.get());
                             });
}

// The classes whose values PlainJava converts as call arguments.
JNIEXPORT jobjectArray JNICALL Java_com_kavreen_python_PlainJava_convertedClassesNative(JNIEnv* env, ::jclass) {
  return native_frame<jobjectArray>(env, PLAIN_WHERE("convertedClassesNative"), nullptr,
                                    [&]() -> Outcome<jobjectArray> {
                                      jobjectArray classes = capi.converted_classes(env);
                                      if (!classes) return Failed{};
                                      return classes;
                                    });
}

}  // extern "C"
