// The items of a Python container for the Java collection views: length,
// indexing with Java's bounds, mapping look-ups, membership and iteration.
// A failure that a Java collection contract names (an index out of range, an
// operation the object does not support, a concurrent change, a key of the
// wrong type) leaves as that Java exception, every other as the usual one.
#include <algorithm>
#include <atomic>
#include <iterator>
#include <vector>

#include "exceptions/python_ops.h"
#include "pyobject/objects.h"

using namespace pelsor;

namespace {

// Java class names interned on first use in each interpreter.
struct JavaNames {
  PyObject* index_out_of_bounds = nullptr;
  PyObject* unsupported = nullptr;
  PyObject* concurrent_modification = nullptr;
  PyObject* class_cast = nullptr;
  PyObject* null_pointer = nullptr;
  ~JavaNames() {
    for (PyObject* name : {index_out_of_bounds, unsupported, concurrent_modification, class_cast, null_pointer}) {
      Py_XDECREF(name);
    }
  }
};

const JavaNames* java_names() {
  static InterpreterLocal<JavaNames> interned;
  JavaNames& names = *interned;
  if (!names.index_out_of_bounds) {
    names.index_out_of_bounds = PyUnicode_InternFromString("java.lang.IndexOutOfBoundsException");
    names.unsupported = PyUnicode_InternFromString("java.lang.UnsupportedOperationException");
    names.concurrent_modification = PyUnicode_InternFromString("java.util.ConcurrentModificationException");
    names.class_cast = PyUnicode_InternFromString("java.lang.ClassCastException");
    names.null_pointer = PyUnicode_InternFromString("java.lang.NullPointerException");
    if (!names.null_pointer) return nullptr;
  }
  return &names;
}

template <typename R>
Outcome<R> rethrow_named(PyObject* JavaNames::*name, const char* where) {
  const JavaNames* names = java_names();
  if (!names) return Failed{};
  return rethrow_as<R>(names->*name, where);
}

// Raises the error for an index outside [0, size) (or [0, size] when
// `inclusive`). False when the index is in range.
bool index_out_of_range(jint index, Py_ssize_t size, bool inclusive) {
  if (index >= 0 && (index < size || (inclusive && index == size))) return false;
  PyErr_Format(PyExc_IndexError, "Index %d out of bounds for length %zd", static_cast<int>(index), size);
  return true;
}

bool supports_item_assignment(PyObject* obj) {
  PyTypeObject* t = Py_TYPE(obj);
  return (t->tp_as_mapping && t->tp_as_mapping->mp_ass_subscript) ||
         (t->tp_as_sequence && t->tp_as_sequence->sq_ass_item);
}

void no_item_assignment(PyObject* obj) {
  PyErr_Format(PyExc_TypeError, "'%.200s' object does not support item assignment", Py_TYPE(obj)->tp_name);
}

// The method `name` of `obj`, or NULL with AttributeError when it has none.
PyRef method(PyObject* obj, const char* name) { return PyRef::steal(PyObject_GetAttrString(obj, name)); }

// An error raised while `key` was used as a key: a key Python cannot use
// is the wrong type for the map (a null key one the map refuses).
template <typename R>
Outcome<R> key_failure(jobject key, const char* where) {
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return Failed{};
  return rethrow_named<R>(key ? &JavaNames::class_cast : &JavaNames::null_pointer, where);
}

// The iterator types of dict and set, which raise RuntimeError when their
// container changes size under them.
bool iterator_types(PyTypeObject** types) {
  PyRef d = PyRef::steal(PyDict_New());
  PyRef s = PyRef::steal(PySet_New(nullptr));
  if (!d || !s) return false;
  PyRef values = method(d.get(), "values"), items = method(d.get(), "items");
  PyRef v = values ? PyRef::steal(PyObject_CallFunctionObjArgs(values.get(), nullptr)) : PyRef();
  PyRef i = items ? PyRef::steal(PyObject_CallFunctionObjArgs(items.get(), nullptr)) : PyRef();
  if (!v || !i) return false;
  PyObject* containers[4] = {d.get(), v.get(), i.get(), s.get()};
  for (int n = 0; n < 4; ++n) {
    PyRef it = PyRef::steal(PyObject_GetIter(containers[n]));
    if (!it) return false;
    types[n] = Py_TYPE(it.get());
  }
  return true;
}

// Called with the iterator's error pending, which it keeps.
// The types are static, the same in every interpreter: found once in the
// process, by whichever interpreter finishes first.
bool changes_are_checked(PyObject* iterator) {
  static std::atomic<PyTypeObject*> types[4];
  if (!types[3].load(std::memory_order_acquire)) {
    FetchedError pending;
    PyTypeObject* found[4] = {};
    if (iterator_types(found)) {
      for (int n = 0; n < 4; ++n) types[n].store(found[n], std::memory_order_release);
    } else {
      PyErr_Clear();
    }
    pending.restore();
  }
  for (const auto& t : types) {
    if (Py_TYPE(iterator) == t.load(std::memory_order_relaxed)) return true;
  }
  return false;
}

// The kinds of container an object is, as the Java side asks for them.
enum Kind : jint {
  kIterable = 1,
  kCollection = 2,
  kSequence = 4,
  kMapping = 8,
  kSet = 16,
};

// 1 if `obj` is an instance of collections.abc.`name`, 0 if not, -1 on error.
int is_abc(PyObject* abc, PyObject* obj, const char* name) {
  PyRef cls = PyRef::steal(PyObject_GetAttrString(abc, name));
  if (!cls) return -1;
  return PyObject_IsInstance(obj, cls.get());
}

bool has_attr(PyObject* obj, const char* name) {
  PyRef found = PyRef::steal(PyObject_GetAttrString(obj, name));
  if (!found) PyErr_Clear();
  return static_cast<bool>(found);
}

// What the object supports, by the abstract base classes first and then by
// Python's own protocols for classes that do not register with them: an
// object with keys() and item access is a mapping (as dict() decides), one
// with item access and a length otherwise a sequence.
jint kinds_of(PyObject* obj) {
  PyRef abc = PyRef::steal(PyImport_ImportModule("collections.abc"));
  if (!abc) return -1;
  int mapping = is_abc(abc.get(), obj, "Mapping");
  int sequence = mapping < 0 ? -1 : is_abc(abc.get(), obj, "Sequence");
  int set = sequence < 0 ? -1 : is_abc(abc.get(), obj, "Set");
  int collection = set < 0 ? -1 : is_abc(abc.get(), obj, "Collection");
  if (collection < 0) return -1;
  PyTypeObject* t = Py_TYPE(obj);
  bool item_access = (t->tp_as_mapping && t->tp_as_mapping->mp_subscript) || PySequence_Check(obj);
  bool sized = (t->tp_as_sequence && t->tp_as_sequence->sq_length) || (t->tp_as_mapping && t->tp_as_mapping->mp_length);
  if (!mapping && !sequence && !set && item_access) {
    mapping = has_attr(obj, "keys");
    sequence = !mapping && sized && PySequence_Check(obj);
  }
  jint kinds = 0;
  if (t->tp_iter || PySequence_Check(obj)) kinds |= kIterable;
  if (collection || mapping || sequence || set) kinds |= kCollection | kIterable;
  if (sequence) kinds |= kSequence;
  if (mapping) kinds |= kMapping;
  if (set) kinds |= kSet;
  return kinds;
}

// len(obj) as a Java size, which stops at Integer.MAX_VALUE.
Py_ssize_t length(PyObject* obj) { return PyObject_Length(obj); }

jint java_size(Py_ssize_t size) { return size > INT32_MAX ? INT32_MAX : static_cast<jint>(size); }

// A mapping look-up where a missing key is an ordinary outcome: 1 found,
// 0 missing, -1 error. A dict that keeps dict's own item access is read as
// dict.get reads it, so that a defaultdict does not grow from a look-up.
int lookup(PyObject* obj, PyObject* key, PyRef* value) {
  if (PyDict_Check(obj) && Py_TYPE(obj)->tp_as_mapping->mp_subscript == PyDict_Type.tp_as_mapping->mp_subscript) {
    PyObject* found = PyDict_GetItemWithError(obj, key);
    if (!found) return PyErr_Occurred() ? -1 : 0;
    *value = PyRef::borrow(found);
    return 1;
  }
  *value = PyRef::steal(PyObject_GetItem(obj, key));
  if (*value) return 1;
  if (!PyErr_ExceptionMatches(PyExc_KeyError)) return -1;
  PyErr_Clear();
  return 0;
}

}  // namespace

#define ITEMS_WHERE(name) "pelsor_java.Java_com_kavreen_python_Items_" name

extern "C" {

JNIEXPORT jint JNICALL Java_com_kavreen_python_Items_kindsNative(JNIEnv* env, ::jclass, jobject self) {
  return native_frame<jint>(env, receiver(env, self), ITEMS_WHERE("kindsNative"), 0, [&]() -> Outcome<jint> {
    PyRef obj = this_object(env, self);
    if (!obj) return Failed{};
    jint kinds = kinds_of(obj.get());
    if (kinds < 0) return Failed{};
    return kinds;
  });
}

JNIEXPORT jint JNICALL Java_com_kavreen_python_Items_sizeNative(JNIEnv* env, ::jclass, jobject self) {
  return native_frame<jint>(env, receiver(env, self), ITEMS_WHERE("sizeNative"), 0, [&]() -> Outcome<jint> {
    PyRef obj = this_object(env, self);
    if (!obj) return Failed{};
    Py_ssize_t size = length(obj.get());
    if (size < 0) return Failed{};
    return java_size(size);
  });
}

JNIEXPORT jlong JNICALL Java_com_kavreen_python_Items_getAtNative(JNIEnv* env, ::jclass, jobject self, jint index) {
  static constexpr const char* kWhere = ITEMS_WHERE("getAtNative");
  return native_frame<jlong>(env, receiver(env, self), kWhere, 0, [&]() -> Outcome<jlong> {
    PyRef obj = this_object(env, self);
    if (!obj) return Failed{};
    Py_ssize_t size = length(obj.get());
    if (size < 0) return Failed{};
    if (index_out_of_range(index, size, false)) return rethrow_named<jlong>(&JavaNames::index_out_of_bounds, kWhere);
    PyRef item = PyRef::steal(PySequence_GetItem(obj.get(), index));
    if (!item) return Failed{};
    return handle_of(env, item.get());
  });
}

JNIEXPORT jlong JNICALL Java_com_kavreen_python_Items_setAtNative(JNIEnv* env, ::jclass, jobject self, jint index,
                                                                  jobject value) {
  static constexpr const char* kWhere = ITEMS_WHERE("setAtNative");
  return native_frame<jlong>(env, receiver(env, self), kWhere, 0, [&]() -> Outcome<jlong> {
    PyRef obj = this_object(env, self);
    if (!obj) return Failed{};
    if (!supports_item_assignment(obj.get())) {
      no_item_assignment(obj.get());
      return rethrow_named<jlong>(&JavaNames::unsupported, kWhere);
    }
    Py_ssize_t size = length(obj.get());
    if (size < 0) return Failed{};
    if (index_out_of_range(index, size, false)) return rethrow_named<jlong>(&JavaNames::index_out_of_bounds, kWhere);
    PyRef converted = j2p(env, value);
    if (!converted) return Failed{};
    PyRef old = PyRef::steal(PySequence_GetItem(obj.get(), index));
    if (!old || PySequence_SetItem(obj.get(), index, converted.get()) < 0) return Failed{};
    return handle_of(env, old.get());
  });
}

JNIEXPORT void JNICALL Java_com_kavreen_python_Items_insertAtNative(JNIEnv* env, ::jclass, jobject self, jint index,
                                                                    jobject value) {
  static constexpr const char* kWhere = ITEMS_WHERE("insertAtNative");
  native_frame_void(env, receiver(env, self), kWhere, [&]() -> Outcome<Void> {
    PyRef obj = this_object(env, self);
    if (!obj) return Failed{};
    PyRef insert = method(obj.get(), "insert");
    if (!insert) {
      if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return Failed{};
      return rethrow_named<Void>(&JavaNames::unsupported, kWhere);
    }
    Py_ssize_t size = length(obj.get());
    if (size < 0) return Failed{};
    if (index_out_of_range(index, size, true)) return rethrow_named<Void>(&JavaNames::index_out_of_bounds, kWhere);
    PyRef converted = j2p(env, value);
    PyRef position = converted ? PyRef::steal(PyLong_FromLong(index)) : PyRef();
    if (!position) return Failed{};
    PyRef done = PyRef::steal(PyObject_CallFunctionObjArgs(insert.get(), position.get(), converted.get(), nullptr));
    if (!done) return Failed{};
    return Void{};
  });
}

JNIEXPORT jlong JNICALL Java_com_kavreen_python_Items_removeAtNative(JNIEnv* env, ::jclass, jobject self, jint index) {
  static constexpr const char* kWhere = ITEMS_WHERE("removeAtNative");
  return native_frame<jlong>(env, receiver(env, self), kWhere, 0, [&]() -> Outcome<jlong> {
    PyRef obj = this_object(env, self);
    if (!obj) return Failed{};
    if (!supports_item_assignment(obj.get())) {
      PyErr_Format(PyExc_TypeError, "'%.200s' object doesn't support item deletion", Py_TYPE(obj.get())->tp_name);
      return rethrow_named<jlong>(&JavaNames::unsupported, kWhere);
    }
    Py_ssize_t size = length(obj.get());
    if (size < 0) return Failed{};
    if (index_out_of_range(index, size, false)) return rethrow_named<jlong>(&JavaNames::index_out_of_bounds, kWhere);
    PyRef old = PyRef::steal(PySequence_GetItem(obj.get(), index));
    if (!old || PySequence_DelItem(obj.get(), index) < 0) return Failed{};
    return handle_of(env, old.get());
  });
}

JNIEXPORT jboolean JNICALL Java_com_kavreen_python_Items_containsNative(JNIEnv* env, ::jclass, jobject self,
                                                                        jobject value) {
  static constexpr const char* kWhere = ITEMS_WHERE("containsNative");
  return native_frame<jboolean>(env, receiver(env, self), kWhere, JNI_FALSE, [&]() -> Outcome<jboolean> {
    PyRef obj = this_object(env, self);
    PyRef converted = obj ? j2p(env, value) : PyRef();
    if (!converted) return Failed{};
    int found = PySequence_Contains(obj.get(), converted.get());
    if (found < 0) return key_failure<jboolean>(value, kWhere);
    return static_cast<jboolean>(found ? JNI_TRUE : JNI_FALSE);
  });
}

JNIEXPORT jint JNICALL Java_com_kavreen_python_Items_indexOfNative(JNIEnv* env, ::jclass, jobject self, jobject value) {
  return native_frame<jint>(env, receiver(env, self), ITEMS_WHERE("indexOfNative"), 0, [&]() -> Outcome<jint> {
    PyRef obj = this_object(env, self);
    PyRef converted = obj ? j2p(env, value) : PyRef();
    if (!converted) return Failed{};
    Py_ssize_t index = PySequence_Index(obj.get(), converted.get());
    if (index < 0) {
      if (!PyErr_ExceptionMatches(PyExc_ValueError)) return Failed{};
      PyErr_Clear();
      return jint{-1};
    }
    return java_size(index);
  });
}

JNIEXPORT jlong JNICALL Java_com_kavreen_python_Items_getItemNative(JNIEnv* env, ::jclass, jobject self, jobject key) {
  static constexpr const char* kWhere = ITEMS_WHERE("getItemNative");
  return native_frame<jlong>(env, receiver(env, self), kWhere, 0, [&]() -> Outcome<jlong> {
    PyRef obj = this_object(env, self);
    PyRef converted = obj ? j2p(env, key) : PyRef();
    if (!converted) return Failed{};
    PyRef value;
    int found = lookup(obj.get(), converted.get(), &value);
    if (found < 0) return key_failure<jlong>(key, kWhere);
    if (!found) return jlong{0};
    return handle_of(env, value.get());
  });
}

JNIEXPORT jlong JNICALL Java_com_kavreen_python_Items_putItemNative(JNIEnv* env, ::jclass, jobject self, jobject key,
                                                                    jobject value) {
  static constexpr const char* kWhere = ITEMS_WHERE("putItemNative");
  return native_frame<jlong>(env, receiver(env, self), kWhere, 0, [&]() -> Outcome<jlong> {
    PyRef obj = this_object(env, self);
    if (!obj) return Failed{};
    if (!supports_item_assignment(obj.get())) {
      no_item_assignment(obj.get());
      return rethrow_named<jlong>(&JavaNames::unsupported, kWhere);
    }
    PyRef converted_key = j2p(env, key);
    PyRef converted = converted_key ? j2p(env, value) : PyRef();
    if (!converted) return Failed{};
    PyRef old;
    int found = lookup(obj.get(), converted_key.get(), &old);
    if (found < 0 || PyObject_SetItem(obj.get(), converted_key.get(), converted.get()) < 0) {
      return key_failure<jlong>(key, kWhere);
    }
    if (!found) return jlong{0};
    return handle_of(env, old.get());
  });
}

JNIEXPORT jlong JNICALL Java_com_kavreen_python_Items_removeItemNative(JNIEnv* env, ::jclass, jobject self,
                                                                       jobject key) {
  static constexpr const char* kWhere = ITEMS_WHERE("removeItemNative");
  return native_frame<jlong>(env, receiver(env, self), kWhere, 0, [&]() -> Outcome<jlong> {
    PyRef obj = this_object(env, self);
    if (!obj) return Failed{};
    if (!supports_item_assignment(obj.get())) {
      PyErr_Format(PyExc_TypeError, "'%.200s' object doesn't support item deletion", Py_TYPE(obj.get())->tp_name);
      return rethrow_named<jlong>(&JavaNames::unsupported, kWhere);
    }
    PyRef converted = j2p(env, key);
    if (!converted) return Failed{};
    PyRef old;
    int found = lookup(obj.get(), converted.get(), &old);
    if (found < 0) return key_failure<jlong>(key, kWhere);
    if (!found) return jlong{0};
    if (PyObject_DelItem(obj.get(), converted.get()) < 0) return key_failure<jlong>(key, kWhere);
    return handle_of(env, old.get());
  });
}

// Calls the method `name` with the converted value; an object without the
// method does not support the operation. Returns the method's result.
JNIEXPORT jlong JNICALL Java_com_kavreen_python_Items_callMutatorNative(JNIEnv* env, ::jclass, jobject self,
                                                                        jstring name, jobject value,
                                                                        jboolean with_value) {
  static constexpr const char* kWhere = ITEMS_WHERE("callMutatorNative");
  return native_frame<jlong>(env, receiver(env, self), kWhere, 0, [&]() -> Outcome<jlong> {
    PyRef obj = this_object(env, self);
    PyRef attr_name = obj ? j2p_string(env, name) : PyRef();
    if (!attr_name) return Failed{};
    PyRef fn = PyRef::steal(PyObject_GetAttr(obj.get(), attr_name.get()));
    if (!fn) {
      if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return Failed{};
      return rethrow_named<jlong>(&JavaNames::unsupported, kWhere);
    }
    PyRef result;
    if (with_value) {
      PyRef converted = j2p(env, value);
      if (!converted) return Failed{};
      result = PyRef::steal(PyObject_CallFunctionObjArgs(fn.get(), converted.get(), nullptr));
      if (!result) return key_failure<jlong>(value, kWhere);
    } else {
      result = PyRef::steal(PyObject_CallFunctionObjArgs(fn.get(), nullptr));
      if (!result) return Failed{};
    }
    return handle_of(env, result.get());
  });
}

JNIEXPORT jlong JNICALL Java_com_kavreen_python_Items_iterNative(JNIEnv* env, ::jclass, jobject self) {
  return native_frame<jlong>(env, receiver(env, self), ITEMS_WHERE("iterNative"), 0, [&]() -> Outcome<jlong> {
    PyRef obj = this_object(env, self);
    if (!obj) return Failed{};
    PyRef iterator = PyRef::steal(PyObject_GetIter(obj.get()));
    if (!iterator) return Failed{};
    return handle_of(env, iterator.get());
  });
}

// Whether `iterator` reads a list, dict, set or bytearray as it stands at
// each step. Reading ahead would give Java items that code run between two
// steps may since have replaced, where the Python iterator gives the new
// ones, so these are read one item per fetch; other iterators, a generator
// among them, run at most one block ahead.
bool reads_a_live_container(PyObject* iterator) {
  static PyTypeObject* const live[] = {&PyListIter_Type,        &PyListRevIter_Type,      &PyDictIterKey_Type,
                                       &PyDictIterValue_Type,   &PyDictIterItem_Type,     &PyDictRevIterKey_Type,
                                       &PyDictRevIterItem_Type, &PyDictRevIterValue_Type, &PySetIter_Type,
                                       &PyByteArrayIter_Type};
  PyTypeObject* type = Py_TYPE(iterator);
  return std::find(std::begin(live), std::end(live), type) != std::end(live);
}

// Up to `max` next items, their handles into `handles`: the count, 0 at the
// end. stored[0] is the handles stored, also when an item fails, and
// stored[1] is 1 once the iteration has ended.
JNIEXPORT jint JNICALL Java_com_kavreen_python_Items_nextBlockNative(JNIEnv* env, ::jclass, jobject iterator_obj,
                                                                     jint max, jlongArray handles, jintArray stored) {
  static constexpr const char* kWhere = ITEMS_WHERE("nextBlockNative");
  return native_frame<jint>(env, receiver(env, iterator_obj), kWhere, 0, [&]() -> Outcome<jint> {
    PyRef iterator = this_object(env, iterator_obj);
    if (!iterator) return Failed{};
    if (!PyIter_Check(iterator.get())) {
      PyErr_Format(PyExc_TypeError, "'%.200s' object is not an iterator", Py_TYPE(iterator.get())->tp_name);
      return Failed{};
    }
    if (reads_a_live_container(iterator.get())) max = 1;
    std::vector<jlong> block;
    block.reserve(static_cast<size_t>(max));
    jint ended = 0;
    while (static_cast<jint>(block.size()) < max) {
      PyRef item = PyRef::steal(PyIter_Next(iterator.get()));
      if (!item) {
        ended = !PyErr_Occurred();
        break;
      }
      jlong handle = capi.p2j_pyobject(env, item.get());
      if (handle == 0 && PyErr_Occurred()) break;
      block.push_back(handle);
    }
    jint count = static_cast<jint>(block.size());
    {
      // The items read reach Java before the error does.
      FetchedError pending;
      env->SetLongArrayRegion(handles, 0, count, block.data());
      jint status[2] = {count, ended};
      env->SetIntArrayRegion(stored, 0, 2, status);
      pending.restore();
    }
    if (!PyErr_Occurred()) return count;
    if (PyErr_ExceptionMatches(PyExc_RuntimeError) && changes_are_checked(iterator.get())) {
      return rethrow_named<jint>(&JavaNames::concurrent_modification, kWhere);
    }
    return Failed{};
  });
}

}  // extern "C"
