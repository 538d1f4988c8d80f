#include "exceptions/frame.h"

#include <cstdio>
#include <map>
#include <utility>

#include "pelsor/java_classes.h"
#include "pelsor/python_compat.h"

namespace pelsor {

namespace {

// The file name of every traceback entry the library adds.
constexpr const char* kModuleFile = "pelsor_java";

// A code object per traceback name and line, made on first use in each
// interpreter.
InterpreterLocal<std::map<std::pair<const void*, int>, PyRef>> codes;

PyCodeObject* code_for(const char* funcname, int line) {
  auto key = std::make_pair(static_cast<const void*>(funcname), line);
  auto it = codes->find(key);
  if (it != codes->end()) return reinterpret_cast<PyCodeObject*>(it->second.get());
  PyCodeObject* code = PyCode_NewEmpty(kModuleFile, funcname, line);
  if (code) codes->emplace(key, PyRef::steal(reinterpret_cast<PyObject*>(code)));
  return code;
}

// Prints the pending exception through sys.excepthook as PyErr_PrintEx(1)
// does, without PyErr_PrintEx's exit of the process on SystemExit: the
// bridge must never end the process that embeds it.
void print_exception() {
  if (!PyErr_ExceptionMatches(PyExc_SystemExit)) {
    PyErr_PrintEx(1);
    return;
  }
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  PyRef t = PyRef::steal(type), v = PyRef::steal(value);
  PyRef b = tb ? PyRef::steal(tb) : PyRef::borrow(Py_None);
  PySys_SetObject("last_type", t.get());
  PySys_SetObject("last_value", v.get());
  PySys_SetObject("last_traceback", b.get());
  PyObject* hook = PySys_GetObject("excepthook");
  if (hook) {
    PyRef r = PyRef::steal(PyObject_CallFunctionObjArgs(hook, t.get(), v.get(), b.get(), nullptr));
    if (!r) PyErr_Clear();
  }
}

}  // namespace

void add_traceback(const char* funcname, int line) {
  if (!state().dict) return;
  PyRef frame;
  // Without a Python frame running, the new frame refers to nothing but
  // objects that live on without it (the module's dictionary, the builtins
  // and a code object of the cache below), so it can be part of no cycle
  // that the module would not keep alive anyway; the cyclic collector,
  // which would otherwise walk it for as long as an exception holds it,
  // need not track it.
  bool outermost = PyEval_GetFrame() == nullptr;
  {
    // Making the frame must not disturb the exception it is added to.
    FetchedError error;
    PyCodeObject* code = code_for(funcname, line);
    if (code)
      frame = PyRef::steal(reinterpret_cast<PyObject*>(PyFrame_New(PyThreadState_Get(), code, state().dict, nullptr)));
    PyErr_Clear();
    error.restore();
  }
  if (!frame) return;
  auto* f = reinterpret_cast<PyFrameObject*>(frame.get());
  if (outermost) PyObject_GC_UnTrack(f);
  compat::set_frame_line(f, line);
  PyTraceBack_Here(f);
}

void throw_simple_exception(JNIEnv* env, const char* message) {
  if (!java::PyExceptionClass.ready(env)) {
    std::printf("%s [FindClass failed in throw_simple_exception]\n", message);
    std::fflush(stdout);
    return;
  }
  jint rc = env->ThrowNew(java::PyExceptionClass.cls(), message);
  if (rc != 0) {
    std::printf("%s [ThrowNew failed in throw_simple_exception: %d]\n", message, static_cast<int>(rc));
    std::fflush(stdout);
  }
}

void last_resort_report(JNIEnv* env, const char* funcname) {
  if (PyErr_Occurred()) {
    FetchedError error;
    error.restore_copy();
    print_exception();
    PyRef context = PyRef::steal(PyUnicode_FromString(funcname));
    if (!context) PyErr_Clear();
    error.restore();
    PyErr_WriteUnraisable(context ? context.get() : Py_None);
  }
  // The zero result must never pass for a value: leave a fixed-text
  // exception pending unless Java already has one.
  if (env && !env->ExceptionCheck()) {
    throw_simple_exception(env,
                           "A Python error could not be converted to a Java exception; "
                           "it was printed on standard error");
  }
}

PyRef make_saved_exception(PyObject* java_cls_name) {
  PyObject* type = reinterpret_cast<PyObject*>(state().SavedException);
  if (!java_cls_name) return PyRef::steal(PyObject_Call(type, state().empty_tuple, nullptr));
  return PyRef::steal(PyObject_CallFunctionObjArgs(type, java_cls_name, nullptr));
}

PyRef record_pending_as(PyObject* java_cls_name, const Where& where) {
  add_traceback(where.name, where.line);
  ExcInfoGuard outer;
  HandledException handled;
  if (!handled.take()) return PyRef();
  return make_saved_exception(java_cls_name);
}

namespace detail {

namespace {
void throw_record(JNIEnv* env, const Where& where, PyRef record) {
  auto* rec = reinterpret_cast<SavedExceptionObject*>(record.get());
  PyRef result = PyRef::steal(rec->vtab->throw_(rec, env));
  if (!result) last_resort_report(env, where.name);
}
}  // namespace

void frame_failed(JNIEnv* env, const Where& where, ExcInfoGuard& saved) {
  if (!PyErr_ExceptionMatches(state().BaseException)) {
    saved.restore();
    last_resort_report(env, where.name);
    return;
  }
  add_traceback(where.name, where.line);
  PyRef record;
  {
    HandledException handled;
    if (handled.take()) record = make_saved_exception(nullptr);
  }
  saved.restore();
  if (!record) {
    last_resort_report(env, where.name);
    return;
  }
  throw_record(env, where, std::move(record));
}

void frame_rethrow(JNIEnv* env, const Where& where, PyRef record, ExcInfoGuard& saved) {
  saved.restore();
  throw_record(env, where, std::move(record));
}

}  // namespace detail

}  // namespace pelsor
