// Python protocols for proxies of Java collections and resources: len, in,
// iteration and indexing for Iterable, Iterator, Collection, List, Map and
// CharSequence; the with statement for AutoCloseable. The rest of each
// collection's Python methods (keys, append, set operators...) are Python
// code in java._collections, which also registers the interfaces with
// collections.abc.
#include "protocols.h"

#include "proxies.h"
#include "state.h"
#include "values.h"

namespace pelsor::ext {
namespace {

// The method names of the interpreter of a proxy.
const MethodNames& names_of(PyObject* self) { return proxy_jtype(self)->state->methods; }

// The strings are made once for each state and kept there, so the protocol methods below build no
// name on each call. Interning lets attribute lookup match them by pointer.
bool intern_names(MethodNames& m) {
  if (m.iterator) return true;
  struct Entry {
    PyObject** slot;
    const char* text;
  };
  const Entry entries[] = {
      {&m.iterator, "iterator"},
      {&m.hasNext, "hasNext"},
      {&m.next, "next"},
      {&m.size, "size"},
      {&m.contains, "contains"},
      {&m.get, "get"},
      {&m.java_get, "_pelsor_java_get"},
      {&m.setslice, "_pelsor_setslice"},
      {&m.delslice, "_pelsor_delslice"},
      {&m.set, "set"},
      {&m.remove, "remove"},
      {&m.put, "put"},
      {&m.keySet, "keySet"},
      {&m.length, "length"},
      {&m.close, "close"},
      {&m.containsKey, "containsKey"},
  };
  for (const Entry& e : entries) {
    *e.slot = PyUnicode_InternFromString(e.text);
    if (!*e.slot) return false;
  }
  return true;
}

// The argument list ends at the first null, so leaving out `a` makes a call without arguments, and
// `b` counts only when `a` is given. The name is looked up as a Python attribute of the proxy, so
// a Python method that replaces a Java one is what gets called.
PyObject* call_method(PyObject* self, PyObject* name, PyObject* a = nullptr, PyObject* b = nullptr) {
  return PyObject_CallMethodObjArgs(self, name, a, b, nullptr);
}

PyObject* self_iter(PyObject* self, PyObject*) {
  Py_INCREF(self);
  return self;
}

// Maps Java's pair of calls to Python's single one: hasNext() decides between StopIteration and
// next(). An exception from either call passes through unchanged and doesn't end the loop quietly.
PyObject* iterator_next(PyObject* self, PyObject*) {
  PyRef more = PyRef::steal(call_method(self, names_of(self).hasNext));
  if (!more) return nullptr;
  int truth = PyObject_IsTrue(more.get());
  if (truth < 0) return nullptr;
  if (!truth) {
    PyErr_SetNone(PyExc_StopIteration);
    return nullptr;
  }
  return call_method(self, names_of(self).next);
}

PyObject* iterable_iter(PyObject* self, PyObject*) { return call_method(self, names_of(self).iterator); }

// PyNumber_Index turns the result into an exact integer object, or raises TypeError if it is not
// an integer. The name is passed in because collections and maps count with size() and a
// CharSequence with length().
PyObject* len_by(PyObject* self, PyObject* name) {
  PyRef n = PyRef::steal(call_method(self, name));
  return n ? PyNumber_Index(n.get()) : nullptr;
}

PyObject* collection_len(PyObject* self, PyObject*) { return len_by(self, names_of(self).size); }
PyObject* charsequence_len(PyObject* self, PyObject*) { return len_by(self, names_of(self).length); }

PyObject* collection_contains(PyObject* self, PyObject* v) { return call_method(self, names_of(self).contains, v); }

// A list index made non-negative, or -1 with IndexError.
Py_ssize_t list_index(PyObject* self, PyObject* key) {
  // Passing IndexError makes a key too large for Py_ssize_t raise that error instead of being
  // clipped. A key of -1 is valid, so -1 alone doesn't show a failure and the error state is
  // checked too.
  Py_ssize_t i = PyNumber_AsSsize_t(key, PyExc_IndexError);
  if (i == -1 && PyErr_Occurred()) return -1;
  if (i < 0) {
    PyRef n = PyRef::steal(len_by(self, names_of(self).size));
    if (!n) return -1;
    // With three elements, -1 becomes 2, and -4 becomes -1 and is refused below. An index past the
    // end, such as 3, is not checked here: the Java call rejects it and index_error_from_java
    // translates that.
    i += PyLong_AsSsize_t(n.get());
  }
  if (i < 0) {
    PyErr_SetString(PyExc_IndexError, "Java list index out of range");
    return -1;
  }
  return i;
}

// An IndexOutOfBoundsException from a list becomes IndexError, as Python
// code expects of indexing.
PyObject* index_error_from_java() {
  // Must be called with an error set. The error is taken out first, since looking up the proxy
  // class may run Python code, which must not start with one pending. On a match it is dropped for
  // the IndexError; otherwise it is put back as it was, including errors that did not come from
  // Java.
  FetchedError error;
  PyRef bounds = PyRef::steal(PyUnicode_FromString("java.lang.IndexOutOfBoundsException"));
  PyRef cls = bounds ? PyRef::steal(find_proxy_class(bounds.get())) : PyRef();
  if (cls && PyErr_GivenExceptionMatches(error.type(), cls.get())) {
    PyErr_SetString(PyExc_IndexError, "Java list index out of range");
    return nullptr;
  }
  // The lookup's own error gives way to the original one.
  PyErr_Clear();
  error.restore();
  return nullptr;
}

PyObject* list_getitem(PyObject* self, PyObject* key) {
  if (PySlice_Check(key)) {
    // A slice is cut from a Python copy of the whole list, so the result is a plain Python list
    // and not a view: later changes to it don't reach Java. Python's own slicing then handles
    // steps and bounds: [::2] of 10, 20, 30, 40 gives 10, 30. Even a short slice costs a walk over
    // all elements.
    PyRef all = PyRef::steal(PySequence_List(self));
    return all ? PyObject_GetItem(all.get(), key) : nullptr;
  }
  Py_ssize_t i = list_index(self, key);
  if (i < 0) return nullptr;
  PyRef index = PyRef::steal(PyLong_FromSsize_t(i));
  PyObject* v = index ? call_method(self, names_of(self).get, index.get()) : nullptr;
  // An element that arrives as None is still a non-null pointer, so this takes the error path just
  // when a call failed.
  return v ? v : index_error_from_java();
}

PyObject* list_setitem(PyObject* self, PyObject* args) {
  PyObject *key, *value;
  if (!PyArg_UnpackTuple(args, "__setitem__", 2, 2, &key, &value)) return nullptr;
  // Assigning to a slice may change the length, which set() cannot do, so it goes to a separate
  // method of the proxy.
  if (PySlice_Check(key)) return call_method(self, names_of(self).setslice, key, value);
  Py_ssize_t i = list_index(self, key);
  if (i < 0) return nullptr;
  PyRef index = PyRef::steal(PyLong_FromSsize_t(i));
  // set() returns the element it replaced. It is held just to tell success from failure and then
  // dropped, since __setitem__ returns None.
  PyRef old = index ? PyRef::steal(call_method(self, names_of(self).set, index.get(), value)) : PyRef();
  if (!old) return index_error_from_java();
  Py_RETURN_NONE;
}

PyObject* list_delitem(PyObject* self, PyObject* key) {
  if (PySlice_Check(key)) return call_method(self, names_of(self).delslice, key);
  Py_ssize_t i = list_index(self, key);
  if (i < 0) return nullptr;
  // remove(int), not remove(Object): the index is a Java int.
  PyRef index = PyRef::steal(PyLong_FromSsize_t(i));
  PyRef old = index ? PyRef::steal(call_method(self, names_of(self).remove, index.get())) : PyRef();
  if (!old) return index_error_from_java();
  Py_RETURN_NONE;
}

// The return value says whether the question could be answered, and *has holds the answer. On
// false an error is set and *has must not be used.
bool map_has(PyObject* self, PyObject* key, int* has) {
  PyRef r = PyRef::steal(call_method(self, names_of(self).containsKey, key));
  if (!r) return false;
  *has = PyObject_IsTrue(r.get());
  return *has >= 0;
}

// Java's get: the proxy's get is the Python one that takes a default.
PyObject* map_getitem(PyObject* self, PyObject* key) {
  PyRef v = PyRef::steal(call_method(self, names_of(self).java_get, key));
  if (!v) return nullptr;
  // None may mean a key mapped to null or a missing key, so containsKey is asked in that case and
  // a normal hit costs one Java call. For a map holding "a" with null, m["a"] gives None and
  // m["b"] raises KeyError.
  if (v.get() == Py_None) {
    int has;
    if (!map_has(self, key, &has)) return nullptr;
    if (!has) {
      PyErr_SetObject(PyExc_KeyError, key);
      return nullptr;
    }
  }
  return v.release();
}

PyObject* map_setitem(PyObject* self, PyObject* args) {
  PyObject *key, *value;
  if (!PyArg_UnpackTuple(args, "__setitem__", 2, 2, &key, &value)) return nullptr;
  // put() returns the previous value, which is None for a new key. That is a success; a null
  // pointer is the failure.
  PyRef old = PyRef::steal(call_method(self, names_of(self).put, key, value));
  if (!old) return nullptr;
  Py_RETURN_NONE;
}

PyObject* map_delitem(PyObject* self, PyObject* key) {
  int has;
  if (!map_has(self, key, &has)) return nullptr;
  // Java's remove() returns null for an absent key without complaint, and gives the same answer
  // for a key mapped to null. Asking first is what lets a missing key raise KeyError, as a dict
  // does.
  if (!has) {
    PyErr_SetObject(PyExc_KeyError, key);
    return nullptr;
  }
  PyRef old = PyRef::steal(call_method(self, names_of(self).remove, key));
  if (!old) return nullptr;
  Py_RETURN_NONE;
}

PyObject* map_contains(PyObject* self, PyObject* key) { return call_method(self, names_of(self).containsKey, key); }

// Iterates over the keys, as a dict does, and not over the entries. The result is the proxy of a
// Java iterator, so iterator_next drives the loop from there.
PyObject* map_iter(PyObject* self, PyObject*) {
  PyRef keys = PyRef::steal(call_method(self, names_of(self).keySet));
  return keys ? call_method(keys.get(), names_of(self).iterator) : nullptr;
}

PyObject* closeable_enter(PyObject* self, PyObject*) {
  Py_INCREF(self);
  return self;
}

// close() runs whether or not the body raised, and the exception arguments are ignored. Returning
// False lets an exception from the body go on. If close() itself raises, that exception propagates
// instead, with the body's as its context.
PyObject* closeable_exit(PyObject* self, PyObject*) {
  PyRef r = PyRef::steal(call_method(self, names_of(self).close));
  if (!r) return nullptr;
  Py_RETURN_FALSE;
}

struct Protocol {
  const char* interface;
  // The descriptors made in add_protocol keep pointers to these entries and don't copy them. The
  // vectors must therefore not be resized or destroyed while any proxy class exists.
  std::vector<PyMethodDef> methods;
  bool python = false;  // java._collections has methods for it too
};

std::vector<Protocol>& protocols() {
  // The order of the rows matters, because add_protocol keeps a name that is already in the dict.
  // A class that is both an Iterator and an Iterable gets __iter__ from the first row, which
  // returns the object itself and doesn't call iterator().
  static std::vector<Protocol> all = {
      {"java.util.Iterator",
       {{"__iter__", self_iter, METH_NOARGS, nullptr}, {"__next__", iterator_next, METH_NOARGS, nullptr}},
       true},
      {"java.util.Enumeration", {}, true},
      {"java.util.Map$Entry", {}, true},
      {"java.util.Map",
       {{"__len__", collection_len, METH_NOARGS, nullptr},
        {"__getitem__", map_getitem, METH_O, nullptr},
        {"__setitem__", map_setitem, METH_VARARGS, nullptr},
        {"__delitem__", map_delitem, METH_O, nullptr},
        {"__contains__", map_contains, METH_O, nullptr},
        {"__iter__", map_iter, METH_NOARGS, nullptr}},
       true},
      {"java.util.List",
       {{"__getitem__", list_getitem, METH_O, nullptr},
        {"__setitem__", list_setitem, METH_VARARGS, nullptr},
        {"__delitem__", list_delitem, METH_O, nullptr}},
       true},
      {"java.util.Set", {}, true},
      {"java.util.Collection",
       {{"__len__", collection_len, METH_NOARGS, nullptr}, {"__contains__", collection_contains, METH_O, nullptr}},
       true},
      {"java.lang.Iterable", {{"__iter__", iterable_iter, METH_NOARGS, nullptr}}, true},
      {"java.lang.CharSequence", {{"__len__", charsequence_len, METH_NOARGS, nullptr}}},
      {"java.lang.AutoCloseable",
       {{"__enter__", closeable_enter, METH_NOARGS, nullptr}, {"__exit__", closeable_exit, METH_VARARGS, nullptr}}},
  };
  return all;
}

// A function of java._collections (new reference).
PyObject* collections_function(State& s, const char* name) {
  // The module is imported on first need and kept in the state. A failed import leaves the pointer
  // null, so the next call tries again.
  if (!s.collections_module) s.collections_module = PyImport_ImportModule("java._collections");
  return s.collections_module ? PyObject_GetAttrString(s.collections_module, name) : nullptr;
}

// add_protocols and register_protocols both ask this, so a type that gets no methods here is not
// registered either.
bool has_protocols(const JavaType* t) { return !t->is_throwable && !t->is_array() && !t->is_primitive(); }

}  // namespace

// The methods of one protocol that `t` implements, in a proxy class's dict.
bool add_protocol(State& s, Protocol& p, PyObject* dict, bool inherited, PyRef* add_methods) {
  if (p.python) {
    // The caller's reference is filled by the first row that needs it and reused for the later
    // ones, so the function is looked up once for a class.
    if (!*add_methods) *add_methods = PyRef::steal(collections_function(s, "add_methods"));
    PyRef done = *add_methods ? PyRef::steal(PyObject_CallFunction(add_methods->get(), "sOO", p.interface, dict,
                                                                   inherited ? Py_True : Py_False))
                              : PyRef();
    if (!done) return false;
  }
  // The C methods are reached through the superclass's proxy by ordinary Python inheritance, so
  // copying them again would add nothing. The Python step above must still run for an inherited
  // protocol.
  if (inherited) return true;
  for (PyMethodDef& def : p.methods) {
    // The descriptor belongs to JavaObject because the class that `dict` is meant for doesn't
    // exist yet. Python checks `self` against that type, so the functions above can count on
    // getting a proxy.
    PyRef d = PyRef::steal(PyDescr_NewMethod(s.JavaObject, &def));
    if (!d || !PyDict_SetDefault(dict, PyDescr_NAME(d.get()), d.get())) return false;
  }
  return true;
}

bool add_protocols(JNIEnv* env, JavaType* t, PyObject* dict) {
  // Two cases share this return: a type without protocols gives true, and names that could not be
  // made give false with an error set. It tells them apart by the error state, so no error may be
  // pending on entry.
  if (!has_protocols(t) || !intern_names(t->state->methods)) return !PyErr_Occurred();
  PyRef add_methods;
  for (Protocol& p : protocols()) {
    JavaType* it = type_for_name(env, p.interface);
    if (!it) return false;
    if (!assignable(env, t, it)) continue;
    // The superclass's proxy already has what it implements, but for the
    // Python methods that take the place of a Java method this class
    // declares again.
    bool inherited = t->superclass && assignable(env, t->superclass, it);
    // For LinkedHashMap the superclass HashMap is already a Map, so `inherited` is true for that
    // row. For AbstractMap, whose superclass is Object, it is false and the C methods go into its
    // dict.
    if (!add_protocol(*t->state, p, dict, inherited, &add_methods)) return false;
  }
  return true;
}

// Takes the finished class, so it must run after add_protocols has filled the dict that the class
// is made from. Interfaces that the superclass implements are listed too, and class_made gets them
// all in one call, in table order.
bool register_protocols(JNIEnv* env, JavaType* t, PyObject* cls) {
  if (!has_protocols(t)) return true;
  PyRef names = PyRef::steal(PyList_New(0));
  if (!names) return false;
  for (Protocol& p : protocols()) {
    if (!p.python) continue;
    JavaType* it = type_for_name(env, p.interface);
    if (!it) return false;
    if (!assignable(env, t, it)) continue;
    PyRef name = PyRef::steal(PyUnicode_FromString(p.interface));
    if (!name || PyList_Append(names.get(), name.get()) < 0) return false;
  }
  // A type with no matching interface stops here, so java._collections is not imported on its
  // account.
  if (!PyList_GET_SIZE(names.get())) return true;
  PyRef class_made = PyRef::steal(collections_function(*t->state, "class_made"));
  return class_made && PyRef::steal(PyObject_CallFunctionObjArgs(class_made.get(), cls, names.get(), nullptr));
}

}  // namespace pelsor::ext
