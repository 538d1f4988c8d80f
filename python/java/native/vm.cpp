// The Java VM: its threads, the classes every part uses, Java exceptions
// raised in Python, and starting a VM in a process that Python started.
#include "vm.h"

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <clocale>
#include <string>

#include "conversions/registry.h"
#include "crossings.h"
#include "interfaces.h"
#include "module.h"
#include "text.h"
#include "values.h"

namespace pelsor::ext {

JavaVM* vm = nullptr;
Core core;

namespace {

// Detaches a thread that this module attached, when the thread ends. The
// main thread is left alone: it ends with the process, while the VM may
// still be running Java code.
struct Attachment {
  bool attached = false;
  ~Attachment() {
    if (attached && vm && syscall(SYS_gettid) != getpid()) vm->DetachCurrentThread();
  }
};
thread_local Attachment attachment;

bool start_default_vm() {
  PyRef java = PyRef::steal(PyImport_Import(names.java));
  if (!java) return false;
  PyRef result = PyRef::steal(PyObject_CallMethodObjArgs(java.get(), names.start_default, nullptr));
  if (!result) return false;
  if (!vm) {
    PyErr_SetString(PyExc_RuntimeError, "the Java VM did not start");
    return false;
  }
  return true;
}

}  // namespace

JNIEnv* thread_env() {
  if (!vm) {
    PyErr_SetString(PyExc_RuntimeError, "the Java VM is not running");
    return nullptr;
  }
  JNIEnv* env = nullptr;
  jint rc = vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6);
  if (rc == JNI_OK) return core_ready(env) ? env : nullptr;
  if (rc != JNI_EDETACHED) {
    PyErr_Format(PyExc_RuntimeError, "JNI GetEnv failed (%d)", static_cast<int>(rc));
    return nullptr;
  }
  JavaVMAttachArgs args{JNI_VERSION_1_6, const_cast<char*>("python"), nullptr};
  {
    // Attaching runs Java code, which may wait for threads that wait for
    // the interpreter lock.
    GilRelease unlocked;
    rc = vm->AttachCurrentThreadAsDaemon(reinterpret_cast<void**>(&env), &args);
  }
  if (rc != JNI_OK) {
    PyErr_Format(PyExc_RuntimeError, "cannot attach this thread to the Java VM (%d)", static_cast<int>(rc));
    return nullptr;
  }
  attachment.attached = true;
  return core_ready(env) ? env : nullptr;
}

JNIEnv* entry_env_slow() noexcept { return vm || start_default_vm() ? thread_env() : nullptr; }

namespace {

// Guards against a Java exception whose conversion throws again.
thread_local int converting = 0;

// A Python error for a Java exception that cannot become a proxy: its
// toString, through plain JNI.
void raise_plain(JNIEnv* env, jthrowable t) {
  auto cls = jni::Local<jclass>::adopt(env, env->GetObjectClass(t));
  jmethodID to_string = env->GetMethodID(cls.get(), "toString", "()Ljava/lang/String;");
  auto text =
      jni::Local<jstring>::adopt(env, to_string ? static_cast<jstring>(env->CallObjectMethod(t, to_string)) : nullptr);
  // This is the report of an error already: one in making it is dropped.
  if (env->ExceptionCheck()) env->ExceptionClear();
  // Where Java has run out of stack or memory Python's own error says so;
  // a Python exception that crossed Java keeps it through every level.
  PyObject* type = PyExc_RuntimeError;
  const char* fallback = "Java exception";
  if (core.StackOverflowError && env->IsInstanceOf(t, core.StackOverflowError)) {
    type = PyExc_RecursionError;
    // Out of stack, its toString may fail too; its class says it all.
    fallback = "java.lang.StackOverflowError";
  } else if (core.OutOfMemoryError && env->IsInstanceOf(t, core.OutOfMemoryError)) {
    type = PyExc_MemoryError;
  }
  PyRef message = text ? PyRef::steal(j2p_string_obj(env, text.get())) : PyRef();
  if (!message) {
    PyErr_Clear();
    message = PyRef::steal(PyUnicode_FromString(fallback));
  }
  PyErr_SetObject(type, message.get());
}

}  // namespace

void raise_java_exception(JNIEnv* env) {
  auto pending = jni::Local<jthrowable>::adopt(env, env->ExceptionOccurred());
  jthrowable t = pending.get();
  env->ExceptionClear();
  if (!t) {
    PyErr_SetString(PyExc_SystemError, "no Java exception is pending");
    return;
  }
  if (converting > 2 || !core.ready) {
    raise_plain(env, t);
    return;
  }
  // A Python exception that went through Java is itself again, its
  // traceback grown by the Java frames it passed.
  if (PyRef crossed = PyRef::steal(crossed_exception(env, t))) {
    PyErr_Restore(PyRef::borrow(reinterpret_cast<PyObject*>(Py_TYPE(crossed.get()))).release(), crossed.get(),
                  PyException_GetTraceback(crossed.get()));
    crossed.release();
    add_java_frames(env, t, true);
    return;
  }
  ++converting;
  PyRef proxy = PyRef::steal(j2p_object(env, t));
  --converting;
  if (!proxy) {
    // The conversion failed in Python; report the original exception.
    PyErr_Clear();
    raise_plain(env, t);
  } else if (PyExceptionInstance_Check(proxy.get())) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(proxy.get())), proxy.get());
    add_java_frames(env, t, false);
  } else {
    raise_plain(env, t);
  }
}

bool java_failed(JNIEnv* env) {
  if (!env->ExceptionCheck()) return false;
  raise_java_exception(env);
  return true;
}

namespace {

// Keeps `local` (a class, a loader) in `*out` for the life of the process.
template <class T>
bool keep(JNIEnv* env, T* out, jni::Local<T> local) {
  *out = jni::Global<T>::make(env, local.get()).release();
  return *out != nullptr || (PyErr_NoMemory(), false);
}

bool get_class(JNIEnv* env, jclass* out, const char* name) {
  auto local = jni::Local<jclass>::adopt(env, env->FindClass(name));
  if (!local) {
    raise_java_exception(env);
    return false;
  }
  return keep(env, out, std::move(local));
}

// A class of com.kavreen.python through the loader that loaded PyObject.
bool get_own_class(JNIEnv* env, jclass* out, const char* name) {
  auto local = jni::Local<jclass>::adopt(env, find_class(env, name));
  return local && keep(env, out, std::move(local));
}

bool get_method(JNIEnv* env, jmethodID* out, jclass cls, const char* name, const char* sig, bool is_static = false) {
  *out = is_static ? env->GetStaticMethodID(cls, name, sig) : env->GetMethodID(cls, name, sig);
  return *out || (raise_java_exception(env), false);
}

bool get_field(JNIEnv* env, jfieldID* out, jclass cls, const char* name, const char* sig) {
  *out = env->GetFieldID(cls, name, sig);
  return *out || (raise_java_exception(env), false);
}

// Keeps the class loader of our classes, which FindClass finds through the
// loader of the calling Java code (or the system loader on an attached
// thread). False with the Java error raised when they cannot be found.
bool capture_loader(JNIEnv* env) {
  if (core.loader) return true;
  auto pyobject = jni::Local<jclass>::adopt(env, env->FindClass(contract::kPyObjectClass));
  if (!pyobject) {
    raise_java_exception(env);
    return false;
  }
  auto cls_class = jni::Local<jclass>::adopt(env, env->GetObjectClass(pyobject.get()));
  jmethodID get_loader = env->GetMethodID(cls_class.get(), "getClassLoader", "()Ljava/lang/ClassLoader;");
  if (java_failed(env)) return false;
  auto loader = jni::Local<>::adopt(env, env->CallObjectMethod(pyobject.get(), get_loader));
  if (java_failed(env)) return false;
  // The bootstrap loader (null) loaded them: Class.forName takes it as null.
  return !loader || keep(env, &core.loader, std::move(loader));
}

// Each box class with its valueOf and its field `value`.
bool get_boxes(JNIEnv* env) {
#define PELSOR_GET_BOX(L, T, M, J, B, N)                                                                             \
  if (!get_class(env, &core.B, "java/lang/" #B) ||                                                                   \
      !get_method(env, &core.B##_valueOf, core.B, "valueOf", (std::string("(") + L + ")Ljava/lang/" #B ";").c_str(), \
                  true) ||                                                                                           \
      !get_field(env, &core.B##_value, core.B, "value", std::string(1, L).c_str())) {                                \
    return false;                                                                                                    \
  }
  PELSOR_PRIMITIVES(PELSOR_GET_BOX)
#undef PELSOR_GET_BOX
  return true;
}

}  // namespace

jclass find_class(JNIEnv* env, const char* binary_name) {
  // The name is UTF-8, which NewStringUTF would take for modified UTF-8 and
  // mangle outside the BMP.
  PyRef text = PyRef::steal(PyUnicode_FromString(binary_name));
  auto name = jni::Local<jstring>::adopt(env, text ? p2j_string_obj(env, text.get()) : nullptr);
  if (!name) return nullptr;
  jobject cls;
  {
    // Class initialisation may run Java code that calls back into Python.
    GilRelease unlocked;
    cls = env->CallStaticObjectMethod(core.Class, core.Class_forName, name.get(), JNI_FALSE, core.loader);
  }
  if (java_failed(env)) return nullptr;
  return static_cast<jclass>(cls);
}

bool ensure_core(JNIEnv* env) {
  if (core.ready) return true;
  if (!capture_loader(env)) return false;
  Core& c = core;
  if (!get_class(env, &c.Object, "java/lang/Object") || !get_class(env, &c.Class, "java/lang/Class") ||
      !get_class(env, &c.String, "java/lang/String") || !get_class(env, &c.Number, "java/lang/Number") ||
      !get_class(env, &c.Throwable, "java/lang/Throwable") || !get_class(env, &c.System, "java/lang/System") ||
      !get_class(env, &c.Proxy, "java/lang/reflect/Proxy") ||
      !get_class(env, &c.Modifier, "java/lang/reflect/Modifier") ||
      !get_class(env, &c.StackOverflowError, "java/lang/StackOverflowError") ||
      !get_class(env, &c.OutOfMemoryError, "java/lang/OutOfMemoryError")) {
    return false;
  }
  auto m = jni::Local<jclass>::adopt(env, env->FindClass("java/lang/reflect/Method"));
  auto k = jni::Local<jclass>::adopt(env, m ? env->FindClass("java/lang/reflect/Constructor") : nullptr);
  auto f = jni::Local<jclass>::adopt(env, k ? env->FindClass("java/lang/reflect/Field") : nullptr);
  if (!f) {
    raise_java_exception(env);
    return false;
  }
  jclass method_cls = m.get(), ctor_cls = k.get(), field_cls = f.get();
  bool ok =
      get_method(env, &c.Class_forName, c.Class, "forName",
                 "(Ljava/lang/String;ZLjava/lang/ClassLoader;)Ljava/lang/Class;", true) &&
      get_method(env, &c.Class_getName, c.Class, "getName", "()Ljava/lang/String;") &&
      get_method(env, &c.Class_isInterface, c.Class, "isInterface", "()Z") &&
      get_method(env, &c.Class_isArray, c.Class, "isArray", "()Z") &&
      get_method(env, &c.Class_isPrimitive, c.Class, "isPrimitive", "()Z") &&
      get_method(env, &c.Class_getComponentType, c.Class, "getComponentType", "()Ljava/lang/Class;") &&
      get_method(env, &c.Class_getSuperclass, c.Class, "getSuperclass", "()Ljava/lang/Class;") &&
      get_method(env, &c.Class_getModifiers, c.Class, "getModifiers", "()I") &&
      get_method(env, &c.Class_getMethods, c.Class, "getMethods", "()[Ljava/lang/reflect/Method;") &&
      get_method(env, &c.Class_getFields, c.Class, "getFields", "()[Ljava/lang/reflect/Field;") &&
      get_method(env, &c.Class_getConstructors, c.Class, "getConstructors", "()[Ljava/lang/reflect/Constructor;") &&
      get_method(env, &c.Class_getClasses, c.Class, "getClasses", "()[Ljava/lang/Class;") &&
      get_method(env, &c.Class_getSimpleName, c.Class, "getSimpleName", "()Ljava/lang/String;") &&
      get_method(env, &c.Method_getName, method_cls, "getName", "()Ljava/lang/String;") &&
      get_method(env, &c.Method_getParameterTypes, method_cls, "getParameterTypes", "()[Ljava/lang/Class;") &&
      get_method(env, &c.Method_getReturnType, method_cls, "getReturnType", "()Ljava/lang/Class;") &&
      get_method(env, &c.Method_getModifiers, method_cls, "getModifiers", "()I") &&
      get_method(env, &c.Method_isVarArgs, method_cls, "isVarArgs", "()Z") &&
      get_method(env, &c.Method_isBridge, method_cls, "isBridge", "()Z") &&
      get_method(env, &c.Method_getDeclaringClass, method_cls, "getDeclaringClass", "()Ljava/lang/Class;") &&
      get_method(env, &c.Ctor_getParameterTypes, ctor_cls, "getParameterTypes", "()[Ljava/lang/Class;") &&
      get_method(env, &c.Ctor_getModifiers, ctor_cls, "getModifiers", "()I") &&
      get_method(env, &c.Ctor_isVarArgs, ctor_cls, "isVarArgs", "()Z") &&
      get_method(env, &c.Field_getName, field_cls, "getName", "()Ljava/lang/String;") &&
      get_method(env, &c.Field_getType, field_cls, "getType", "()Ljava/lang/Class;") &&
      get_method(env, &c.Field_getModifiers, field_cls, "getModifiers", "()I") &&
      get_method(env, &c.Field_getDeclaringClass, field_cls, "getDeclaringClass", "()Ljava/lang/Class;") &&
      get_method(env, &c.System_identityHashCode, c.System, "identityHashCode", "(Ljava/lang/Object;)I", true) &&
      get_method(env, &c.Object_equals, c.Object, "equals", "(Ljava/lang/Object;)Z") &&
      get_method(env, &c.Object_hashCode, c.Object, "hashCode", "()I") &&
      get_method(env, &c.Object_toString, c.Object, "toString", "()Ljava/lang/String;") &&
      get_method(env, &c.Throwable_getLocalizedMessage, c.Throwable, "getLocalizedMessage", "()Ljava/lang/String;") &&
      get_boxes(env) &&
      get_method(env, &c.Proxy_newProxyInstance, c.Proxy, "newProxyInstance",
                 "(Ljava/lang/ClassLoader;[Ljava/lang/Class;Ljava/lang/reflect/InvocationHandler;)Ljava/lang/Object;",
                 true) &&
      get_method(env, &c.Proxy_isProxyClass, c.Proxy, "isProxyClass", "(Ljava/lang/Class;)Z", true) &&
      get_method(env, &c.Proxy_getInvocationHandler, c.Proxy, "getInvocationHandler",
                 "(Ljava/lang/Object;)Ljava/lang/reflect/InvocationHandler;", true);
  if (!ok) return false;
  // Our own classes come through their loader, which may not be the one
  // FindClass would use on this thread.
  if (!ready_conversions(env) || !get_own_class(env, &c.PyObject, "com.kavreen.python.PyObject") ||
      !get_method(env, &c.PyObject_wrap, c.PyObject, "wrap", "(J)Lcom/kavreen/python/PyObject;", true) ||
      !get_field(env, &c.PyObject_handle, c.PyObject, contract::kHandleField, "J")) {
    return false;
  }
  c.ready = true;
  // Looked up now: a Java exception may first reach Python where little
  // stack is left to look anything up. Without them exceptions only lose
  // their Java frames and their identity.
  if (!ready_crossings(env)) PyErr_Clear();
  return true;
}

bool handler_ready(JNIEnv* env) {
  if (core.Handler) return true;
  auto cls = jni::Local<jclass>::adopt(env, find_class(env, "com.kavreen.python.PyInvocationHandler"));
  if (!cls) return false;
  // find_class let other threads run, and one of them may have come first;
  // from here on nothing does until the class is published.
  if (core.Handler) return true;
  jmethodID init = nullptr;
  jmethodID target = nullptr;
  if (!get_method(env, &init, cls.get(), "<init>", "(Lcom/kavreen/python/PyObject;)V") ||
      !get_method(env, &target, cls.get(), "target", "()Lcom/kavreen/python/PyObject;") ||
      !register_handler_natives(env, cls.get())) {
    return false;
  }
  core.Handler_init = init;
  core.Handler_target = target;
  return keep(env, &core.Handler, std::move(cls));
}

PyObject* capi_set_jvm(JavaVM* jvm) {
  vm = jvm;
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) == JNI_OK && !capture_loader(env)) return nullptr;
  Py_RETURN_NONE;
}

namespace {

using CreateJavaVM = jint (*)(JavaVM**, void**, void*);

// start_jvm(libjvm, options): creates the VM in this process.
PyObject* start_jvm(PyObject*, PyObject* args) {
  const char* libjvm;
  PyObject* options;
  if (!PyArg_ParseTuple(args, "sO!:start_jvm", &libjvm, &PyList_Type, &options)) return nullptr;
  if (vm) {
    PyErr_SetString(PyExc_RuntimeError, "the Java VM is already running");
    return nullptr;
  }
  void* lib = dlopen(libjvm, RTLD_NOW | RTLD_GLOBAL);
  if (!lib) {
    PyErr_Format(PyExc_OSError, "cannot load %s: %s", libjvm, dlerror());
    return nullptr;
  }
  auto create = reinterpret_cast<CreateJavaVM>(dlsym(lib, "JNI_CreateJavaVM"));
  if (!create) {
    PyErr_Format(PyExc_OSError, "%s has no JNI_CreateJavaVM", libjvm);
    return nullptr;
  }
  Py_ssize_t n = PyList_GET_SIZE(options);
  std::vector<std::string> texts;
  for (Py_ssize_t i = 0; i < n; ++i) {
    const char* s = PyUnicode_AsUTF8(PyList_GET_ITEM(options, i));
    if (!s) return nullptr;
    texts.emplace_back(s);
  }
  std::vector<JavaVMOption> opts(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) opts[i].optionString = const_cast<char*>(texts[i].c_str());
  JavaVMInitArgs init{JNI_VERSION_1_8, static_cast<jint>(opts.size()), opts.data(), JNI_FALSE};
  JavaVM* created = nullptr;
  JNIEnv* env = nullptr;
  // The VM sets every locale category from the environment as it starts;
  // Python's stay as they were, the VM having read its own by then.
  const char* current_locale = std::setlocale(LC_ALL, nullptr);
  std::string python_locale = current_locale ? current_locale : "";
  // The interpreter lock stays held: no other thread may start a second VM
  // meanwhile, and nothing in the VM's start calls Python.
  jint rc = create(&created, reinterpret_cast<void**>(&env), &init);
  if (!python_locale.empty()) std::setlocale(LC_ALL, python_locale.c_str());
  if (rc != JNI_OK) {
    PyErr_Format(PyExc_RuntimeError, "JNI_CreateJavaVM failed (%d)", static_cast<int>(rc));
    return nullptr;
  }
  vm = created;
  if (!ensure_core(env)) return nullptr;
  Py_RETURN_NONE;
}

PyObject* jvm_started(PyObject*, PyObject*) { return PyBool_FromLong(vm != nullptr); }

// run_java_shutdown(): the part of the VM's own end that Java programs rely
// on, its shutdown hooks and File.deleteOnExit, while the VM lives on for
// what Python's exit still does with Java objects. DestroyJavaVM would also
// wait for every non-daemon Java thread and leave no VM for the objects
// that Python's teardown releases; System.exit would end the process before
// Python's own exit is done. java.lang.Shutdown.shutdown() is what
// DestroyJavaVM runs: it runs each hook once, and after it the VM counts as
// shut down, so that a later System.exit runs none again.
PyObject* run_java_shutdown(PyObject*, PyObject*) {
  JavaEntry entry;
  JNIEnv* env = entry.env();
  if (!env) return nullptr;
  auto shutdown = jni::Local<jclass>::adopt(env, env->FindClass("java/lang/Shutdown"));
  jmethodID run = shutdown ? env->GetStaticMethodID(shutdown.get(), "shutdown", "()V") : nullptr;
  if (!run) {
    raise_java_exception(env);
    return nullptr;
  }
  {
    // The hooks run on threads of their own, which may call into Python.
    GilRelease unlocked;
    env->CallStaticVoidMethod(shutdown.get(), run);
  }
  if (java_failed(env)) return nullptr;
  Py_RETURN_NONE;
}

}  // namespace

PyMethodDef start_jvm_def = {"start_jvm", start_jvm, METH_VARARGS,
                             "start_jvm(libjvm, options)\n--\n\nCreates the Java VM in this process from the "
                             "libjvm.so at the given path with the given option strings."};
PyMethodDef jvm_started_def = {"jvm_started", jvm_started, METH_NOARGS,
                               "jvm_started()\n--\n\nTells whether a Java VM runs in this process."};
PyMethodDef run_java_shutdown_def = {"run_java_shutdown", run_java_shutdown, METH_NOARGS,
                                     "run_java_shutdown()\n--\n\nRuns the Java VM's shutdown hooks and deletes "
                                     "the files marked deleteOnExit, leaving the VM running."};

}  // namespace pelsor::ext
