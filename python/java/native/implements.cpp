// Python objects that implement Java interfaces. Such an object becomes a
// java.lang.reflect.Proxy whose handler, com.kavreen.python.
// PyInvocationHandler, runs each method on the Python object from whatever
// Java thread calls it. A Python exception in a method reaches the Java
// caller through pelsor_java's exception records, Python frames included.
#include <cstring>
#include <memory>
#include <unordered_map>

#include "holders.h"
#include "interfaces.h"
#include "pelsor/native_frame.h"
#include "pelsor/primitives.h"
#include "proxies.h"
#include "state.h"
#include "text.h"
#include "values.h"

namespace pelsor::ext {
namespace {

// Gathers by reflection what a call of `method` needs, so that later calls need no reflection: its
// name, its return type, the box of a primitive return type, and whether it is one of Object's own
// methods. Returns null with an error set.
std::unique_ptr<Callback> read_callback(JNIEnv* env, jobject method) {
  auto jname =
      jni::Local<jstring>::adopt(env, static_cast<jstring>(env->CallObjectMethod(method, core.Method_getName)));
  if (java_failed(env)) return nullptr;
  auto cb = std::make_unique<Callback>();
  cb->name = PyRef::steal(j2p_string_obj(env, jname.get()));
  if (!cb->name) return nullptr;
  // Interning may replace the string by an equal one, so the reference is given up first and
  // whichever object comes back is taken over.
  PyObject* interned = cb->name.release();
  PyUnicode_InternInPlace(&interned);
  cb->name = PyRef::steal(interned);
  auto ret_cls =
      jni::Local<jclass>::adopt(env, static_cast<jclass>(env->CallObjectMethod(method, core.Method_getReturnType)));
  if (java_failed(env)) return nullptr;
  cb->ret = type_for_class(env, ret_cls.get());
  if (!cb->ret) return nullptr;
  auto decl_cls =
      jni::Local<jclass>::adopt(env, static_cast<jclass>(env->CallObjectMethod(method, core.Method_getDeclaringClass)));
  if (java_failed(env)) return nullptr;
  // The handler returns an Object, so a primitive result has to travel in its box: a method
  // returning int needs an Integer. void has no value to box.
  if (cb->ret->is_primitive() && cb->ret->prim != 'V') {
    cb->boxed = type_for_name(env, primitive_info(cb->ret->prim)->box_name);
    if (!cb->boxed) return nullptr;
  }
  // A proxy hands equals, hashCode and toString to its handler as methods of Object. Checking the
  // declaring class keeps an interface's own method that shares such a name, with other
  // parameters, an ordinary call.
  if (env->IsSameObject(decl_cls.get(), core.Object)) {
    const char* n = PyUnicode_AsUTF8(cb->name.get());
    if (!n) return nullptr;
    if (!std::strcmp(n, "equals")) cb->kind = Callback::kEquals;
    if (!std::strcmp(n, "hashCode")) cb->kind = Callback::kHashCode;
    if (!std::strcmp(n, "toString")) cb->kind = Callback::kToString;
  }
  return cb;
}

// The result is borrowed from the cache. It stays valid when the table grows, since each Callback
// is allocated on its own.
const Callback* callback_for(JNIEnv* env, jobject method) {
  jmethodID id = env->FromReflectedMethod(method);
  auto& callbacks = st().callbacks;
  auto it = callbacks.find(id);
  if (it != callbacks.end()) return it->second.get();
  std::unique_ptr<Callback> cb = read_callback(env, method);
  if (!cb) return nullptr;
  // emplace keeps an entry that is already there, so if the same method was added while
  // read_callback ran, that one is returned and the new one is dropped.
  return callbacks.emplace(id, std::move(cb)).first->second.get();
}

PyObject* python_args(JNIEnv* env, jobjectArray args) {
  // A proxy passes null, not an empty array, for a method without parameters.
  jsize n = args ? env->GetArrayLength(args) : 0;
  PyRef tuple = PyRef::steal(PyTuple_New(n));
  if (!tuple) return nullptr;
  for (jsize i = 0; i < n; ++i) {
    // Each element's local reference is deleted at the end of its round, so a long argument list
    // does not pile them up.
    auto o = jni::Local<>::adopt(env, env->GetObjectArrayElement(args, i));
    if (java_failed(env)) return nullptr;
    PyObject* v = j2p_object(env, o.get());
    if (!v) return nullptr;
    // The tuple takes over `v`. On an early return the unfilled slots are still null, which the
    // tuple's deallocation allows.
    PyTuple_SET_ITEM(tuple.get(), i, v);
  }
  return tuple.release();
}

// The Python result of a method call, before conversion to Java.
PyObject* run(PyObject* self, const Callback* cb, PyObject* args) {
  switch (cb->kind) {
    case Callback::kEquals: {
      // Identity counts as equality here before __eq__ is asked, so an object always equals
      // itself, as Java's equals requires.
      int eq = PyObject_RichCompareBool(self, PyTuple_GET_ITEM(args, 0), Py_EQ);
      return eq < 0 ? nullptr : PyBool_FromLong(eq);
    }
    case Callback::kHashCode: {
      Py_hash_t h = PyObject_Hash(self);
      if (h == -1 && PyErr_Occurred()) return nullptr;
      // Folded to 32 bits, as Long.hashCode folds a long.
      auto u = static_cast<uint64_t>(h);
      // For example, a hash of 4294967301 (2^32 + 5) has the high half 1 and the low half 5, and
      // gives 5 ^ 1 = 4.
      return PyLong_FromLong(static_cast<jint>(static_cast<uint32_t>(u ^ (u >> 32))));
    }
    case Callback::kToString:
      return PyObject_Str(self);
    case Callback::kPlain:
      break;
  }
  PyRef method = PyRef::steal(PyObject_GetAttr(self, cb->name.get()));
  if (!method) {
    // A plain callable stands for the one method of a functional interface.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError) || declared_interfaces(self) || !PyCallable_Check(self)) {
      // The error from the attribute lookup stays set: an object that declares interfaces but
      // lacks the method reports the missing attribute, even if it is callable.
      return nullptr;
    }
    // The AttributeError is dealt with, and must not be pending while the callable runs.
    PyErr_Clear();
    method = PyRef::borrow(self);
  }
  return PyObject_Call(method.get(), args, nullptr);
}

// The Python result of a call from Java, converted to its Java result.
Outcome<jobject> java_result(JNIEnv* env, const Callback* cb, PyObject* value) {
  // Whatever the Python method returned is ignored for void, so it need not return None.
  if (cb->ret->prim == 'V') return jobject{nullptr};
  // A null from the handler would surface in Java as a bare NullPointerException; this error names
  // the method and the type it should return.
  if (cb->boxed && value == Py_None) {
    PyErr_Format(PyExc_TypeError, "%U() must return a Java %s, not None", cb->name.get(), cb->ret->name.c_str());
    return Failed{};
  }
  jvalue v;
  if (!p2j_value(env, value, cb->boxed ? cb->boxed : cb->ret, &v, nullptr)) return Failed{};
  return v.l;
}

jobject JNICALL invoke_native(JNIEnv* env, jclass, jobject target, jobject method, jobjectArray args) {
  // In the interpreter of the Python object.
  return native_frame<jobject>(env, receiver(env, target),
                               "pelsor_java.Java_com_kavreen_python_PyInvocationHandler_invokeNative", nullptr,
                               [&]() -> Outcome<jobject> {
                                 // Each step runs only if the one before it succeeded, so the
                                 // first failure leaves its exception set, falls through to a null
                                 // `value` and is reported once as Failed.
                                 PyRef self = PyRef::steal(unwrap_pyobject(env, target));
                                 const Callback* cb = self ? callback_for(env, method) : nullptr;
                                 PyRef py_args = cb ? PyRef::steal(python_args(env, args)) : PyRef();
                                 PyRef value = py_args ? PyRef::steal(run(self.get(), cb, py_args.get())) : PyRef();
                                 if (!value) return Failed{};
                                 return java_result(env, cb, value.get());
                               });
}

}  // namespace

// Looks at the type and its bases, not at the instance, so subclasses inherit the declaration and
// an attribute set on one object has no effect. An empty tuple counts as none, so callers may rely
// on at least one entry.
PyObject* declared_interfaces(PyObject* v) {
  PyObject* found = _PyType_Lookup(Py_TYPE(v), st().names.pelsor_interfaces);
  return found && PyTuple_Check(found) && PyTuple_GET_SIZE(found) ? found : nullptr;
}

namespace {

// A new java.lang.reflect.Proxy for `v` of the interfaces it declares, or
// of `t` alone.
jobject new_implementation(JNIEnv* env, PyObject* v, JavaType* t) {
  PyObject* ifaces = declared_interfaces(v);
  // Without a declaration, `v` is implemented as `t` alone, which is how a plain callable becomes
  // a functional interface; run() then calls it directly.
  Py_ssize_t n = ifaces ? PyTuple_GET_SIZE(ifaces) : 1;
  auto classes = jni::Local<jobjectArray>::adopt(env, env->NewObjectArray(static_cast<jsize>(n), core.Class, nullptr));
  if (!classes) {
    raise_java_exception(env);
    return nullptr;
  }
  for (Py_ssize_t i = 0; i < n; ++i) {
    jclass c = ifaces ? class_jtype(PyTuple_GET_ITEM(ifaces, i))->cls : t->cls;
    env->SetObjectArrayElement(classes.get(), static_cast<jsize>(i), c);
  }
  if (!handler_ready(env)) return nullptr;
  auto target = jni::Local<>::adopt(env, wrap_pyobject(env, v));
  if (!target) return nullptr;
  auto handler = jni::Local<>::adopt(env, env->NewObject(core.Handler, core.Handler_init, target.get()));
  if (!handler) {
    raise_java_exception(env);
    return nullptr;
  }
  // Every interface must be visible to core.loader under the same name; otherwise newProxyInstance
  // throws, and the exception becomes the Python error.
  jobject proxy =
      env->CallStaticObjectMethod(core.Proxy, core.Proxy_newProxyInstance, core.loader, classes.get(), handler.get());
  if (java_failed(env)) return nullptr;
  return proxy;
}

}  // namespace

jobject implementation_object(JNIEnv* env, PyObject* v, JavaType* t) {
  // The Java object made last time stands for the Python object while it
  // lives, so Java sees one identity. An object without a __dict__ gets a
  // new one each time.
  PyRef dict = PyRef::steal(PyObject_GenericGetDict(v, nullptr));
  if (!dict) PyErr_Clear();
  if (dict) {
    PyObject* weak = PyDict_GetItemWithError(dict.get(), st().names.pelsor_proxy);
    if (weak && is_jniref(weak)) {
      auto o = jni::Local<>::copy(env, reinterpret_cast<JNIRef*>(weak)->obj);
      // The null check must come first, since IsInstanceOf is true for null and a collected proxy
      // would pass. The type check matters for callables: one passed as a Runnable and then as a
      // Callable gets a second proxy, which replaces the first in the dict.
      if (o && env->IsInstanceOf(o.get(), t->cls)) return o.release();
    }
    // A null lookup result means either a missing key or a failed lookup; only the latter ends
    // here.
    if (PyErr_Occurred()) return nullptr;
  }
  auto proxy = jni::Local<>::adopt(env, new_implementation(env, v, t));
  if (!proxy) return nullptr;
  if (dict) {
    // Only a weak reference is kept: the proxy leads back to `v` through its handler, so a strong
    // one in the dict of `v` would keep both alive for good.
    PyRef weak = PyRef::steal(new_weak_ref(env, proxy.get()));
    if (!weak || PyDict_SetItem(dict.get(), st().names.pelsor_proxy, weak.get()) < 0) return nullptr;
  }
  return proxy.release();
}

// The name and signature must match the native method that the handler class declares, and the
// parameters of invoke_native must follow them, or registration or the calls fail.
bool register_handler_natives(JNIEnv* env, jclass handler) {
  JNINativeMethod methods[] = {
      {const_cast<char*>("invokeNative"),
       const_cast<char*>("(Lcom/kavreen/python/PyObject;Ljava/lang/reflect/Method;[Ljava/lang/Object;)"
                         "Ljava/lang/Object;"),
       reinterpret_cast<void*>(invoke_native)},
  };
  if (env->RegisterNatives(handler, methods, 1) != 0) {
    raise_java_exception(env);
    return false;
  }
  return true;
}

}  // namespace pelsor::ext
