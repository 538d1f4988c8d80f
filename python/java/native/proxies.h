// Proxy classes of Java types and their instances.
#pragma once

#include <string>

#include "holders.h"
#include "types.h"
#include "vm.h"

namespace pelsor::ext {

// Metaclass of every proxy class.
struct JavaClassObject {
  PyHeapTypeObject ht;
  JavaType* jtype;
};
// Base of proxies of objects and of arrays (JavaArray derives from it).
struct JavaObject {
  PyObject_HEAD
  PyObject* ref;  // a GlobalRef
  PyObject* weaklist;
};
// Base of proxies of java.lang.Throwable and its subclasses.
struct JavaThrowable {
  PyBaseExceptionObject base;
  PyObject* ref;
};
struct JavaArray {
  JavaObject base;
  jsize length;
};

bool ready_proxy_types(PyObject* module, State& s);

// The call of a proxy class: a constructor.
PyObject* javaclass_call(PyObject* cls, PyObject* args, PyObject* kwargs);
// Whether `t` is a JavaClass. Each interpreter has its own, all made from
// one written type that nothing may derive from: its call slot tells it
// apart with no look-up of the state.
inline bool is_metaclass(PyTypeObject* t) { return t->tp_call == javaclass_call; }
inline bool is_java_class(PyObject* o) { return is_metaclass(Py_TYPE(o)); }
inline JavaType* class_jtype(PyObject* cls) { return reinterpret_cast<JavaClassObject*>(cls)->jtype; }
// The holder of a proxy instance, or NULL when `o` is none.
inline PyObject* proxy_ref(PyObject* o) {
  PyTypeObject* t = Py_TYPE(o);
  if (!is_metaclass(Py_TYPE(t))) return nullptr;
  if (PyType_FastSubclass(t, Py_TPFLAGS_BASE_EXC_SUBCLASS)) return reinterpret_cast<JavaThrowable*>(o)->ref;
  return reinterpret_cast<JavaObject*>(o)->ref;
}
// The Java object of a proxy instance, or NULL when `o` is none (or holds
// null).
inline jobject proxy_obj(PyObject* o) {
  PyObject* ref = proxy_ref(o);
  return ref ? reinterpret_cast<JNIRef*>(ref)->obj : nullptr;
}
inline JavaType* proxy_jtype(PyObject* o) { return class_jtype(reinterpret_cast<PyObject*>(Py_TYPE(o))); }

// The proxy class of a type, made on first use (borrowed reference).
PyTypeObject* proxy_class(JNIEnv* env, JavaType* t);
// A new proxy of `obj` of type `t` (its runtime type).
PyObject* new_proxy(JNIEnv* env, JavaType* t, jobject obj, PyObject* args = nullptr);
// find_proxy_class(name): the cached proxy class of the interpreter of `s`.
PyObject* find_proxy_class(PyObject* name, State& s = st());

// The proxy class cached in `cache` under `key`, or on a miss the one that
// `make(env)` gives (borrowed, NULL with an error set), cached from then on.
// A new reference, or NULL with an error set.
template <typename Make>
PyObject* cached_class(PyObject* cache, PyObject* key, Make make) {
  PyObject* hit = PyDict_GetItemWithError(cache, key);
  if (hit) {
    Py_INCREF(hit);
    return hit;
  }
  if (PyErr_Occurred()) return nullptr;
  JavaEntry entry;
  JNIEnv* env = entry.env();
  if (!env) return nullptr;
  PyObject* cls = make(env);
  if (!cls || PyDict_SetItem(cache, key, cls) < 0) return nullptr;
  Py_INCREF(cls);
  return cls;
}

}  // namespace pelsor::ext
