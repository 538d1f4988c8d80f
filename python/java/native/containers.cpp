// Python containers copied into new java.util collections: LinkedHashMap
// for a mapping, ArrayList for a sequence or another iterable,
// LinkedHashSet for a set, so Java sees the items in Python's order. The
// elements are converted as for an Object parameter, except that nested
// dicts, lists, tuples and sets are copied the same way: inside a copy they
// are data, where a lone dict given for an Object stays the Python object.
#include "containers.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "fit.h"
#include "state.h"
#include "values.h"
#include "vm.h"

namespace pelsor::ext {
namespace {

enum class Kind : int8_t { kNone, kMap, kList, kSet, kCollection, kIterable };

// What ready() takes, owned until every part of it was found, so that a
// failed attempt gives it all back and the next one starts afresh.
struct Found {
  PyRef mapping, sequence, abstract_set;
};

bool find_abc(Found* f) {
  PyRef abc = PyRef::steal(PyImport_ImportModule("collections.abc"));
  if (!abc) return false;
  f->mapping = PyRef::steal(PyObject_GetAttrString(abc.get(), "Mapping"));
  if (f->mapping) f->sequence = PyRef::steal(PyObject_GetAttrString(abc.get(), "Sequence"));
  if (f->sequence) f->abstract_set = PyRef::steal(PyObject_GetAttrString(abc.get(), "Set"));
  return static_cast<bool>(f->abstract_set);
}

bool find_classes(JNIEnv* env) {
  Collections& c = st().collections;
  if (!java::all_ready(env, {&java::LinkedHashMapClass, &java::ArrayListClass, &java::LinkedHashSetClass,
                             &java::MapClass, &java::CollectionClass})) {
    raise_java_exception(env);
    return false;
  }
  c.LinkedHashMap_init = java::LinkedHashMapClass.method(java::kInitCapacity);
  c.LinkedHashMap_put = java::MapClass.method(java::map::kPut);
  c.ArrayList_init = java::ArrayListClass.method(java::kInitCapacity);
  c.ArrayList_add = java::CollectionClass.method(java::collection::kAdd);
  c.LinkedHashSet_init = java::LinkedHashSetClass.method(java::kInitCapacity);
  c.LinkedHashSet_add = java::CollectionClass.method(java::collection::kAdd);
  return true;
}

bool ready(JNIEnv* env) {
  Collections& c = st().collections;
  if (c.ready) return true;
  Found f;
  if (!find_abc(&f) || !find_classes(env)) return false;
  c.Map = type_for_name(env, "java.util.Map");
  c.List = c.Map ? type_for_name(env, "java.util.List") : nullptr;
  c.Set = c.List ? type_for_name(env, "java.util.Set") : nullptr;
  c.Collection = c.Set ? type_for_name(env, "java.util.Collection") : nullptr;
  c.Iterable = c.Collection ? type_for_name(env, "java.lang.Iterable") : nullptr;
  c.Object = c.Iterable ? type_for_name(env, "java.lang.Object") : nullptr;
  if (!c.Object) return false;
  // Kept for the life of the process, as the method ids are.
  c.Mapping = f.mapping.release();
  c.Sequence = f.sequence.release();
  c.AbstractSet = f.abstract_set.release();
  c.LinkedHashMap = java::LinkedHashMapClass.cls();
  c.ArrayList = java::ArrayListClass.cls();
  c.LinkedHashSet = java::LinkedHashSetClass.cls();
  c.ready = true;
  return true;
}

// Which copy an interface type takes: the interfaces that a LinkedHashMap,
// an ArrayList or a LinkedHashSet can stand for and that are Map, List,
// Set or their super-interfaces (Collection, Iterable).
Kind kind_of(JNIEnv* env, JavaType* t) {
  Collections& c = t->state->collections;
  if (t->container >= 0) return static_cast<Kind>(t->container);
  Kind k = Kind::kNone;
  if (t->is_interface && t->prim == 'L' && t->special == Special::kNone) {
    bool from_list = assignable(env, c.List, t), from_set = assignable(env, c.Set, t);
    if (assignable(env, c.Map, t)) {
      k = Kind::kMap;
    } else if (from_list && from_set) {
      k = assignable(env, t, c.Collection) ? Kind::kCollection : Kind::kIterable;
    } else if (from_list) {
      k = Kind::kList;
    } else if (from_set) {
      k = Kind::kSet;
    }
  }
  t->container = static_cast<int8_t>(k);
  return k;
}

bool never_container(PyObject* v) {
  return PyUnicode_Check(v) || PyBytes_Check(v) || PyByteArray_Check(v) || PyMemoryView_Check(v) || PyLong_Check(v) ||
         PyFloat_Check(v) || v == Py_None;
}

// -1 on error.
int is_instance(PyObject* v, PyObject* abc_class) { return PyObject_IsInstance(v, abc_class); }

int is_mapping(PyObject* v) { return PyDict_Check(v) ? 1 : is_instance(v, st().collections.Mapping); }
int is_sequence(PyObject* v) {
  return PyList_Check(v) || PyTuple_Check(v) ? 1 : is_instance(v, st().collections.Sequence);
}
int is_set(PyObject* v) { return PyAnySet_Check(v) ? 1 : is_instance(v, st().collections.AbstractSet); }

// Whether `v` fits `k`, -1 on error. A mapping is refused where Java wants
// a Collection or an Iterable: its keys alone are seldom what was meant.
int fits(PyObject* v, Kind k) {
  if (k == Kind::kMap) return is_mapping(v);
  int mapping = is_mapping(v);
  if (mapping) return mapping < 0 ? -1 : 0;
  switch (k) {
    case Kind::kList:
      return is_sequence(v);
    case Kind::kSet:
      return is_set(v);
    case Kind::kCollection: {
      int seq = is_sequence(v);
      return seq ? seq : is_set(v);
    }
    case Kind::kIterable:
      return Py_TYPE(v)->tp_iter || PySequence_Check(v) ? 1 : 0;
    default:
      return 0;
  }
}

// What a copy copies in turn, as data.
bool is_nested(PyObject* x) { return PyDict_Check(x) || PyList_Check(x) || PyTuple_Check(x) || PyAnySet_Check(x); }

// An error of a value that Java cannot take, which a copy names; any other
// failure (no memory, an interrupt, a Java exception) leaves as it is.
bool is_conversion_error() {
  return PyErr_ExceptionMatches(PyExc_TypeError) || PyErr_ExceptionMatches(PyExc_ValueError) ||
         PyErr_ExceptionMatches(PyExc_OverflowError);
}

// The pending exception, normalised and holding its traceback, taken over.
PyRef take_exception() {
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  PyRef owned_type = PyRef::steal(type), exception = PyRef::steal(value), traceback = PyRef::steal(tb);
  if (exception && traceback) PyException_SetTraceback(exception.get(), traceback.get());
  return exception;
}

void raise_exception(PyRef exception) {
  if (!exception) return;
  PyObject* traceback = PyException_GetTraceback(exception.get());
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(exception.get()));
  Py_INCREF(type);
  PyErr_Restore(type, exception.release(), traceback);
}

// Raises TypeError naming the element whose conversion failed, the
// conversion's own error as its cause. A nested copy names its own element.
std::nullptr_t element_failed(PyObject* container, PyObject* element, const char* what, PyObject* which) {
  if (is_nested(element) || !is_conversion_error()) return nullptr;
  PyRef cause = take_exception();
  PyErr_Format(PyExc_TypeError, "cannot convert %s %R of %.200s to Java: %S", what, which, Py_TYPE(container)->tp_name,
               cause ? cause.get() : Py_None);
  PyRef error = take_exception();
  if (error && cause) {
    PyException_SetCause(error.get(), cause.newref());
    PyException_SetContext(error.get(), cause.newref());
  }
  raise_exception(std::move(error));
  return nullptr;
}

// The Python objects being copied on this thread, outermost first: a
// container met again inside itself cannot be copied.
thread_local std::vector<PyObject*> copying;

class Copying {
 public:
  explicit Copying(PyObject* v) { copying.push_back(v); }
  ~Copying() { copying.pop_back(); }
  Copying(const Copying&) = delete;
  Copying& operator=(const Copying&) = delete;
};

jobject copy(JNIEnv* env, PyObject* v, Kind k);

// An element as a new local reference (null for None).
jni::Local<> element(JNIEnv* env, PyObject* x, bool* ok) {
  Collections& c = st().collections;
  *ok = true;
  if (is_nested(x)) {
    jobject o = copy(env, x, PyDict_Check(x) ? Kind::kMap : PyAnySet_Check(x) ? Kind::kSet : Kind::kList);
    *ok = o != nullptr;
    return jni::Local<>::adopt(env, o);
  }
  jvalue out;
  *ok = p2j_value(env, x, c.Object, &out, nullptr);
  return jni::Local<>::adopt(env, *ok ? out.l : nullptr);
}

jobject new_collection(JNIEnv* env, jclass cls, jmethodID init, Py_ssize_t n) {
  Collections& c = st().collections;
  jint capacity = static_cast<jint>(std::min<Py_ssize_t>(n < 0 ? 10 : n, 1 << 20));
  if (cls == c.LinkedHashMap || cls == c.LinkedHashSet) capacity = capacity / 3 * 4 + 4;  // below the load factor
  jobject o = env->NewObject(cls, init, capacity);
  return java_failed(env) ? nullptr : o;
}

jobject copy_mapping(JNIEnv* env, PyObject* v) {
  Collections& c = st().collections;
  PyRef items = PyRef::steal(PyMapping_Items(v));
  if (!items) return nullptr;
  Py_ssize_t n = PyList_GET_SIZE(items.get());
  jni::Local<> map = jni::Local<>::adopt(env, new_collection(env, c.LinkedHashMap, c.LinkedHashMap_init, n));
  if (!map) return nullptr;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* pair = PyList_GET_ITEM(items.get(), i);
    if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2) {
      PyErr_Format(PyExc_TypeError, "items() of %.200s gave a %.200s, not a (key, value) pair", Py_TYPE(v)->tp_name,
                   Py_TYPE(pair)->tp_name);
      return nullptr;
    }
    PyObject* key = PyTuple_GET_ITEM(pair, 0);
    bool ok;
    jni::Local<> jkey = element(env, key, &ok);
    if (!ok) return element_failed(v, key, "key", key);
    PyObject* value = PyTuple_GET_ITEM(pair, 1);
    jni::Local<> jvalue = element(env, value, &ok);
    if (!ok) return element_failed(v, value, "the value of key", key);
    jni::Local<> old =
        jni::Local<>::adopt(env, env->CallObjectMethod(map.get(), c.LinkedHashMap_put, jkey.get(), jvalue.get()));
    if (java_failed(env)) return nullptr;
  }
  return map.release();
}

// The error of an item (or, of a set, a member) that does not convert.
std::nullptr_t item_failed(PyObject* v, PyObject* x, bool as_set, Py_ssize_t i) {
  PyRef index = PyRef::steal(PyLong_FromSsize_t(i));
  if (!index) return nullptr;
  element_failed(v, x, as_set ? "member" : "item", as_set ? x : index.get());
  return nullptr;
}

jobject copy_items(JNIEnv* env, PyObject* v, bool as_set) {
  Collections& c = st().collections;
  jclass cls = as_set ? c.LinkedHashSet : c.ArrayList;
  jmethodID add = as_set ? c.LinkedHashSet_add : c.ArrayList_add;
  Py_ssize_t n = PyObject_LengthHint(v, 10);
  if (n < 0) return nullptr;
  PyRef it = PyRef::steal(PyObject_GetIter(v));
  if (!it) return nullptr;
  jni::Local<> out =
      jni::Local<>::adopt(env, new_collection(env, cls, as_set ? c.LinkedHashSet_init : c.ArrayList_init, n));
  if (!out) return nullptr;
  for (Py_ssize_t i = 0;; ++i) {
    PyRef x = PyRef::steal(PyIter_Next(it.get()));
    if (!x) {
      if (PyErr_Occurred()) return nullptr;
      break;
    }
    bool ok;
    jni::Local<> jx = element(env, x.get(), &ok);
    if (!ok) return item_failed(v, x.get(), as_set, i);
    env->CallBooleanMethod(out.get(), add, jx.get());
    if (java_failed(env)) return nullptr;
  }
  return out.release();
}

jobject copy(JNIEnv* env, PyObject* v, Kind k) {
  if (std::find(copying.begin(), copying.end(), v) != copying.end()) {
    PyErr_Format(PyExc_ValueError, "a %.200s that holds itself cannot be copied to Java", Py_TYPE(v)->tp_name);
    return nullptr;
  }
  if (Py_EnterRecursiveCall(" while copying a Python container to Java")) return nullptr;
  Copying guard(v);
  jni::LocalFrame frame(env, 16);
  jobject result = nullptr;
  if (opened(env, frame)) {
    if (k == Kind::kMap) {
      result = copy_mapping(env, v);
    } else {
      bool as_set = k == Kind::kSet || ((k == Kind::kCollection || k == Kind::kIterable) && is_set(v) == 1);
      if (!PyErr_Occurred()) result = copy_items(env, v, as_set);
    }
    result = frame.keep(result);
  }
  Py_LeaveRecursiveCall();
  return result;
}

}  // namespace

int fit_container(JNIEnv* env, PyObject* v, JavaType* t) {
  if (!t->is_interface || never_container(v)) return kFitNone;
  if (!ready(env)) return kFitError;
  Kind k = kind_of(env, t);
  if (k == Kind::kNone) return kFitNone;
  int f = fits(v, k);
  if (f < 0) return kFitError;
  return f ? kFitCollection : kFitNone;
}

jobject container_to_java(JNIEnv* env, PyObject* v, JavaType* t) {
  if (!ready(env)) return nullptr;
  return copy(env, v, kind_of(env, t));
}

}  // namespace pelsor::ext
