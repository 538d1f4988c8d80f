// The floor of the benchmarks: for each measured path, the least that any
// bridge must do, written straight against JNI and the CPython C API with
// everything that can be cached cached once. Built only by the bench target
// and never installed, so the figures of the library always sit next to
// what the machine itself costs for the same crossing.
//
// Java side: the static natives of com.kavreen.bench.Floor.
// Python side: the module `pelsor_floor`, put into sys.modules by init, whose
// functions call Java the way a minimal bridge would.
#include <dlfcn.h>

#include <cstdint>

#include "pelsor/pyref.h"
#include "pelsor/python_compat.h"

namespace {

using pelsor::PyRef;

// PyGILState_Ensure and PyGILState_Release and nothing else: on a thread
// that Python did not start, a thread state made and destroyed per call.
class GilGuard {
 public:
  // Ensure works whether or not this thread already holds the lock, and the state it returns says
  // which case it was. Release needs that same state back, so each guard keeps its own.
  GilGuard() noexcept : state_(PyGILState_Ensure()) {}
  ~GilGuard() { PyGILState_Release(state_); }
  // A copied guard would release the same state twice.
  GilGuard(const GilGuard&) = delete;
  GilGuard& operator=(const GilGuard&) = delete;

 private:
  PyGILState_STATE state_;
};

// Both the size of the int[] that cache_java fills and the point where ArrayIter stops, so the two
// always agree.
constexpr int kArrayLength = 1000;

// Set once by init. The functions called from Python receive no JNIEnv, so they reach Java through
// this pointer and current_env.
JavaVM* vm;

// Python objects of the bench module, looked up once.
PyObject* module;
// These are strong references that are kept and never dropped here. f takes two positional ints, g
// takes its second int as the keyword b, s takes one str and bad takes nothing.
PyObject* fn_f;
PyObject* fn_g;
PyObject* fn_s;
PyObject* fn_bad;
PyObject* name_x;
PyObject* kwnames_b;
// Null until set_callback runs, which must therefore come before the first loop call. The variable
// owns one reference to the callable.
PyObject* callback;  // the Python callable of the P5 floor

// Java classes and members, looked up once.
jclass cls_math;
jmethodID mid_max;
// A global reference to one ArrayList shared by list_add and list_clear. It grows with each
// list_add until list_clear empties it.
jobject list;
jmethodID mid_add;
jmethodID mid_clear;
jclass cls_integer;
jmethodID mid_parse_int;
// Looked up on Throwable, so the one ID serves whatever exception class arrives.
jmethodID mid_get_message;
jclass cls_loops;
jmethodID mid_loop;
jobject native_op;
jclass cls_floor_exception;
jmethodID mid_floor_exception_init;
jmethodID mid_get_stack_trace;
jmethodID mid_set_stack_trace;
jclass cls_ste;
jmethodID mid_ste_init;
// A global reference, because the local one made in cache_java dies when init returns to Java.
jobject int_array;

// A JNIEnv belongs to one thread, so it is asked for on each call and not cached. GetEnv attaches
// nothing: on a thread unknown to the VM the result is null, so callers must run on an attached
// thread.
JNIEnv* current_env() {
  JNIEnv* env = nullptr;
  vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6);
  return env;
}

// Reports a Python error to Java; the floor's paths never fail unless the
// bench itself is broken, so the text only has to explain what broke.
void throw_python_error(JNIEnv* env) {
  // Fetch clears the error indicator and hands over three references, which are dropped below.
  // Normalizing makes value a real exception instance, so its repr reads like ValueError('x').
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  PyRef text = PyRef::steal(value ? PyObject_Repr(value) : nullptr);
  // The characters live inside the str that text owns, so text has to outlast the ThrowNew call.
  const char* chars = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(tb);
  // Making the repr or its UTF-8 form can itself fail and set a new error. Clearing it keeps a
  // stale error from surfacing in the next Python call on this thread.
  PyErr_Clear();
  env->ThrowNew(env->FindClass("java/lang/IllegalStateException"), chars ? chars : "Python error in the floor");
}

// A pending Java exception becomes the Python exception that stands for it,
// as a minimal bridge would do: its message in a ValueError.
PyObject* raise_java_exception(JNIEnv* env) {
  // The local reference survives ExceptionClear. The clear has to come before getMessage, since
  // JNI does not allow method calls while an exception is pending.
  jthrowable t = env->ExceptionOccurred();
  env->ExceptionClear();
  auto message = static_cast<jstring>(env->CallObjectMethod(t, mid_get_message));
  env->DeleteLocalRef(t);
  // getMessage may throw or return null, as it does for an exception made without a message; both
  // end in the fixed text.
  if (env->ExceptionCheck() || !message) {
    env->ExceptionClear();
    PyErr_SetString(PyExc_ValueError, "Java exception");
    return nullptr;
  }
  const char* chars = env->GetStringUTFChars(message, nullptr);
  // The text is decoded into a new Python str here, so the JNI buffer can be released right after.
  // The null result lets callers return this function's value directly.
  PyErr_SetString(PyExc_ValueError, chars);
  env->ReleaseStringUTFChars(message, chars);
  env->DeleteLocalRef(message);
  return nullptr;
}

// Returns 1 with *out set, or 0 with a Python error set and *out untouched.
int as_jint(PyObject* o, jint* out) {
  long v = PyLong_AsLong(o);
  // PyLong_AsLong returns -1 both for the number -1 and for a failure; only the error indicator
  // tells them apart.
  if (v == -1 && PyErr_Occurred()) return 0;
  // Where long has 64 bits, 2147483648 passes the conversion above but would turn negative in a
  // jint, so it is refused with OverflowError.
  if (v < INT32_MIN || v > INT32_MAX) {
    PyErr_SetString(PyExc_OverflowError, "out of int range");
    return 0;
  }
  *out = static_cast<jint>(v);
  return 1;
}

// A str becomes a Java String in one JNI call; the bench passes ASCII only,
// for which UTF-8 and JNI's modified UTF-8 agree.
jstring to_jstring(JNIEnv* env, PyObject* o) {
  if (!PyUnicode_Check(o)) {
    PyErr_SetString(PyExc_TypeError, "str expected");
    return nullptr;
  }
  // The UTF-8 form is cached in the str object and owned by it, so there is nothing to free, and
  // it stays valid as long as the caller holds o.
  const char* chars = PyUnicode_AsUTF8(o);
  return chars ? env->NewStringUTF(chars) : nullptr;
}

PyObject* py_max(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  jint a, b;
  if (nargs != 2 || !as_jint(args[0], &a) || !as_jint(args[1], &b)) {
    // A failed as_jint has already set its own error, which is kept. Only a wrong number of
    // arguments arrives here without one.
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "max(a, b)");
    return nullptr;
  }
  JNIEnv* env = current_env();
  // Declared outside because Py_BEGIN_ALLOW_THREADS opens a block that Py_END_ALLOW_THREADS
  // closes. Between the two the lock is not held, so nothing there may touch a Python object; a
  // and b were converted beforehand.
  jint r;
  Py_BEGIN_ALLOW_THREADS r = env->CallStaticIntMethod(cls_math, mid_max, a, b);
  // The check waits until the lock is held again, because raise_java_exception sets a Python
  // error.
  Py_END_ALLOW_THREADS if (env->ExceptionCheck()) return raise_java_exception(env);
  return PyLong_FromLong(r);
}

PyObject* py_list_add(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (nargs != 1) {
    PyErr_SetString(PyExc_TypeError, "list_add(s)");
    return nullptr;
  }
  JNIEnv* env = current_env();
  jstring s = to_jstring(env, args[0]);
  if (!s) return nullptr;
  jboolean r;
  Py_BEGIN_ALLOW_THREADS r = env->CallBooleanMethod(list, mid_add, s);
  // Local references are freed only when the enclosing native method returns to Java. Python code
  // that calls list_add 1,000 times within one runPython would otherwise hold 1,000 of them. The
  // delete is allowed even with an exception pending.
  Py_END_ALLOW_THREADS env->DeleteLocalRef(s);
  if (env->ExceptionCheck()) return raise_java_exception(env);
  return PyBool_FromLong(r);
}

// Unlike list_add, this keeps the Python lock during the Java call.
PyObject* py_list_clear(PyObject*, PyObject*) {
  JNIEnv* env = current_env();
  env->CallVoidMethod(list, mid_clear);
  if (env->ExceptionCheck()) return raise_java_exception(env);
  Py_RETURN_NONE;
}

PyObject* py_parse_int(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (nargs != 1) {
    PyErr_SetString(PyExc_TypeError, "parse_int(s)");
    return nullptr;
  }
  JNIEnv* env = current_env();
  jstring s = to_jstring(env, args[0]);
  if (!s) return nullptr;
  jint r;
  Py_BEGIN_ALLOW_THREADS r = env->CallStaticIntMethod(cls_integer, mid_parse_int, s);
  Py_END_ALLOW_THREADS env->DeleteLocalRef(s);
  // For text such as "x" parseInt throws NumberFormatException, which reaches Python as a
  // ValueError carrying Java's message.
  if (env->ExceptionCheck()) return raise_java_exception(env);
  return PyLong_FromLong(r);
}

// P5's floor: Java's loop calls a native IntBinaryOperator, which takes the
// lock and calls the Python callable given by set_callback.
PyObject* py_loop(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  jint n;
  if (nargs != 1 || !as_jint(args[0], &n)) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "loop(n)");
    return nullptr;
  }
  JNIEnv* env = current_env();
  jint r;
  // Releasing the lock here matters for the figure: each applyAsInt then has to take it back
  // through its GilGuard. If it were still held, Ensure would only raise a counter.
  Py_BEGIN_ALLOW_THREADS r = env->CallStaticIntMethod(cls_loops, mid_loop, native_op, n);
  // An error in the Python callable becomes an IllegalStateException in applyAsInt. Unless the
  // Java loop catches it, it arrives here and turns into a ValueError.
  Py_END_ALLOW_THREADS if (env->ExceptionCheck()) return raise_java_exception(env);
  return PyLong_FromLong(r);
}

PyObject* py_set_callback(PyObject*, PyObject* arg) {
  // The argument is only borrowed for the call, so a reference is taken to keep it. Py_XSETREF
  // stores the new callable before dropping the old one, so code run by the old one's destruction
  // never finds a dead pointer in callback.
  Py_INCREF(arg);
  Py_XSETREF(callback, arg);
  Py_RETURN_NONE;
}

// Iterates the bench's int[] one element per step, as an element-wise view
// of a Java array must.
struct ArrayIter {
  // The header must come first, since Python sees this struct as a PyObject and the casts depend
  // on it. The index is that of the next element to hand out.
  PyObject_HEAD
  jint index;
};

PyObject* array_iter_next(PyObject* self) {
  auto* it = reinterpret_cast<ArrayIter*>(self);
  // Null without a Python error set is how tp_iternext signals the end; the interpreter makes
  // StopIteration of it. The last element handed out is at index 999.
  if (it->index >= kArrayLength) return nullptr;
  JNIEnv* env = current_env();
  jint v;
  // Copies a single element to the stack, so there is no array buffer to release. The index moves
  // on in the same step.
  env->GetIntArrayRegion(static_cast<jintArray>(int_array), it->index++, 1, &v);
  return PyLong_FromLong(v);
}

PyTypeObject ArrayIterType = {PyVarObject_HEAD_INIT(nullptr, 0)};

// Each call gives a fresh iterator starting at 0. A failed allocation returns null with
// MemoryError already set.
PyObject* py_int_array(PyObject*, PyObject*) {
  ArrayIter* it = PyObject_New(ArrayIter, &ArrayIterType);
  if (it) it->index = 0;
  return reinterpret_cast<PyObject*>(it);
}

// The METH_FASTCALL functions take an argument array and a count, which is not the PyCFunction
// signature, hence the casts. The flag tells the interpreter the real signature, so flag and
// function must change together.
PyMethodDef floor_methods[] = {{"max", reinterpret_cast<PyCFunction>(py_max), METH_FASTCALL, nullptr},
                               {"list_add", reinterpret_cast<PyCFunction>(py_list_add), METH_FASTCALL, nullptr},
                               {"list_clear", py_list_clear, METH_NOARGS, nullptr},
                               {"parse_int", reinterpret_cast<PyCFunction>(py_parse_int), METH_FASTCALL, nullptr},
                               {"loop", reinterpret_cast<PyCFunction>(py_loop), METH_FASTCALL, nullptr},
                               {"set_callback", py_set_callback, METH_O, nullptr},
                               {"int_array", py_int_array, METH_NOARGS, nullptr},
                               {nullptr, nullptr, 0, nullptr}};

// The size of -1 says that the module keeps its state in C globals and so cannot be set up
// separately per sub-interpreter.
PyModuleDef floor_module = {PyModuleDef_HEAD_INIT, "pelsor_floor", nullptr, -1, floor_methods};

int install_python_module() {
  ArrayIterType.tp_name = "pelsor_floor.ArrayIter";
  ArrayIterType.tp_basicsize = sizeof(ArrayIter);
  ArrayIterType.tp_flags = Py_TPFLAGS_DEFAULT;
  ArrayIterType.tp_iter = PyObject_SelfIter;
  ArrayIterType.tp_iternext = array_iter_next;
  // PyType_Ready fills in what the type inherits, so the slots above have to be set before it, and
  // no ArrayIter may be made until it has succeeded.
  if (PyType_Ready(&ArrayIterType) < 0) return 0;
  PyRef m = PyRef::steal(PyModule_Create(&floor_module));
  PyObject* modules = PyImport_GetModuleDict();
  // The dict takes its own reference, which keeps the module alive after m drops its one. From
  // then on a plain import finds the module by name in sys.modules.
  return m && PyDict_SetItemString(modules, "pelsor_floor", m.get()) == 0;
}

// The global reference outlives the native call and keeps the class from being unloaded, which
// would invalidate the method IDs taken from it. When the class is not found the result is null
// and a Java exception is pending.
jclass global_class(JNIEnv* env, const char* name) {
  jclass local = env->FindClass(name);
  if (!local) return nullptr;
  auto global = static_cast<jclass>(env->NewGlobalRef(local));
  env->DeleteLocalRef(local);
  return global;
}

// Returns 1 when everything is cached. A failed lookup or allocation returns 0 and leaves its Java
// exception pending, which init passes on as it is.
int cache_java(JNIEnv* env) {
  cls_math = global_class(env, "java/lang/Math");
  // The signature picks the int version among the overloads of Math.max.
  if (!cls_math || !(mid_max = env->GetStaticMethodID(cls_math, "max", "(II)I"))) return 0;
  jclass array_list = env->FindClass("java/util/ArrayList");
  if (!array_list) return 0;
  jmethodID init = env->GetMethodID(array_list, "<init>", "()V");
  mid_add = env->GetMethodID(array_list, "add", "(Ljava/lang/Object;)Z");
  mid_clear = env->GetMethodID(array_list, "clear", "()V");
  if (!init || !mid_add || !mid_clear) return 0;
  jobject local = env->NewObject(array_list, init);
  if (!local) return 0;
  list = env->NewGlobalRef(local);
  env->DeleteLocalRef(local);
  cls_integer = global_class(env, "java/lang/Integer");
  if (!cls_integer || !(mid_parse_int = env->GetStaticMethodID(cls_integer, "parseInt", "(Ljava/lang/String;)I")))
    return 0;
  jclass throwable = env->FindClass("java/lang/Throwable");
  if (!throwable) return 0;
  mid_get_message = env->GetMethodID(throwable, "getMessage", "()Ljava/lang/String;");
  mid_get_stack_trace = env->GetMethodID(throwable, "getStackTrace", "()[Ljava/lang/StackTraceElement;");
  mid_set_stack_trace = env->GetMethodID(throwable, "setStackTrace", "([Ljava/lang/StackTraceElement;)V");
  if (!mid_get_message || !mid_get_stack_trace || !mid_set_stack_trace) return 0;
  // The constructor takes the declaring class, the method, the file name and the line;
  // merged_exception passes them in that order.
  cls_ste = global_class(env, "java/lang/StackTraceElement");
  if (!cls_ste || !(mid_ste_init = env->GetMethodID(cls_ste, "<init>",
                                                    "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;I)V")))
    return 0;
  cls_floor_exception = global_class(env, "com/kavreen/bench/FloorException");
  if (!cls_floor_exception ||
      !(mid_floor_exception_init = env->GetMethodID(cls_floor_exception, "<init>", "(Ljava/lang/String;)V")))
    return 0;
  cls_loops = global_class(env, "com/kavreen/bench/Loops");
  if (!cls_loops ||
      !(mid_loop = env->GetStaticMethodID(cls_loops, "loop", "(Ljava/util/function/IntBinaryOperator;I)I")))
    return 0;
  jclass op_class = env->FindClass("com/kavreen/bench/Floor$NativeOp");
  if (!op_class) return 0;
  // A constructor without parameters exists only if NativeOp is a static nested class; an inner
  // one would take the outer instance as a parameter.
  jmethodID op_init = env->GetMethodID(op_class, "<init>", "()V");
  if (!op_init || !(local = env->NewObject(op_class, op_init))) return 0;
  native_op = env->NewGlobalRef(local);
  env->DeleteLocalRef(local);
  jintArray array = env->NewIntArray(kArrayLength);
  if (!array) return 0;
  jint values[kArrayLength];
  // Element i holds i, so a full pass over the iterator adds up to 499,500.
  for (jint i = 0; i < kArrayLength; ++i) values[i] = i;
  env->SetIntArrayRegion(array, 0, kArrayLength, values);
  int_array = env->NewGlobalRef(array);
  env->DeleteLocalRef(array);
  return 1;
}

// Needs the Python lock. On 0 a Python error is set, which init turns into a Java exception.
int cache_python(const char* module_name) {
  module = PyImport_ImportModule(module_name);
  if (!module) return 0;
  fn_f = PyObject_GetAttrString(module, "f");
  fn_g = PyObject_GetAttrString(module, "g");
  fn_s = PyObject_GetAttrString(module, "s");
  fn_bad = PyObject_GetAttrString(module, "bad");
  // Attribute names are interned too, so the lookup in getattr can match by pointer without
  // comparing characters.
  name_x = PyUnicode_InternFromString("x");
  // The parentheses make a one-element tuple, the form in which vectorcall wants keyword names;
  // "s" alone would give a bare str.
  kwnames_b = Py_BuildValue("(s)", "b");
  // The pelsor_floor module is installed last, after the bench module has been imported. On a
  // first init the bench module therefore cannot import it at its top level, only later from
  // within a function.
  return fn_f && fn_g && fn_s && fn_bad && name_x && kwnames_b && install_python_module();
}

long call_ints(PyObject* fn, jint a, jint b, PyObject* kwnames, int* ok) {
  PyObject* args[2] = {PyLong_FromLong(a), PyLong_FromLong(b)};
  PyObject* r = nullptr;
  // The count covers positional arguments only, and keyword values follow them in the same array.
  // For 3 and 4, f gets count 2 and no names, which is f(3, 4); g gets count 1 and ("b",), which
  // is g(3, b=4).
  if (args[0] && args[1]) r = _PyObject_Vectorcall(fn, args, kwnames ? 1 : 2, kwnames);
  Py_XDECREF(args[0]);
  Py_XDECREF(args[1]);
  // A callable that really returns -1 gives -1 with ok set to 1, while a raised error or a result
  // that is no int gives -1 with ok set to 0. Callers have to look at ok, not at the value.
  long v = r ? PyLong_AsLong(r) : -1;
  Py_XDECREF(r);
  *ok = !PyErr_Occurred();
  return v;
}

// A 10-character string needs no heap buffer on the Java side.
constexpr jsize kStackChars = 64;

jstring to_java_string(JNIEnv* env, PyObject* s) {
  Py_ssize_t n = PyUnicode_GET_LENGTH(s);
  // One-byte strings hold code points up to U+00FF, and each equals its UTF-16 unit, so widening
  // byte by byte is the whole conversion.
  if (PyUnicode_KIND(s) == PyUnicode_1BYTE_KIND && n <= kStackChars) {
    jchar buffer[kStackChars];
    const Py_UCS1* data = PyUnicode_1BYTE_DATA(s);
    for (Py_ssize_t i = 0; i < n; ++i) buffer[i] = data[i];
    return env->NewString(buffer, static_cast<jsize>(n));
  }
  // Two-byte strings hold no code point above U+FFFF, so their storage is already one UTF-16 unit
  // per character and goes to Java as it stands.
  if (PyUnicode_KIND(s) == PyUnicode_2BYTE_KIND) {
    return env->NewString(reinterpret_cast<const jchar*>(PyUnicode_2BYTE_DATA(s)), static_cast<jsize>(n));
  }
  // Taken by four-byte strings and by one-byte strings longer than the buffer. The -le codec
  // writes no byte order mark, and the length is halved because Java counts units: one character
  // above U+FFFF gives 4 bytes and so 2 units.
  PyRef utf16 = PyRef::steal(PyUnicode_AsEncodedString(s, "utf-16-le", nullptr));
  if (!utf16) return nullptr;
  return env->NewString(reinterpret_cast<const jchar*>(PyBytes_AS_STRING(utf16.get())),
                        static_cast<jsize>(PyBytes_GET_SIZE(utf16.get()) / 2));
}

PyObject* to_python_string(JNIEnv* env, jstring s) {
  jsize n = env->GetStringLength(s);
  if (n <= kStackChars) {
    jchar buffer[kStackChars];
    env->GetStringRegion(s, 0, n, buffer);
    // Python looks for the largest character and picks the narrowest storage, so "abc" ends up as
    // a one-byte str although it comes in as 16-bit units.
    return PyUnicode_FromKindAndData(PyUnicode_2BYTE_KIND, buffer, n);
  }
  const jchar* chars = env->GetStringChars(s, nullptr);
  // The characters are copied into the new str, so the Java buffer can go back right after.
  PyObject* r = PyUnicode_FromKindAndData(PyUnicode_2BYTE_KIND, chars, n);
  env->ReleaseStringChars(s, chars);
  return r;
}

jstring new_string(JNIEnv* env, PyObject* s) {
  const char* chars = PyUnicode_AsUTF8(s);
  return chars ? env->NewStringUTF(chars) : nullptr;
}

// The merged trace: the Python frames, innermost first, above the Java
// frames that the exception's constructor recorded.
jthrowable merged_exception(JNIEnv* env, PyObject* type, PyObject* value, PyObject* tb) {
  PyRef text = PyRef::steal(PyObject_Str(value));
  if (!text) return nullptr;
  // Built as the type name and str(value), for example "ValueError: boom".
  PyRef message =
      PyRef::steal(PyUnicode_FromFormat("%s: %U", reinterpret_cast<PyTypeObject*>(type)->tp_name, text.get()));
  if (!message) return nullptr;
  jstring jmessage = new_string(env, message.get());
  if (!jmessage) return nullptr;
  auto exception = static_cast<jthrowable>(env->NewObject(cls_floor_exception, mid_floor_exception_init, jmessage));
  env->DeleteLocalRef(jmessage);
  if (!exception) return nullptr;
  auto java_frames = static_cast<jobjectArray>(env->CallObjectMethod(exception, mid_get_stack_trace));
  jsize java_count = env->GetArrayLength(java_frames);
  // The Java array cannot grow, so the traceback is walked once to count and a second time to
  // fill.
  jsize python_count = 0;
  for (PyObject* t = tb; t && t != Py_None;
       t = reinterpret_cast<PyObject*>(reinterpret_cast<PyTracebackObject*>(t)->tb_next))
    ++python_count;
  jobjectArray merged = env->NewObjectArray(python_count + java_count, cls_ste, nullptr);
  // A traceback runs from the outermost frame to the innermost, while Java puts the innermost
  // first, so the Python part is filled backwards. With three Python frames the slots are 2, 1 and
  // 0, and the frame that raised lands in slot 0.
  jsize slot = python_count;
  for (PyObject* t = tb; t && t != Py_None;
       t = reinterpret_cast<PyObject*>(reinterpret_cast<PyTracebackObject*>(t)->tb_next)) {
    auto* entry = reinterpret_cast<PyTracebackObject*>(t);
    PyRef code_ref = PyRef::steal(pelsor::compat::frame_code(entry->tb_frame));
    auto* code = reinterpret_cast<PyCodeObject*>(code_ref.get());
    PyRef globals = PyRef::steal(pelsor::compat::frame_globals(entry->tb_frame));
    // A borrowed reference that globals keeps alive. Without a __name__ the class shows as
    // "<python>.None".
    PyObject* module_name = PyDict_GetItemString(globals.get(), "__name__");
    PyRef cls_name = PyRef::steal(PyUnicode_FromFormat("<python>.%S", module_name ? module_name : Py_None));
    if (!cls_name) return nullptr;
    jstring jcls = new_string(env, cls_name.get());
    jstring jmethod = new_string(env, code->co_name);
    jstring jfile = new_string(env, code->co_filename);
    if (!jcls || !jmethod || !jfile) return nullptr;
    jobject element = env->NewObject(cls_ste, mid_ste_init, jcls, jmethod, jfile, entry->tb_lineno);
    env->SetObjectArrayElement(merged, --slot, element);
    // Four references are made per frame, so they are dropped on each turn to keep a deep
    // traceback from piling them up. The merged array holds the element itself.
    env->DeleteLocalRef(element);
    env->DeleteLocalRef(jcls);
    env->DeleteLocalRef(jmethod);
    env->DeleteLocalRef(jfile);
  }
  // The Java frames keep their order behind the Python ones: with three Python frames, Java frame
  // 0 goes to slot 3.
  for (jsize i = 0; i < java_count; ++i) {
    jobject element = env->GetObjectArrayElement(java_frames, i);
    env->SetObjectArrayElement(merged, python_count + i, element);
    env->DeleteLocalRef(element);
  }
  // setStackTrace rejects an array with a null element, so both loops together have to fill every
  // slot.
  env->CallVoidMethod(exception, mid_set_stack_trace, merged);
  env->DeleteLocalRef(merged);
  env->DeleteLocalRef(java_frames);
  return exception;
}

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_com_kavreen_bench_Floor_init(JNIEnv* env, jclass, jstring module_name) {
  if (!Py_IsInitialized()) {
    env->ThrowNew(env->FindClass("java/lang/IllegalStateException"), "no interpreter runs in this process");
    return;
  }
  // The Java lookups come before the GilGuard, so classes are loaded without the Python lock being
  // held.
  if (env->GetJavaVM(&vm) != 0 || !cache_java(env)) {
    // A pending exception already names the class or method that failed, so the general one is
    // thrown only when there is none.
    if (!env->ExceptionCheck()) env->ThrowNew(env->FindClass("java/lang/IllegalStateException"), "floor init");
    return;
  }
  const char* name = env->GetStringUTFChars(module_name, nullptr);
  GilGuard gil;
  int ok = cache_python(name);
  env->ReleaseStringUTFChars(module_name, name);
  if (!ok) throw_python_error(env);
}

JNIEXPORT void JNICALL Java_com_kavreen_bench_Floor_empty(JNIEnv*, jclass) {}

JNIEXPORT void JNICALL Java_com_kavreen_bench_Floor_gil(JNIEnv*, jclass) { GilGuard gil; }

JNIEXPORT jlong JNICALL Java_com_kavreen_bench_Floor_call(JNIEnv* env, jclass, jint a, jint b) {
  GilGuard gil;
  int ok;
  long r = call_ints(fn_f, a, b, nullptr, &ok);
  // Throwing only marks the exception as pending; it appears in Java once this method returns, and
  // the returned value is then ignored.
  if (!ok) throw_python_error(env);
  return r;
}

// The thread state of a thread that Python did not start, made once; the
// bench's threads live as long as the process, so it is never released.
JNIEXPORT jlong JNICALL Java_com_kavreen_bench_Floor_callKept(JNIEnv* env, jclass cls, jint a, jint b) {
  thread_local bool kept = false;
  if (!kept) {
    // This Ensure has no matching Release, so the thread's counter stays at 1 and a later guard
    // moves it to 2 and back, never to 0, where the state would be destroyed. PyEval_SaveThread
    // then gives up the lock but keeps the state.
    PyGILState_Ensure();
    PyEval_SaveThread();
    kept = true;
  }
  // A plain C++ call, so no second crossing from Java is added to the figure.
  return Java_com_kavreen_bench_Floor_call(env, cls, a, b);
}

JNIEXPORT jlong JNICALL Java_com_kavreen_bench_Floor_callKwarg(JNIEnv* env, jclass, jint a, jint b) {
  GilGuard gil;
  int ok;
  long r = call_ints(fn_g, a, b, kwnames_b, &ok);
  if (!ok) throw_python_error(env);
  return r;
}

JNIEXPORT jlong JNICALL Java_com_kavreen_bench_Floor_getattr(JNIEnv* env, jclass) {
  GilGuard gil;
  PyRef x = PyRef::steal(PyObject_GetAttr(module, name_x));
  long r = x ? PyLong_AsLong(x.get()) : -1;
  // As in call_ints, -1 may be the attribute's real value, so the error indicator decides.
  if (PyErr_Occurred()) throw_python_error(env);
  return r;
}

JNIEXPORT jstring JNICALL Java_com_kavreen_bench_Floor_string(JNIEnv* env, jclass, jstring s) {
  GilGuard gil;
  PyRef arg = PyRef::steal(to_python_string(env, s));
  PyObject* args[1] = {arg.get()};
  PyRef r = PyRef::steal(arg ? _PyObject_Vectorcall(fn_s, args, 1, nullptr) : nullptr);
  // s has to return a str, because to_java_string reads it with macros that do not check the type.
  jstring result = r ? to_java_string(env, r.get()) : nullptr;
  if (PyErr_Occurred()) throw_python_error(env);
  return result;
}

JNIEXPORT void JNICALL Java_com_kavreen_bench_Floor_raise(JNIEnv* env, jclass) {
  GilGuard gil;
  PyRef r = PyRef::steal(_PyObject_Vectorcall(fn_bad, nullptr, 0, nullptr));
  if (r) return;
  PyObject *type, *value, *tb;
  // Fetch leaves the indicator clear, so an error found after merged_exception comes from building
  // the trace and not from bad itself.
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  jthrowable exception = merged_exception(env, type, value, tb);
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(tb);
  if (PyErr_Occurred()) {
    throw_python_error(env);
  } else if (exception) {
    // If the exception is null and Python has no error, a JNI call failed and its own Java
    // exception is already pending, so nothing more is thrown.
    env->Throw(exception);
    env->DeleteLocalRef(exception);
  }
}

// The _00024 in the name is JNI's escape for the $ of the nested class Floor$NativeOp; renaming
// either class breaks the link.
JNIEXPORT jint JNICALL Java_com_kavreen_bench_Floor_00024NativeOp_applyAsInt(JNIEnv* env, jobject, jint a, jint b) {
  GilGuard gil;
  int ok;
  long r = call_ints(callback, a, b, nullptr, &ok);
  if (!ok) throw_python_error(env);
  return static_cast<jint>(r);
}

// Runs bench code in the interpreter: calls `function` of the bench module
// with one str and returns its str result.
JNIEXPORT jstring JNICALL Java_com_kavreen_bench_Floor_runPython(JNIEnv* env, jclass, jstring module_name,
                                                                 jstring function, jstring argument) {
  GilGuard gil;
  // Each step runs only if the one before gave an object, so the first failure falls through to
  // the check on text with its Python error still set.
  PyRef name = PyRef::steal(to_python_string(env, module_name));
  PyRef m = PyRef::steal(name ? PyImport_Import(name.get()) : nullptr);
  PyRef fname = PyRef::steal(m ? to_python_string(env, function) : nullptr);
  PyRef fn = PyRef::steal(fname ? PyObject_GetAttr(m.get(), fname.get()) : nullptr);
  PyRef arg = PyRef::steal(fn ? to_python_string(env, argument) : nullptr);
  PyRef r = PyRef::steal(arg ? PyObject_CallFunctionObjArgs(fn.get(), arg.get(), nullptr) : nullptr);
  // str() of the result guarantees the str that to_java_string needs, whatever the function
  // returned.
  PyRef text = PyRef::steal(r ? PyObject_Str(r.get()) : nullptr);
  if (!text) {
    // Prints the traceback and clears the error. A SystemExit raised by the bench code ends the
    // whole process here.
    PyErr_Print();
    env->ThrowNew(env->FindClass("java/lang/IllegalStateException"), "Python bench code failed (see stderr)");
    return nullptr;
  }
  return to_java_string(env, text.get());
}

// The start-up floor: the interpreter started from a bare native method,
// with libpython's symbols made global as extension modules need them.
JNIEXPORT void JNICALL Java_com_kavreen_bench_Floor_startAndImport(JNIEnv* env, jclass, jstring module_name) {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&Py_Initialize), &info) && info.dli_fname) {
    // RTLD_NOLOAD loads nothing new; it only raises the library already in the process to global
    // visibility. This has to precede any import of an extension module that expects to find
    // libpython's symbols there.
    dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL);
  }
  Py_Initialize();
  const char* name = env->GetStringUTFChars(module_name, nullptr);
  PyRef m = PyRef::steal(PyImport_ImportModule(name));
  env->ReleaseStringUTFChars(module_name, name);
  if (!m) throw_python_error(env);
  // Py_Initialize leaves this thread holding the lock. Without giving it up here, a GilGuard on
  // another thread would wait forever.
  PyEval_SaveThread();
}

}  // extern "C"
