// Exceptions across the boundary. A Java exception raised in Python gets
// one traceback entry per Java frame it passed through, named as Java
// names them ("java.util.ArrayList.get", file "ArrayList.java"), so that
// tracebacks show both languages in the order the calls were made. A
// Python exception that went into Java became a PyException holding it;
// when that comes back into Python it is the Python exception again.
#include "crossings.h"

#include <string>
#include <unordered_map>

#include "holders.h"
#include "pelsor/java_classes.h"
#include "pelsor/python_compat.h"
#include "state.h"
#include "values.h"
#include "vm.h"

namespace pelsor::ext {
namespace {

// More would bury the Python frames; Java's own traces are seldom deeper
// where they matter.
constexpr jsize kMaxFrames = 32;

// Process-wide, as JNI ids are: looked up once, with the core.
struct CrossingMembers {
  bool ready = false;
  jmethodID Throwable_getStackTrace;
  jmethodID Element_getClassName, Element_getMethodName, Element_getFileName, Element_getLineNumber;
  // The same, read as fields where the VM's class has them: one JNI call
  // less each than a method call.
  jfieldID Element_declaringClass, Element_methodName, Element_fileName, Element_lineNumber;
  jclass PyException;
  jmethodID PyException_getPythonException;
};
CrossingMembers j;

}  // namespace

bool ready_crossings(JNIEnv* env) {
  if (j.ready) return true;
  if (!java::all_ready(env, {&java::ThrowableClass, &java::ElementClass, &java::PyExceptionClass})) {
    raise_java_exception(env);
    return false;
  }
  const java::Class& element = java::ElementClass;
  j.Throwable_getStackTrace = java::ThrowableClass.method(java::throwable::kGetStackTrace);
  j.Element_getClassName = element.method(java::element::kGetClassName);
  j.Element_getMethodName = element.method(java::element::kGetMethodName);
  j.Element_getFileName = element.method(java::element::kGetFileName);
  j.Element_getLineNumber = element.method(java::element::kGetLineNumber);
  j.Element_declaringClass = element.field(java::element::kDeclaringClass);
  j.Element_methodName = element.field(java::element::kMethodName);
  j.Element_fileName = element.field(java::element::kFileName);
  j.Element_lineNumber = element.field(java::element::kLineNumber);
  j.PyException_getPythonException = java::PyExceptionClass.method(java::py_exception::kGetPythonException);
  j.PyException = java::PyExceptionClass.cls();
  j.ready = true;
  return true;
}

namespace {

std::string text(JNIEnv* env, jobject element, jfieldID field, jmethodID getter) {
  jni::Local<jstring> s = jni::Local<jstring>::adopt(
      env, static_cast<jstring>(field ? env->GetObjectField(element, field) : env->CallObjectMethod(element, getter)));
  if (env->ExceptionCheck() || !s) return {};
  const char* chars = env->GetStringUTFChars(s.get(), nullptr);
  if (!chars) return {};
  std::string out(chars);
  env->ReleaseStringUTFChars(s.get(), chars);
  return out;
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The frames of the entries made so far, by function, file and line: a
// frame that never runs can stand in every traceback that passes there, and
// making one costs more than the rest of an entry. Emptied when it grows
// past its bound.
constexpr size_t kMaxCachedFrames = 4096;

PyObject* frame_for(const std::string& function, const std::string& file, int line) {
  State& s = st();
  auto& frames = s.frames;
  std::string key = function + '\n' + file + '\n' + std::to_string(line);
  auto it = frames.find(key);
  if (it != frames.end()) return it->second;
  if (!s.frame_globals) s.frame_globals = Py_BuildValue("{ss}", "__name__", contract::kJavaFrameModule);
  if (!s.frame_globals) return nullptr;
  PyCodeObject* code = PyCode_NewEmpty(file.c_str(), function.c_str(), line);
  PyFrameObject* frame = code ? PyFrame_New(PyThreadState_Get(), code, s.frame_globals, nullptr) : nullptr;
  Py_XDECREF(code);
  if (!frame) return nullptr;
  compat::set_frame_line(frame, line);
  if (frames.size() >= kMaxCachedFrames) {
    for (auto& entry : frames) Py_DECREF(entry.second);
    frames.clear();
  }
  auto* f = reinterpret_cast<PyObject*>(frame);
  frames.emplace(std::move(key), f);
  return f;
}

// One traceback entry in front of the pending exception's traceback.
void add_entry(const std::string& function, const std::string& file, int line) {
  FetchedError pending;
  PyObject* frame = frame_for(function, file, line);
  PyErr_Clear();
  pending.restore();
  if (frame) PyTraceBack_Here(reinterpret_cast<PyFrameObject*>(frame));
}

}  // namespace

namespace {

// Adds the traceback entry of one element of a Java stack trace, unless it
// is one of the callback's frames that `*skipping` passes over; false where
// the trace stops being of interest (or a Java call failed).
bool add_element(JNIEnv* env, jobject element, bool* skipping, jsize* added) {
  std::string cls = text(env, element, j.Element_declaringClass, j.Element_getClassName);
  // -2 is a native method's line, as isNativeMethod() tells it.
  jint line = j.Element_lineNumber ? env->GetIntField(element, j.Element_lineNumber)
                                   : env->CallIntMethod(element, j.Element_getLineNumber);
  bool native = line == -2;
  if (env->ExceptionCheck()) return false;
  bool ours = starts_with(cls, "com.kavreen.python.");
  if (*skipping) {
    // The callback's Python frames, then the handler that ran them.
    if (starts_with(cls, "<python>.") || ours) return true;
    *skipping = false;
  }
  // Below the native method that Python's call entered by lie the Java
  // callers of that Python code.
  if (ours && native && *added) return false;
  std::string method = text(env, element, j.Element_methodName, j.Element_getMethodName);
  std::string file = text(env, element, j.Element_fileName, j.Element_getFileName);
  if (env->ExceptionCheck()) return false;
  add_entry(cls + "." + method, file.empty() ? (native ? "<native>" : "<unknown>") : file, line > 0 ? line : 0);
  ++*added;
  return true;
}

}  // namespace

void add_java_frames(JNIEnv* env, jthrowable t, bool after_python) {
  // Out of stack, the trace is a thousand frames of the same recursion, and
  // reading it needs the stack that is missing.
  if (!PyErr_Occurred() || !j.ready || env->IsInstanceOf(t, core.StackOverflowError)) return;
  jni::LocalFrame frame(env, 16);
  if (!frame.ok()) {
    env->ExceptionClear();
    return;
  }
  auto trace = static_cast<jobjectArray>(env->CallObjectMethod(t, j.Throwable_getStackTrace));
  if (env->ExceptionCheck() || !trace) {
    env->ExceptionClear();
    return;
  }
  jsize n = env->GetArrayLength(trace), added = 0;
  bool skipping = after_python;
  for (jsize i = 0; i < n && added < kMaxFrames; ++i) {
    jni::LocalFrame step(env, 8);
    if (!step.ok() || !add_element(env, env->GetObjectArrayElement(trace, i), &skipping, &added)) break;
  }
  env->ExceptionClear();
}

PyObject* crossed_exception(JNIEnv* env, jthrowable t) {
  if (!j.ready || !env->IsInstanceOf(t, j.PyException)) return nullptr;
  jni::Local<> handle = jni::Local<>::adopt(env, env->CallObjectMethod(t, j.PyException_getPythonException));
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return nullptr;
  }
  if (!handle) return nullptr;
  PyObject* exc = unwrap_pyobject(env, handle.get());
  if (!exc) {
    PyErr_Clear();
    return nullptr;
  }
  // Weak: the Java exception holds the Python one, which must not keep it
  // alive in turn.
  PyRef weak = PyRef::steal(new_weak_ref(env, t));
  if (!weak || PyObject_SetAttrString(exc, contract::kJavaExceptionAttr, weak.get()) < 0) PyErr_Clear();
  return exc;
}

}  // namespace pelsor::ext
