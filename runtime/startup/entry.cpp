// Where the Java VM first meets the library: the load hook, startNative and
// set_path.
#include <dlfcn.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "exceptions/frame.h"
#include "pelsor_java.h"
#include "startup/executable.h"
#include "startup/signals.h"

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

// The JVM sets every locale category from the environment, where a Python
// process sets LC_CTYPE alone and leaves the others "C": numbers, dates and
// collation in Python follow "C" as they would there, and the JVM, which has
// read its locale into its own properties, formats with its own data.
// LC_CTYPE, which both set alike, and LC_MESSAGES, in which the C library
// words the errors that Java's exceptions quote, stay as the JVM set them.
void give_python_its_locale() {
  for (int category : {LC_NUMERIC, LC_TIME, LC_COLLATE, LC_MONETARY, LC_PAPER, LC_NAME, LC_ADDRESS, LC_TELEPHONE,
                       LC_MEASUREMENT, LC_IDENTIFICATION}) {
    std::setlocale(category, "C");
  }
}

int init_module(JNIEnv* env) {
  constexpr const char* kName = "pelsor_java.init_module";
  GilGuard gil;
  ExcInfoGuard saved;
  PyRef module = PyRef::steal(install_module());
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
    PyRef message = code ? PyRef::steal(PyUnicode_Concat(state().s.msg_get_java_vm_failed, code.get())) : PyRef();
    if (message) PyErr_SetObject(PyExc_Exception, message.get());
    ok = false;
  } else {
    ok = PyRef::steal(capi.set_jvm(vm)).get() != nullptr;
  }
  PyRef record;
  if (!ok && PyErr_ExceptionMatches(state().BaseException)) {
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
  give_python_its_locale();
  initialize_python_keeping_jvm_signals();
  // The main thread state is this Java thread's.
  fit_recursion_budget();
  if (!init_module(env)) {
    // A failed start leaves no thread holding the lock.
    PyEval_SaveThread();
    return;
  }
  startNativeJava(env);
}

extern "C" PELSOR_EXPORT int set_path(JNIEnv* env, const char* path) { return set_env(env, "PYTHONPATH", path); }
