// Python objects that implement Java interfaces. Such an object becomes a
// java.lang.reflect.Proxy whose handler, com.kavreen.python.
// PyInvocationHandler, runs each method on the Python object from whatever
// Java thread calls it. A Python exception in a method reaches the Java
// caller through pelsor_java's exception records, Python frames included.
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "holders.h"
#include "interfaces.h"
#include "module.h"
#include "proxies.h"
#include "text.h"
#include "values.h"

namespace pelsor::ext {
namespace {

// What a method of an interface needs each time Python runs it.
struct Callback {
  enum Kind { kPlain, kEquals, kHashCode, kToString } kind = kPlain;
  PyObject* name = nullptr;  // interned
  JavaType* ret = nullptr;
  JavaType* boxed = nullptr;  // the box of a primitive result
};
std::unordered_map<jmethodID, Callback*> callbacks;

const char* box_name(char prim) {
  switch (prim) {
    case 'Z':
      return "java.lang.Boolean";
    case 'B':
      return "java.lang.Byte";
    case 'C':
      return "java.lang.Character";
    case 'S':
      return "java.lang.Short";
    case 'I':
      return "java.lang.Integer";
    case 'J':
      return "java.lang.Long";
    case 'F':
      return "java.lang.Float";
    default:
      return "java.lang.Double";
  }
}

Callback* callback_for(JNIEnv* env, jobject method) {
  jmethodID id = env->FromReflectedMethod(method);
  auto it = callbacks.find(id);
  if (it != callbacks.end()) return it->second;
  auto jname = static_cast<jstring>(env->CallObjectMethod(method, core.Method_getName));
  if (java_failed(env)) return nullptr;
  PyRef name = PyRef::steal(j2p_string_obj(env, jname));
  env->DeleteLocalRef(jname);
  if (!name) return nullptr;
  auto ret_cls = static_cast<jclass>(env->CallObjectMethod(method, core.Method_getReturnType));
  if (java_failed(env)) return nullptr;
  JavaType* ret = type_for_class(env, ret_cls);
  env->DeleteLocalRef(ret_cls);
  auto decl_cls = static_cast<jclass>(env->CallObjectMethod(method, core.Method_getDeclaringClass));
  if (java_failed(env)) return nullptr;
  bool of_object = env->IsSameObject(decl_cls, core.Object);
  env->DeleteLocalRef(decl_cls);
  if (!ret) return nullptr;
  auto* cb = new Callback;
  cb->name = name.release();
  PyUnicode_InternInPlace(&cb->name);
  cb->ret = ret;
  if (ret->is_primitive() && ret->prim != 'V') {
    cb->boxed = type_for_name(env, box_name(ret->prim));
    if (!cb->boxed) {
      delete cb;
      return nullptr;
    }
  }
  if (of_object) {
    const char* n = PyUnicode_AsUTF8(cb->name);
    if (!std::strcmp(n, "equals")) cb->kind = Callback::kEquals;
    if (!std::strcmp(n, "hashCode")) cb->kind = Callback::kHashCode;
    if (!std::strcmp(n, "toString")) cb->kind = Callback::kToString;
  }
  callbacks.emplace(id, cb);
  return cb;
}

PyObject* python_args(JNIEnv* env, jobjectArray args) {
  jsize n = args ? env->GetArrayLength(args) : 0;
  PyRef tuple = PyRef::steal(PyTuple_New(n));
  if (!tuple) return nullptr;
  for (jsize i = 0; i < n; ++i) {
    jobject o = env->GetObjectArrayElement(args, i);
    if (java_failed(env)) return nullptr;
    PyObject* v = j2p_object(env, o);
    if (o) env->DeleteLocalRef(o);
    if (!v) return nullptr;
    PyTuple_SET_ITEM(tuple.get(), i, v);
  }
  return tuple.release();
}

// The Python result of a method call, before conversion to Java.
PyObject* run(PyObject* self, const Callback* cb, PyObject* args) {
  switch (cb->kind) {
    case Callback::kEquals: {
      int eq = PyObject_RichCompareBool(self, PyTuple_GET_ITEM(args, 0), Py_EQ);
      return eq < 0 ? nullptr : PyBool_FromLong(eq);
    }
    case Callback::kHashCode: {
      Py_hash_t h = PyObject_Hash(self);
      if (h == -1 && PyErr_Occurred()) return nullptr;
      // Folded to 32 bits, as Long.hashCode folds a long.
      auto u = static_cast<uint64_t>(h);
      return PyLong_FromLong(static_cast<jint>(static_cast<uint32_t>(u ^ (u >> 32))));
    }
    case Callback::kToString:
      return PyObject_Str(self);
    case Callback::kPlain:
      break;
  }
  PyRef method = PyRef::steal(PyObject_GetAttr(self, cb->name));
  if (!method) {
    // A plain callable stands for the one method of a functional interface.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError) || declared_interfaces(self) || !PyCallable_Check(self)) {
      return nullptr;
    }
    PyErr_Clear();
    method = PyRef::borrow(self);
  }
  return PyObject_Call(method.get(), args, nullptr);
}

// Makes the Java exception for the pending Python one pending in Java: a
// record made while the exception is handled, thrown once the handled
// state is back to what it was on entry.
void throw_to_java(JNIEnv* env, ExcInfoGuard& saved) {
  PyRef record;
  {
    HandledException handled;
    if (handled.take()) {
      PyRef module = PyRef::steal(PyImport_ImportModule("pelsor_java"));
      PyRef type = module ? PyRef::steal(PyObject_GetAttrString(module.get(), "SavedException")) : PyRef();
      if (type) record = PyRef::steal(PyObject_CallObject(type.get(), nullptr));
    }
    if (!record) PyErr_Print();
  }
  saved.restore();
  if (record) {
    auto* rec = reinterpret_cast<contract::SavedExceptionObject*>(record.get());
    if (PyRef::steal(rec->vtab->throw_(rec, env))) return;
    PyErr_Print();
  }
  // Without the library's records, the text went to stderr.
  if (!env->ExceptionCheck()) {
    jclass cls = env->FindClass(contract::kPyExceptionClass);
    if (cls) env->ThrowNew(cls, "a Python exception in a Java callback could not be converted (printed on stderr)");
  }
}

jobject JNICALL invoke_native(JNIEnv* env, jclass, jobject target, jobject method, jobjectArray args) {
  GilGuard gil;
  ExcInfoGuard saved;
  jobject result = nullptr;
  PyRef self = PyRef::steal(unwrap_pyobject(env, target));
  Callback* cb = self ? callback_for(env, method) : nullptr;
  PyRef py_args = cb ? PyRef::steal(python_args(env, args)) : PyRef();
  PyRef value = py_args ? PyRef::steal(run(self.get(), cb, py_args.get())) : PyRef();
  if (value && cb->ret->prim != 'V') {
    JavaType* t = cb->boxed ? cb->boxed : cb->ret;
    jvalue v;
    if (cb->boxed && value.get() == Py_None) {
      PyErr_Format(PyExc_TypeError, "%U() must return a Java %s, not None", cb->name, cb->ret->name.c_str());
      value.reset();
    } else if (p2j_value(env, value.get(), t, &v, nullptr)) {
      result = v.l;
    } else {
      value.reset();
    }
  }
  if (!value) {
    throw_to_java(env, saved);
    return nullptr;
  }
  return result;
}

}  // namespace

PyObject* declared_interfaces(PyObject* v) {
  PyObject* found = _PyType_Lookup(Py_TYPE(v), names.pelsor_interfaces);
  return found && PyTuple_Check(found) && PyTuple_GET_SIZE(found) ? found : nullptr;
}

jobject implementation_object(JNIEnv* env, PyObject* v, JavaType* t) {
  // The Java object made last time stands for the Python object while it
  // lives, so Java sees one identity.
  PyObject* dict = PyObject_GenericGetDict(v, nullptr);
  if (!dict) PyErr_Clear();
  PyRef hold_dict = PyRef::steal(dict);
  if (dict) {
    PyObject* weak = PyDict_GetItemWithError(dict, names.pelsor_proxy);
    if (weak && is_jniref(weak)) {
      jobject o = env->NewLocalRef(reinterpret_cast<JNIRef*>(weak)->obj);
      if (o && env->IsInstanceOf(o, t->cls)) return o;
      if (o) env->DeleteLocalRef(o);
    }
    if (PyErr_Occurred()) return nullptr;
  }
  PyObject* ifaces = declared_interfaces(v);
  Py_ssize_t n = ifaces ? PyTuple_GET_SIZE(ifaces) : 1;
  jobjectArray classes = env->NewObjectArray(static_cast<jsize>(n), core.Class, nullptr);
  if (!classes) {
    raise_java_exception(env);
    return nullptr;
  }
  auto hold_classes = jni::Local<>::adopt(env, classes);
  for (Py_ssize_t i = 0; i < n; ++i) {
    jclass c = ifaces ? class_jtype(PyTuple_GET_ITEM(ifaces, i))->cls : t->cls;
    env->SetObjectArrayElement(classes, static_cast<jsize>(i), c);
  }
  jobject target = wrap_pyobject(env, v);
  if (!target) return nullptr;
  auto hold_target = jni::Local<>::adopt(env, target);
  jobject handler = env->NewObject(core.Handler, core.Handler_init, target);
  if (!handler) {
    raise_java_exception(env);
    return nullptr;
  }
  auto hold_handler = jni::Local<>::adopt(env, handler);
  jobject proxy = env->CallStaticObjectMethod(core.Proxy, core.Proxy_newProxyInstance, core.loader, classes, handler);
  if (java_failed(env)) return nullptr;
  if (dict) {
    PyRef weak = PyRef::steal(new_weak_ref(env, proxy));
    if (!weak || PyDict_SetItem(dict, names.pelsor_proxy, weak.get()) < 0) PyErr_Clear();
  }
  return proxy;
}

bool register_handler_natives(JNIEnv* env) {
  JNINativeMethod methods[] = {
      {const_cast<char*>("invokeNative"),
       const_cast<char*>("(Lcom/kavreen/python/PyObject;Ljava/lang/reflect/Method;[Ljava/lang/Object;)"
                         "Ljava/lang/Object;"),
       reinterpret_cast<void*>(invoke_native)},
  };
  if (env->RegisterNatives(core.Handler, methods, 1) != 0) {
    raise_java_exception(env);
    return false;
  }
  return true;
}

}  // namespace pelsor::ext
