// Where the Java VM first meets the library: the load hook, startNative and
// set_path.
#include <dlfcn.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "exceptions/frame.h"
#include "pelsor_java.h"
#include "startup/executable.h"

extern "C" PyObject* PyInit_pelsor_java();

namespace pelsor {
namespace {

int set_env(JNIEnv* env, const char* name, const char* value) {
  size_t size = std::strlen(name) + std::strlen(value) + 2;
  // The buffer becomes part of the environment and is never freed.
  char* buffer = static_cast<char*>(std::malloc(size));
  if (!buffer) {
    throw_simple_exception(env, "malloc failed in set_env");
    return 0;
  }
  int count = std::snprintf(buffer, size, "%s=%s", name, value);
  if (count < 0 || static_cast<size_t>(count) != size - 1) {
    throw_simple_exception(env, "snprintf failed in set_env");
    return 0;
  }
  if (putenv(buffer) != 0) {
    throw_simple_exception(env, "putenv failed in set_env");
    return 0;
  }
  return 1;
}

// The JVM loads this library with RTLD_LOCAL, which keeps libpython's
// symbols from the stdlib's extension modules (ctypes, json's speedups...).
// Promote libpython to the global namespace before the interpreter starts.
void make_libpython_global() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&Py_Initialize), &info) && info.dli_fname) {
    dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL);
  }
}

// Py_Initialize sets SIGPIPE and SIGXFSZ to SIG_IGN. The JVM's own handlers
// for them already ignore the signals, and it checks that they stay
// installed, so put them back once the interpreter runs.
class JvmSignalKeeper {
 public:
  JvmSignalKeeper() {
    for (int i = 0; i < kCount; ++i) sigaction(kSignals[i], nullptr, &saved_[i]);
  }
  ~JvmSignalKeeper() {
    for (int i = 0; i < kCount; ++i) sigaction(kSignals[i], &saved_[i], nullptr);
  }
  JvmSignalKeeper(const JvmSignalKeeper&) = delete;
  JvmSignalKeeper& operator=(const JvmSignalKeeper&) = delete;

 private:
  static constexpr int kCount = 2;
  static constexpr int kSignals[kCount] = {SIGPIPE, SIGXFSZ};
  struct sigaction saved_[kCount];
};

int init_module(JNIEnv* env) {
  constexpr const char* kName = "pelsor_java.init_module";
  GilGuard gil;
  ExcInfoGuard saved;
  PyRef module = PyRef::steal(PyInit_pelsor_java());
  if (!PyErr_Occurred()) return 1;

  add_traceback(kName, __LINE__);
  HandledException handled;
  PyRef text;
  PyRef bytes;
  if (handled.take()) text = PyRef::steal(format_exception());
  if (text) bytes = PyRef::steal(PyUnicode_AsUTF8String(text.get()));
  if (!bytes) {
    saved.restore();
    last_resort_report(env, kName);
    return 0;
  }
  throw_simple_exception(env, PyBytes_AS_STRING(bytes.get()));
  return 0;
}

// The JVM owns SIGINT, so Python leaves its own handler for it unset, and
// drops with a warning an interrupt that Python code raises
// (_thread.interrupt_main). Python's default handler, which raises
// KeyboardInterrupt, takes that place, while the signal itself stays the
// JVM's. It is a refinement only: if it fails, start-up goes on as before.
// The C module serves: the signal module's wrappers only map integers to
// its enums, which a None and a function are not, and importing it would
// pull enum and functools into every start-up.
void route_python_interrupts() {
  struct sigaction jvm;
  sigaction(SIGINT, nullptr, &jvm);
  PyRef signal = PyRef::steal(PyImport_ImportModule("_signal"));
  PyRef current = signal ? PyRef::steal(PyObject_CallMethod(signal.get(), "getsignal", "i", SIGINT)) : PyRef();
  PyRef handler =
      current.get() == Py_None ? PyRef::steal(PyObject_GetAttrString(signal.get(), "default_int_handler")) : PyRef();
  if (handler) PyRef::steal(PyObject_CallMethod(signal.get(), "signal", "iO", SIGINT, handler.get()));
  PyErr_Clear();
  sigaction(SIGINT, &jvm, nullptr);
}

// Hands the Java VM to java.pelsor, then releases the interpreter lock that
// the thread has held since Py_Initialize.
void startNativeJava(JNIEnv* env) {
  constexpr const char* kName = "pelsor_java.startNativeJava";
  ExcInfoGuard saved;
  JavaVM* vm = nullptr;
  jint rc = env->GetJavaVM(&vm);
  bool ok;
  if (rc != 0) {
    PyRef code = PyRef::steal(PyUnicode_FromFormat("%d", static_cast<int>(rc)));
    PyRef message = code ? PyRef::steal(PyUnicode_Concat(state.s.msg_get_java_vm_failed, code.get())) : PyRef();
    if (message) PyErr_SetObject(PyExc_Exception, message.get());
    ok = false;
  } else {
    ok = PyRef::steal(state.set_jvm(vm)).get() != nullptr;
  }
  PyRef record;
  if (!ok && PyErr_ExceptionMatches(state.BaseException)) {
    add_traceback(kName, __LINE__);
    HandledException handled;
    if (handled.take()) record = make_saved_exception();
  }
  saved.restore();
  if (record) {
    auto* rec = reinterpret_cast<SavedExceptionObject*>(record.get());
    if (!PyRef::steal(rec->vtab->throw_(rec, env))) last_resort_report(env, kName);
  } else if (!ok) {
    last_resort_report(env, kName);
  }
  record.reset();
  PyEval_SaveThread();
}

}  // namespace
}  // namespace pelsor

using namespace pelsor;

extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM*, void*) { return JNI_VERSION_1_6; }

extern "C" JNIEXPORT void JNICALL Java_com_kavreen_python_Python_startNative(JNIEnv* env, jclass, jobject,
                                                                             jstring pythonPath) {
  // An interpreter that already runs means a Python-started process, or a
  // second start in this one: only the module is (re)initialised.
  bool python_started = std::getenv("PELSOR_PROCESS_TYPE") != nullptr;
  if (python_started || Py_IsInitialized()) {
    if (!Py_IsInitialized()) {
      // Taking the lock of an interpreter that does not exist would crash.
      throw_simple_exception(env, "PELSOR_PROCESS_TYPE is set, but no Python interpreter runs in this process");
      return;
    }
    init_module(env);
    return;
  }
  if (pythonPath) {
    const char* chars = env->GetStringUTFChars(pythonPath, nullptr);
    if (!chars) {
      throw_simple_exception(env, "GetStringUTFChars failed in startNativeJava");
      return;
    }
    int ok = set_env(env, "PYTHONPATH", chars) && set_env(env, "PELSOR_PROCESS_TYPE", "java");
    env->ReleaseStringUTFChars(pythonPath, chars);
    if (!ok) return;
  }
  make_libpython_global();
  set_program_name();
  {
    JvmSignalKeeper keeper;
    Py_Initialize();
    // The main thread state is this Java thread's.
    fit_recursion_budget();
    route_python_interrupts();
  }
  if (!init_module(env)) {
    // A failed start leaves no thread holding the lock.
    PyEval_SaveThread();
    return;
  }
  startNativeJava(env);
}

extern "C" PELSOR_EXPORT int set_path(JNIEnv* env, const char* path) { return set_env(env, "PYTHONPATH", path); }
