// The Java VM of java.pelsor: the env of each thread, Java exceptions
// raised in Python, and the classes and members every part uses.
//
// Every function of the extension runs with the interpreter lock held. A
// function that can fail returns NULL, false or -1 with a Python exception
// set; a Java exception is never left pending in the VM when control goes
// back to Python.
#pragma once

#include <atomic>

#include "pelsor/contract.h"
#include "pelsor/java_classes.h"
#include "pelsor/jni_refs.h"
#include "pelsor/primitives.h"
#include "pelsor/pyref.h"

namespace pelsor::ext {

// The VM given by set_jvm or made by start_jvm; NULL before either.
extern JavaVM* vm;

// The JNIEnv of this thread, attaching the thread to the VM on first use
// (it is detached again when the thread ends); RuntimeError when no VM
// runs. It never starts one: only an entry from Python does.
JNIEnv* thread_env();

// What every entry from Python into Java opens first: the VM, started with
// default options through the java package when none runs yet, the env of
// this thread and a local frame that frees each local reference the entry makes
// when it returns, since on a thread that Python started no Java frame ever
// pops. env() is NULL, with an error set, when either fails.
class JavaEntry {
 public:
  // kNoLocals: the entry makes no local reference at all (a primitive
  // element of an array), and a frame would cost as much as its work.
  enum Frame { kFrame, kNoLocals };
  explicit JavaEntry(Frame frame = kFrame) noexcept;
  JavaEntry(const JavaEntry&) = delete;
  JavaEntry& operator=(const JavaEntry&) = delete;
  JNIEnv* env() const noexcept { return env_; }
  // Opens the frame of an entry made with kNoLocals once it turns out to
  // need one; false with the VM's OutOfMemoryError raised when it cannot.
  bool open_frame() noexcept;

 private:
  JNIEnv* env_;
  jni::LocalFrame frame_;
};

// When a Java exception is pending: clears it, raises it as its Python
// proxy and returns true. Call after every JNI call that can throw.
bool java_failed(JNIEnv* env);

// Raises the pending Java exception (one must be pending).
void raise_java_exception(JNIEnv* env);

// Java classes and members that every part uses, looked up once.
// Filled once for the process (the ids are the same in every interpreter):
// `ready` is set last, after everything else.
struct Core {
  std::atomic<bool> ready{false};
  jobject loader = nullptr;  // the class loader of com.kavreen.python
  jclass Object, Class, String, Number, Throwable, PyObject, System, Proxy, Handler, Modifier, StackOverflowError,
      OutOfMemoryError;
  // Each box class, its static valueOf and its field `value`: core.Integer,
  // core.Integer_valueOf, core.Integer_value.
#define PELSOR_BOX_MEMBERS(L, T, M, J, B, N) \
  jclass B;                                  \
  jmethodID B##_valueOf;                     \
  jfieldID B##_value;
  PELSOR_PRIMITIVES(PELSOR_BOX_MEMBERS)
#undef PELSOR_BOX_MEMBERS
  jmethodID Class_forName, Class_getName, Class_isInterface, Class_isArray, Class_isPrimitive, Class_getComponentType,
      Class_getSuperclass, Class_getModifiers, Class_getMethods, Class_getFields, Class_getConstructors,
      Class_getClasses, Class_getSimpleName;
  jmethodID Method_getName, Method_getParameterTypes, Method_getReturnType, Method_getModifiers, Method_isVarArgs,
      Method_isBridge, Method_getDeclaringClass;
  jmethodID Ctor_getParameterTypes, Ctor_getModifiers, Ctor_isVarArgs;
  jmethodID Field_getName, Field_getType, Field_getModifiers, Field_getDeclaringClass;
  jmethodID System_identityHashCode;
  jmethodID Object_equals, Object_hashCode, Object_toString;
  jmethodID Throwable_getLocalizedMessage;
  jmethodID PyObject_wrap;  // static PyObject wrap(long): every PyObject is made there
  jfieldID PyObject_handle;
  jmethodID Proxy_newProxyInstance, Proxy_isProxyClass, Proxy_getInvocationHandler;
  jmethodID Handler_init, Handler_target;
};
extern Core core;

// The box class of a primitive type, by its C type: BoxOf<jint>::cls() is
// java.lang.Integer.
template <class T>
struct BoxOf;
#define PELSOR_BOX_OF(L, T, M, J, B, N)                      \
  template <>                                                \
  struct BoxOf<T> {                                          \
    static jclass cls() { return core.B; }                   \
    static jmethodID value_of() { return core.B##_valueOf; } \
    static jfieldID value() { return core.B##_value; }       \
  };
PELSOR_PRIMITIVES(PELSOR_BOX_OF)
#undef PELSOR_BOX_OF

// Fills `core` on first use; false with a Python error when a class or
// member is missing.
bool ensure_core(JNIEnv* env);
inline bool core_ready(JNIEnv* env) { return core.ready || ensure_core(env); }
// Loads PyInvocationHandler and registers its native method at the first
// Python implementation of a Java interface rather than with the core: a
// process that never makes one neither loads nor verifies the class. Until
// then core.Handler is null, and no Java object has such a handler. Call
// with the interpreter lock held.
bool handler_ready(JNIEnv* env);

// The env of an entry from Python: what thread_env() gives, once a VM runs.
JNIEnv* entry_env_slow() noexcept;
inline JNIEnv* entry_env() noexcept {
  JNIEnv* env = nullptr;
  if (vm && core.ready && vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) == JNI_OK) return env;
  return entry_env_slow();
}

inline JavaEntry::JavaEntry(Frame frame) noexcept : env_(entry_env()) {
  if (env_ && frame == kFrame && !frame_.open(env_)) {
    raise_java_exception(env_);
    env_ = nullptr;
  }
}

inline bool JavaEntry::open_frame() noexcept {
  if (frame_.ok() || frame_.open(env_)) return true;
  raise_java_exception(env_);
  return false;
}

// Whether `frame` opened; raises the VM's OutOfMemoryError when it did not.
inline bool opened(JNIEnv* env, const jni::LocalFrame& frame) {
  if (frame.ok()) return true;
  raise_java_exception(env);
  return false;
}

// Finds a class by binary name ("java.util.Map$Entry", "[I") through the
// class loader of com.kavreen.python. Returns a local reference, or NULL
// with the Java exception raised in Python.
jclass find_class(JNIEnv* env, const char* binary_name);

}  // namespace pelsor::ext
