// The Java VM: its threads, the classes every part uses, Java exceptions
// raised in Python, and starting a VM in a process that Python started.
#include "vm.h"

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <clocale>
#include <mutex>
#include <string>

#include "conversions/registry.h"
#include "crossings.h"
#include "interfaces.h"
#include "module.h"
#include "state.h"
#include "text.h"
#include "values.h"

namespace pelsor::ext {

JavaVM* vm = nullptr;
Core core;
// core.Handler once it is published, for the test that needs no lock.
std::atomic<jclass> handler_class{nullptr};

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
  PyRef java = PyRef::steal(PyImport_Import(st().names.java));
  if (!java) return false;
  PyRef result = PyRef::steal(PyObject_CallMethodObjArgs(java.get(), st().names.start_default, nullptr));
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
  jmethodID to_string = java::ObjectClass.ready(env) ? java::ObjectClass.method(java::object::kToString) : nullptr;
  if (env->ExceptionCheck()) env->ExceptionClear();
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

// The classes of the core that only java.pelsor uses, with their members;
// the enums name them by their place.
namespace klass {
enum : int {
  kForName,
  kGetName,
  kIsInterface,
  kIsArray,
  kIsPrimitive,
  kGetComponentType,
  kGetSuperclass,
  kGetModifiers,
  kGetMethods,
  kGetFields,
  kGetConstructors,
  kGetClasses,
  kGetSimpleName,
  kGetClassLoader
};
}
java::Class ClassClass{
    "java/lang/Class",
    {{java::kStaticMethod, "forName", "(Ljava/lang/String;ZLjava/lang/ClassLoader;)Ljava/lang/Class;"},
     {java::kMethod, "getName", "()Ljava/lang/String;"},
     {java::kMethod, "isInterface", "()Z"},
     {java::kMethod, "isArray", "()Z"},
     {java::kMethod, "isPrimitive", "()Z"},
     {java::kMethod, "getComponentType", "()Ljava/lang/Class;"},
     {java::kMethod, "getSuperclass", "()Ljava/lang/Class;"},
     {java::kMethod, "getModifiers", "()I"},
     {java::kMethod, "getMethods", "()[Ljava/lang/reflect/Method;"},
     {java::kMethod, "getFields", "()[Ljava/lang/reflect/Field;"},
     {java::kMethod, "getConstructors", "()[Ljava/lang/reflect/Constructor;"},
     {java::kMethod, "getClasses", "()[Ljava/lang/Class;"},
     {java::kMethod, "getSimpleName", "()Ljava/lang/String;"},
     {java::kMethod, "getClassLoader", "()Ljava/lang/ClassLoader;"}}};

namespace method {
enum : int { kGetName, kGetParameterTypes, kGetReturnType, kGetModifiers, kIsVarArgs, kIsBridge, kGetDeclaringClass };
}
java::Class MethodClass{"java/lang/reflect/Method",
                        {{java::kMethod, "getName", "()Ljava/lang/String;"},
                         {java::kMethod, "getParameterTypes", "()[Ljava/lang/Class;"},
                         {java::kMethod, "getReturnType", "()Ljava/lang/Class;"},
                         {java::kMethod, "getModifiers", "()I"},
                         {java::kMethod, "isVarArgs", "()Z"},
                         {java::kMethod, "isBridge", "()Z"},
                         {java::kMethod, "getDeclaringClass", "()Ljava/lang/Class;"}}};

namespace ctor {
enum : int { kGetParameterTypes, kGetModifiers, kIsVarArgs };
}
java::Class ConstructorClass{"java/lang/reflect/Constructor",
                             {{java::kMethod, "getParameterTypes", "()[Ljava/lang/Class;"},
                              {java::kMethod, "getModifiers", "()I"},
                              {java::kMethod, "isVarArgs", "()Z"}}};

namespace field {
enum : int { kGetName, kGetType, kGetModifiers, kGetDeclaringClass };
}
java::Class FieldClass{"java/lang/reflect/Field",
                       {{java::kMethod, "getName", "()Ljava/lang/String;"},
                        {java::kMethod, "getType", "()Ljava/lang/Class;"},
                        {java::kMethod, "getModifiers", "()I"},
                        {java::kMethod, "getDeclaringClass", "()Ljava/lang/Class;"}}};

namespace proxy {
enum : int { kNewProxyInstance, kIsProxyClass, kGetInvocationHandler };
}
java::Class ProxyClass{
    "java/lang/reflect/Proxy",
    {{java::kStaticMethod, "newProxyInstance",
      "(Ljava/lang/ClassLoader;[Ljava/lang/Class;Ljava/lang/reflect/InvocationHandler;)Ljava/lang/Object;"},
     {java::kStaticMethod, "isProxyClass", "(Ljava/lang/Class;)Z"},
     {java::kStaticMethod, "getInvocationHandler", "(Ljava/lang/Object;)Ljava/lang/reflect/InvocationHandler;"}}};

java::Class NumberClass{"java/lang/Number"};
java::Class ModifierClass{"java/lang/reflect/Modifier"};
java::Class StackOverflowErrorClass{"java/lang/StackOverflowError"};
java::Class OutOfMemoryErrorClass{"java/lang/OutOfMemoryError"};

namespace handler {
enum : int { kInit, kTarget };
}
java::Class HandlerClass{"com/kavreen/python/PyInvocationHandler",
                         {{java::kMethod, "<init>", "(Lcom/kavreen/python/PyObject;)V"},
                          {java::kMethod, "target", "()Lcom/kavreen/python/PyObject;"}}};

// The JNI signatures of a box's valueOf and its field `value`.
struct BoxSignatures {
  char value_of[32] = {};
  char value[2] = {};
};
constexpr BoxSignatures box_signatures(char letter, const char* box) {
  BoxSignatures s;
  const char head[] = "(?)Ljava/lang/";
  int n = 0;
  for (int i = 0; head[i]; ++i) s.value_of[n++] = head[i] == '?' ? letter : head[i];
  for (int i = 0; box[i]; ++i) s.value_of[n++] = box[i];
  s.value_of[n] = ';';
  s.value[0] = letter;
  return s;
}

// Each box class, its static valueOf and its field `value`.
#define PELSOR_BOX_CLASS(L, T, M, J, B, N)                          \
  constexpr BoxSignatures k##B##Signatures = box_signatures(L, #B); \
  java::Class B##Class{                                             \
      "java/lang/" #B,                                              \
      {{java::kStaticMethod, "valueOf", k##B##Signatures.value_of}, {java::kField, "value", k##B##Signatures.value}}};
PELSOR_PRIMITIVES(PELSOR_BOX_CLASS)
#undef PELSOR_BOX_CLASS

bool ready(JNIEnv* env, java::Class& cls) { return cls.ready(env) || (raise_java_exception(env), false); }

// Keeps the class loader of our classes, which FindClass finds through the
// loader of the calling Java code (or the system loader on an attached
// thread), for the table's classes of com.kavreen.python. False with the
// Java error raised when they cannot be found.
bool capture_loader(JNIEnv* env) {
  if (core.loader) return true;
  if (!ready(env, java::PyObjectClass) || !ready(env, ClassClass)) return false;
  auto loader = jni::Local<>::adopt(
      env, env->CallObjectMethod(java::PyObjectClass.cls(), ClassClass.method(klass::kGetClassLoader)));
  if (java_failed(env)) return false;
  // The bootstrap loader (null) loaded them: Class.forName takes it as null.
  if (loader && !keep(env, &core.loader, std::move(loader))) return false;
  return java::set_own_loader(env, core.loader) || (raise_java_exception(env), false);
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

namespace {

// Guards the first filling of `core` and the handler class. Interpreters
// with locks of their own may get here at once; the filling releases the
// interpreter lock around class initialisation, so a thread never waits
// for it while holding its interpreter's lock.
std::mutex core_lock;

std::unique_lock<std::mutex> lock_core() {
  std::unique_lock<std::mutex> hold(core_lock, std::try_to_lock);
  if (!hold.owns_lock()) {
    GilRelease unlocked;
    hold.lock();
  }
  return hold;
}

bool fill_core(JNIEnv* env) {
  if (!capture_loader(env)) return false;
  for (java::Class* cls : {&java::ObjectClass, &ClassClass, &java::StringClass, &NumberClass, &java::ThrowableClass,
                           &java::SystemClass, &ProxyClass, &ModifierClass, &StackOverflowErrorClass,
                           &OutOfMemoryErrorClass, &MethodClass, &ConstructorClass, &FieldClass}) {
    if (!ready(env, *cls)) return false;
  }
#define PELSOR_READY_BOX(L, T, M, J, B, N) \
  if (!ready(env, B##Class)) return false;
  PELSOR_PRIMITIVES(PELSOR_READY_BOX)
#undef PELSOR_READY_BOX
  Core& c = core;
  c.Object = java::ObjectClass.cls();
  c.Class = ClassClass.cls();
  c.String = java::StringClass.cls();
  c.Number = NumberClass.cls();
  c.Throwable = java::ThrowableClass.cls();
  c.System = java::SystemClass.cls();
  c.Proxy = ProxyClass.cls();
  c.Modifier = ModifierClass.cls();
  c.StackOverflowError = StackOverflowErrorClass.cls();
  c.OutOfMemoryError = OutOfMemoryErrorClass.cls();
#define PELSOR_CORE_BOX(L, T, M, J, B, N) \
  c.B = B##Class.cls();                   \
  c.B##_valueOf = B##Class.method(0);     \
  c.B##_value = B##Class.field(1);
  PELSOR_PRIMITIVES(PELSOR_CORE_BOX)
#undef PELSOR_CORE_BOX
  const java::Class& k = ClassClass;
  c.Class_forName = k.method(klass::kForName);
  c.Class_getName = k.method(klass::kGetName);
  c.Class_isInterface = k.method(klass::kIsInterface);
  c.Class_isArray = k.method(klass::kIsArray);
  c.Class_isPrimitive = k.method(klass::kIsPrimitive);
  c.Class_getComponentType = k.method(klass::kGetComponentType);
  c.Class_getSuperclass = k.method(klass::kGetSuperclass);
  c.Class_getModifiers = k.method(klass::kGetModifiers);
  c.Class_getMethods = k.method(klass::kGetMethods);
  c.Class_getFields = k.method(klass::kGetFields);
  c.Class_getConstructors = k.method(klass::kGetConstructors);
  c.Class_getClasses = k.method(klass::kGetClasses);
  c.Class_getSimpleName = k.method(klass::kGetSimpleName);
  const java::Class& m = MethodClass;
  c.Method_getName = m.method(method::kGetName);
  c.Method_getParameterTypes = m.method(method::kGetParameterTypes);
  c.Method_getReturnType = m.method(method::kGetReturnType);
  c.Method_getModifiers = m.method(method::kGetModifiers);
  c.Method_isVarArgs = m.method(method::kIsVarArgs);
  c.Method_isBridge = m.method(method::kIsBridge);
  c.Method_getDeclaringClass = m.method(method::kGetDeclaringClass);
  c.Ctor_getParameterTypes = ConstructorClass.method(ctor::kGetParameterTypes);
  c.Ctor_getModifiers = ConstructorClass.method(ctor::kGetModifiers);
  c.Ctor_isVarArgs = ConstructorClass.method(ctor::kIsVarArgs);
  c.Field_getName = FieldClass.method(field::kGetName);
  c.Field_getType = FieldClass.method(field::kGetType);
  c.Field_getModifiers = FieldClass.method(field::kGetModifiers);
  c.Field_getDeclaringClass = FieldClass.method(field::kGetDeclaringClass);
  c.System_identityHashCode = java::SystemClass.method(java::system::kIdentityHashCode);
  c.Object_equals = java::ObjectClass.method(java::object::kEquals);
  c.Object_hashCode = java::ObjectClass.method(java::object::kHashCode);
  c.Object_toString = java::ObjectClass.method(java::object::kToString);
  c.Throwable_getLocalizedMessage = java::ThrowableClass.method(java::throwable::kGetLocalizedMessage);
  c.Proxy_newProxyInstance = ProxyClass.method(proxy::kNewProxyInstance);
  c.Proxy_isProxyClass = ProxyClass.method(proxy::kIsProxyClass);
  c.Proxy_getInvocationHandler = ProxyClass.method(proxy::kGetInvocationHandler);
  if (!ready_conversions(env)) return false;
  c.PyObject = java::PyObjectClass.cls();
  c.PyObject_wrap = java::PyObjectClass.method(java::py_object::kWrap);
  c.PyObject_handle = java::PyObjectClass.field(java::py_object::kHandle);
  // Looked up now: a Java exception may first reach Python where little
  // stack is left to look anything up. Without them exceptions only lose
  // their Java frames and their identity.
  if (!ready_crossings(env)) PyErr_Clear();
  c.ready.store(true, std::memory_order_release);
  return true;
}

}  // namespace

bool ensure_core(JNIEnv* env) {
  if (core.ready.load(std::memory_order_acquire)) return true;
  std::unique_lock<std::mutex> hold = lock_core();
  return core.ready.load(std::memory_order_relaxed) || fill_core(env);
}

bool handler_ready(JNIEnv* env) {
  if (handler_class.load(std::memory_order_acquire)) return true;
  std::unique_lock<std::mutex> hold = lock_core();
  if (handler_class.load(std::memory_order_relaxed)) return true;
  bool found;
  {
    // Class initialisation may run Java code that calls back into Python.
    GilRelease unlocked;
    found = HandlerClass.ready(env);
  }
  if (!found) {
    raise_java_exception(env);
    return false;
  }
  if (!register_handler_natives(env, HandlerClass.cls())) return false;
  core.Handler_init = HandlerClass.method(handler::kInit);
  core.Handler_target = HandlerClass.method(handler::kTarget);
  core.Handler = HandlerClass.cls();
  handler_class.store(core.Handler, std::memory_order_release);
  return true;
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
  // Found at this one use: a process that never ends this way never loads it.
  static java::Class shutdown{"java/lang/Shutdown", {{java::kStaticMethod, "shutdown", "()V"}}};
  if (!ready(env, shutdown)) return nullptr;
  {
    // The hooks run on threads of their own, which may call into Python.
    GilRelease unlocked;
    env->CallStaticVoidMethod(shutdown.cls(), shutdown.method(0));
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
