// Python.runNative and compileNative: statements and expressions in Java
// strings, run in the namespace of __main__ or in a dict or module that the
// caller gives, with the file name the caller gives for tracebacks.
#include "pyobject/code_strings.h"

#include <cstring>

#include "pyobject/objects.h"

using namespace pelsor;

namespace {

// The globals of __main__, borrowed.
PyObject* main_dict() {
  PyObject* main = PyImport_AddModule("__main__");
  return main ? PyModule_GetDict(main) : nullptr;
}

// The dict that code runs in: that of __main__ for a null namespace, else
// the dict given or the dict of the module given. New reference.
PyRef namespace_dict(JNIEnv* env, jobject ns) {
  if (!ns) return PyRef::borrow(main_dict());
  PyRef obj = this_object(env, ns);
  if (!obj) return PyRef();
  if (PyDict_Check(obj.get())) return obj;
  if (PyModule_Check(obj.get())) return PyRef::borrow(PyModule_GetDict(obj.get()));
  PyErr_Format(PyExc_TypeError, "the namespace must be a dict or a module, not %.200s", Py_TYPE(obj.get())->tp_name);
  return PyRef();
}

// As exec() does: globals without __builtins__ get the interpreter's.
bool ensure_builtins(PyObject* globals) {
  PyObject* found = PyDict_GetItemString(globals, "__builtins__");
  if (found) return true;
  return PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins()) == 0;
}

// Compiles Java source text as compile() compiles a str: any coding
// declaration in it is ignored, and text that UTF-8 cannot carry (a lone
// surrogate) or a NUL character is refused.
PyRef compile_source(JNIEnv* env, jstring code, jstring file_name, int start) {
  PyRef source = j2p_string(env, code);
  if (!source) return PyRef();
  if (source.get() == Py_None) {
    PyErr_SetString(PyExc_TypeError, "the source code is null");
    return PyRef();
  }
  PyRef name = file_name ? j2p_string(env, file_name) : PyRef::steal(PyUnicode_FromString("<string>"));
  if (!name) return PyRef();
  Py_ssize_t size;
  const char* utf8 = PyUnicode_AsUTF8AndSize(source.get(), &size);
  if (!utf8) return PyRef();
  if (std::strlen(utf8) != static_cast<size_t>(size)) {
    PyErr_SetString(PyExc_ValueError, "source code string cannot contain null bytes");
    return PyRef();
  }
  PyCompilerFlags flags = _PyCompilerFlags_INIT;
  flags.cf_flags = PyCF_IGNORE_COOKIE | PyCF_SOURCE_IS_UTF8;
  return PyRef::steal(Py_CompileStringObject(utf8, name.get(), start, &flags, -1));
}

PyRef run(PyObject* code, PyObject* globals) {
  if (!ensure_builtins(globals)) return PyRef();
  return PyRef::steal(PyEval_EvalCode(code, globals, globals));
}

// ---- builtins that read the caller's frame, called with none

bool is_builtin(PyObject* callable, const char* name) {
  if (!PyCFunction_Check(callable)) return false;
  PyObject* self = PyCFunction_GET_SELF(callable);
  if (!self || !PyModule_Check(self) || std::strcmp(PyModule_GetName(self), "builtins") != 0) {
    PyErr_Clear();
    return false;
  }
  return std::strcmp(reinterpret_cast<PyCFunctionObject*>(callable)->m_ml->ml_name, name) == 0;
}

Py_ssize_t positional(PyObject* args) { return args ? PyTuple_GET_SIZE(args) : 0; }

bool has_keywords(PyObject* kwargs) { return kwargs && PyDict_GET_SIZE(kwargs) != 0; }

// eval(source) and exec(source), and with None as globals: __main__'s.
PyObject* with_main_globals(PyObject* callable, PyObject* args) {
  PyObject* main = main_dict();
  if (!main) return nullptr;
  Py_ssize_t n = positional(args);
  PyRef full = PyRef::steal(PyTuple_New(n < 2 ? 2 : n));
  if (!full) return nullptr;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(full.get()); ++i) {
    PyObject* item = i == 1 ? main : i < n ? PyTuple_GET_ITEM(args, i) : Py_None;
    Py_INCREF(item);
    PyTuple_SET_ITEM(full.get(), i, item);
  }
  return PyObject_Call(callable, full.get(), nullptr);
}

PyObject* main_names() {
  PyObject* main = main_dict();
  PyRef names = main ? PyRef::steal(PyDict_Keys(main)) : PyRef();
  if (!names || PyList_Sort(names.get()) < 0) return nullptr;
  return names.release();
}

}  // namespace

namespace pelsor {

PyObject* call_from_java(PyObject* callable, PyObject* args, PyObject* kwargs) {
  if (!PyCFunction_Check(callable) || PyEval_GetFrame() || has_keywords(kwargs)) {
    return PyObject_Call(callable, args, kwargs);
  }
  Py_ssize_t n = positional(args);
  if ((is_builtin(callable, "eval") || is_builtin(callable, "exec")) && n >= 1 &&
      (n < 2 || PyTuple_GET_ITEM(args, 1) == Py_None)) {
    return with_main_globals(callable, args);
  }
  if (n == 0 && (is_builtin(callable, "globals") || is_builtin(callable, "locals") || is_builtin(callable, "vars"))) {
    PyObject* main = main_dict();
    Py_XINCREF(main);
    return main;
  }
  if (n == 0 && is_builtin(callable, "dir")) return main_names();
  return PyObject_Call(callable, args, kwargs);
}

}  // namespace pelsor

// `slot` is the interpreter's that runs the code: 0 for the main one.
extern "C" JNIEXPORT jlong JNICALL Java_com_kavreen_python_Python_runNative(JNIEnv* env, ::jclass, jint slot,
                                                                            jstring code, jstring file_name,
                                                                            jboolean expression, jobject ns) {
  Slot entered{static_cast<unsigned>(slot)};
  return native_frame<jlong>(
      env, entered, "pelsor_java.Java_com_kavreen_python_Python_runNative", 0, [&]() -> Outcome<jlong> {
        PyRef globals = namespace_dict(env, ns);
        if (!globals) return Failed{};
        PyRef compiled = compile_source(env, code, file_name, expression ? Py_eval_input : Py_file_input);
        if (!compiled) return Failed{};
        PyRef result = run(compiled.get(), globals.get());
        if (!result) return Failed{};
        return handle_of(env, result.get());
      });
}

// Compiles once for many runs: a code object of statements (or, when
// `expression`, of one expression) for runCompiledNative.
extern "C" JNIEXPORT jlong JNICALL Java_com_kavreen_python_Python_compileNative(JNIEnv* env, ::jclass, jint slot,
                                                                                jstring code, jstring file_name,
                                                                                jboolean expression) {
  return native_frame<jlong>(env, Slot{static_cast<unsigned>(slot)},
                             "pelsor_java.Java_com_kavreen_python_Python_compileNative", 0, [&]() -> Outcome<jlong> {
                               PyRef compiled =
                                   compile_source(env, code, file_name, expression ? Py_eval_input : Py_file_input);
                               if (!compiled) return Failed{};
                               return handle_of(env, compiled.get());
                             });
}

extern "C" JNIEXPORT jlong JNICALL Java_com_kavreen_python_Python_runCompiledNative(JNIEnv* env, ::jclass, jobject code,
                                                                                    jobject ns) {
  return native_frame<jlong>(env, receiver(env, code), "pelsor_java.Java_com_kavreen_python_Python_runCompiledNative",
                             0, [&]() -> Outcome<jlong> {
                               PyRef compiled = this_object(env, code);
                               PyRef globals = compiled ? namespace_dict(env, ns) : PyRef();
                               if (!globals) return Failed{};
                               if (!PyCode_Check(compiled.get())) {
                                 PyErr_Format(PyExc_TypeError, "expected a code object, not %.200s",
                                              Py_TYPE(compiled.get())->tp_name);
                                 return Failed{};
                               }
                               PyRef result = run(compiled.get(), globals.get());
                               if (!result) return Failed{};
                               return handle_of(env, result.get());
                             });
}
