// SavedException: the record of a Python exception that must reach Java,
// its C-level method `throw`, and the conversion that builds the Java
// exception with the Python frames merged into its stack trace.
#include <algorithm>
#include <vector>

#include "exceptions/frame.h"
#include "exceptions/python_ops.h"
#include "pelsor/jni_refs.h"
#include "pelsor_java.h"

namespace pelsor {
namespace {

constexpr const char* kThrow = "pelsor_java.SavedException.throw";
constexpr const char* kConvert = "pelsor_java.convert_exception";

void set_field(PyObject*& field, PyObject* value) {
  Py_INCREF(value);
  Py_SETREF(field, value);
}

// A Java exception that Python code let through goes back as itself: its
// own frames down to the Java method that Python called, then the Python
// frames, then the Java stack of this native call.
bool merge_into_java_exception(PyObject* value, PyObject* throwable, PyObject* python_frames) {
  PyRef here = call(throwable);
  PyRef current = here ? call_method(here.get(), state.s.getStackTrace) : PyRef();
  if (!current) return false;
  PyRef own_trace = call_method(value, state.s.getStackTrace);
  PyRef own = own_trace ? PyRef::steal(PySequence_List(own_trace.get())) : PyRef();
  if (!own) return false;
  Py_ssize_t n = PyObject_Length(current.get());
  if (n < 0) return false;
  Py_ssize_t size = PyList_GET_SIZE(own.get());
  if (PyList_SetSlice(own.get(), std::max<Py_ssize_t>(0, size - n), size, nullptr) < 0) return false;
  PyRef set = getattr(value, state.s.setStackTrace);
  PyRef head = set ? PyRef::steal(PyNumber_Add(own.get(), python_frames)) : PyRef();
  PyRef frames = head ? PyRef::steal(PyNumber_Add(head.get(), current.get())) : PyRef();
  return frames && call(set.get(), frames.get());
}

PyRef python_frames_of(JNIEnv* env, PyObject* tb);

// The Java object that a proxy of the java package stands for, borrowed
// from its holder for as long as the proxy lives; NULL with an error set.
jobject java_object_of(PyObject* proxy) {
  PyRef holder = getattr(proxy, state.s._pelsor_this);
  if (!holder) return nullptr;
  if (!PyObject_TypeCheck(holder.get(), state.JNIRef)) {
    PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(holder.get())->tp_name,
                 state.JNIRef->tp_name);
    return nullptr;
  }
  jobject obj = reinterpret_cast<contract::JNIRef*>(holder.get())->obj;
  if (!obj) PyErr_SetString(PyExc_TypeError, "the Java exception is null");
  return obj;
}

// The package-private method through which a PyException learns the Python
// exception it stands for, found on the exception's own class (so that no
// class loader has to find PyException by name); null when the class has
// none. The first class found keeps its method for the process: it is the
// class of nearly every exception.
jmethodID attach_method(JNIEnv* env, jobject exc) {
  static ::jclass first_class;
  static jmethodID first_method;
  jni::Local<::jclass> cls = jni::Local<::jclass>::adopt(env, env->GetObjectClass(exc));
  if (first_class && env->IsSameObject(cls.get(), first_class)) return first_method;
  jmethodID attach = env->GetMethodID(cls.get(), "attachPython", "(JLjava/lang/Throwable;)V");
  if (!attach) {
    env->ExceptionClear();
    return nullptr;
  }
  if (!first_class) {
    first_class = jni::Global<::jclass>::make(env, cls.get()).release();
    if (first_class) first_method = attach;
  }
  return attach;
}

// "module.qualname" of a class; the qualified name alone for a builtin.
PyRef qualified_name(PyObject* type) {
  PyRef module = PyRef::steal(PyObject_GetAttrString(type, "__module__"));
  PyRef qualname = module ? PyRef::steal(PyObject_GetAttrString(type, "__qualname__")) : PyRef();
  if (!qualname) return PyRef();
  if (PyUnicode_Check(module.get()) && PyUnicode_CompareWithASCIIString(module.get(), "builtins") != 0) {
    return PyRef::steal(PyUnicode_FromFormat("%U.%S", module.get(), qualname.get()));
  }
  return PyRef::steal(PyObject_Str(qualname.get()));
}

// What Python prints as the cause of `value`: its __cause__, else its
// __context__ unless that is suppressed; None when there is neither.
PyRef cause_of(PyObject* value) {
  if (!PyExceptionInstance_Check(value)) return PyRef::borrow(Py_None);
  PyRef cause = PyRef::steal(PyException_GetCause(value));
  if (cause) return cause;
  PyRef suppress = PyRef::steal(PyObject_GetAttrString(value, "__suppress_context__"));
  int suppressed = suppress ? PyObject_IsTrue(suppress.get()) : -1;
  if (suppressed < 0) return PyRef();
  PyRef context = suppressed ? PyRef() : PyRef::steal(PyException_GetContext(value));
  return context ? std::move(context) : PyRef::borrow(Py_None);
}

// Exceptions already in the chain being converted, so that a cycle of
// causes ends.
using Seen = std::vector<PyObject*>;

PyRef new_java_exception(JNIEnv* env, PyObject* value, PyObject* java_cls_name, PyObject* python_frames,
                         PyObject* throwable, Seen* seen);

// The Java exception that stands for the cause of `value`, into *cause (null
// for none); `keep` holds what makes it live. False with an error set.
bool java_cause(JNIEnv* env, PyObject* value, PyObject* throwable, Seen* seen, PyRef* keep, jobject* cause) {
  *cause = nullptr;
  PyRef c = cause_of(value);
  if (!c) return false;
  if (c.get() == Py_None || std::find(seen->begin(), seen->end(), c.get()) != seen->end()) return true;
  seen->push_back(c.get());
  int is_java = PyObject_IsInstance(c.get(), throwable);
  if (is_java < 0) return false;
  if (is_java) {
    *keep = std::move(c);
  } else {
    PyRef tb = PyRef::steal(PyException_GetTraceback(c.get()));
    PyRef frames = python_frames_of(env, tb ? tb.get() : Py_None);
    *keep = frames ? new_java_exception(env, c.get(), Py_None, frames.get(), throwable, seen) : PyRef();
    if (!*keep) return false;
  }
  *cause = java_object_of(keep->get());
  return *cause != nullptr;
}

// Tells a PyException which Python exception it stands for and its cause. An exception of a class without attachPython
// learns nothing.
bool attach_python(JNIEnv* env, PyObject* exc, PyObject* value, PyObject* throwable, Seen* seen) {
  jobject obj = java_object_of(exc);
  if (!obj) return false;
  jmethodID attach = attach_method(env, obj);
  if (!attach) return true;
  PyRef keep;
  jobject cause;
  if (!java_cause(env, value, throwable, seen, &keep, &cause)) return false;
  jlong handle = state.p2j_pyobject(env, value);
  if (handle == 0 && PyErr_Occurred()) return false;
  env->CallVoidMethod(obj, attach, handle, cause);
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    PyErr_SetString(PyExc_RuntimeError, "PyException.attachPython failed");
    return false;
  }
  return true;
}

// A new Java exception of the named class (PyException by default) whose
// message is the one-line Python text.
PyRef new_java_exception(JNIEnv* env, PyObject* value, PyObject* java_cls_name, PyObject* python_frames,
                         PyObject* throwable, Seen* seen) {
  int named = PyObject_IsTrue(java_cls_name);
  if (named < 0) return PyRef();
  PyRef name = named ? PyRef::borrow(java_cls_name) : module_global(state.s.fqn_PyException);
  PyRef cls = name ? jclass(name.get()) : PyRef();
  if (!cls) return PyRef();
  int has_text = PyObject_IsTrue(value);
  if (has_text < 0) return PyRef();
  PyRef text = has_text ? PyRef::steal(format_exception_only(value)) : PyRef::borrow(state.empty_str);
  PyRef exc = text ? call(cls.get(), text.get()) : PyRef();
  if (!exc) return PyRef();
  PyRef set = getattr(exc.get(), state.s.setStackTrace);
  PyRef java_frames = set ? call_method(exc.get(), state.s.getStackTrace) : PyRef();
  PyRef frames = java_frames ? PyRef::steal(PyNumber_Add(python_frames, java_frames.get())) : PyRef();
  if (!frames || !call(set.get(), frames.get())) return PyRef();
  if (!named && value != Py_None && !attach_python(env, exc.get(), value, throwable, seen)) return PyRef();
  return exc;
}

PyRef python_frames_of(JNIEnv* env, PyObject* tb) {
  int has_frames = PyObject_IsTrue(tb);
  if (has_frames < 0) return PyRef();
  if (!has_frames) return PyRef::steal(PyList_New(0));
  PyRef fn = module_global(state.s.tb_to_java);
  if (!fn) return PyRef();
  // The module's own function, called here with the thread's env (with the
  // recursion check of a call of a builtin function).
  bool own = PyCFunction_Check(fn.get()) && reinterpret_cast<PyCFunctionObject*>(fn.get())->m_ml == &tb_to_java_def;
  if (!own) return call(fn.get(), tb);
  if (Py_EnterRecursiveCall(" while calling a Python object")) return PyRef();
  PyRef frames = tb_to_java_with(env, tb);
  Py_LeaveRecursiveCall();
  return frames;
}

// The proxy of the Java exception that a Python exception went through Java
// as, when it came back as itself and that Java exception still lives; an
// empty PyRef otherwise, with no error set.
PyRef java_side_of(JNIEnv* env, PyObject* value) {
  if (!PyExceptionInstance_Check(value)) return PyRef();
  PyRef dict = PyRef::steal(PyObject_GenericGetDict(value, nullptr));
  PyObject* weak = dict ? PyDict_GetItemString(dict.get(), contract::kJavaExceptionAttr) : nullptr;
  if (!weak || !PyObject_TypeCheck(weak, state.JNIRef)) {
    PyErr_Clear();
    return PyRef();
  }
  jni::Local<> obj = jni::Local<>::copy(env, reinterpret_cast<contract::JNIRef*>(weak)->obj);
  PyRef holder = obj ? local_ref(env, obj.get()) : PyRef();
  PyRef proxy = holder ? PyRef::steal(state.j2p(env, reinterpret_cast<contract::JNIRef*>(holder.get()))) : PyRef();
  if (!proxy) PyErr_Clear();
  return proxy;
}

PyRef convert(JNIEnv* env, PyObject* exc_info, PyObject* java_cls_name) {
  PyRef triple[3];
  if (!unpack(exc_info, triple, 3)) return PyRef();
  PyObject* value = triple[1].get();
  PyRef python_frames = python_frames_of(env, triple[2].get());
  PyRef throwable = python_frames ? jclass(state.s.cls_Throwable) : PyRef();
  if (!throwable) return PyRef();
  int is_java = PyObject_IsInstance(value, throwable.get());
  if (is_java < 0) return PyRef();
  // Back into Java, a Python exception that came from there is the Java
  // exception it was, as a Java exception that Python let through is.
  PyRef java_side = is_java || java_cls_name != Py_None ? PyRef() : java_side_of(env, value);
  if (java_side) {
    value = java_side.get();
    is_java = 1;
  }
  PyRef to_throw;
  if (is_java && java_cls_name == Py_None) {
    if (!merge_into_java_exception(value, throwable.get(), python_frames.get())) return PyRef();
    to_throw = PyRef::borrow(value);
  } else {
    Seen seen{value};
    to_throw = new_java_exception(env, value, java_cls_name, python_frames.get(), throwable.get(), &seen);
    if (!to_throw) return PyRef();
  }
  PyRef holder = getattr(to_throw.get(), state.s._pelsor_this);
  if (holder && holder.get() != Py_None && !PyObject_TypeCheck(holder.get(), state.JNIRef)) {
    PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(holder.get())->tp_name,
                 state.JNIRef->tp_name);
    return PyRef();
  }
  return holder;
}

// The JNIRef of the Java exception that stands for `exc_info`, or None.
PyRef convert_exception(JNIEnv* env, PyObject* exc_info, PyObject* java_cls_name) {
  PyRef holder = convert(env, exc_info, java_cls_name);
  if (!holder) add_traceback(kConvert, __LINE__);
  return holder;
}

PyObject* saved_exception_throw(SavedExceptionObject* self, JNIEnv* env) {
  // Python code reached from here must not free the fields under us.
  PyRef exc_info = PyRef::borrow(self->exc_info);
  PyRef java_cls_name = PyRef::borrow(self->java_cls_name);
  // The full text feeds only the fallback, and formatting it costs more than
  // the whole main path, so it is made when the fallback needs it. Without a
  // captured exception it stands for what is being handled now, so it is
  // made before the main path can change that.
  PyRef message;
  if (exc_info.get() == Py_None) {
    message = PyRef::steal(format_exception(Py_None));
    if (!message) {
      add_traceback(kThrow, __LINE__);
      return nullptr;
    }
  }
  ExcInfoGuard saved;
  PyRef holder = convert_exception(env, exc_info.get(), java_cls_name.get());
  if (holder) {
    set_field(self->exc_info, Py_None);
    // A holder of null (or none at all) has nothing that JNI could throw.
    jobject obj = holder.get() == Py_None ? nullptr : reinterpret_cast<contract::JNIRef*>(holder.get())->obj;
    if (!obj) {
      PyErr_SetString(PyExc_Exception, "Throw failed: no Java exception to throw");
    } else if (jint rc = env->Throw(static_cast<jthrowable>(obj)); rc != 0) {
      PyErr_Format(PyExc_Exception, "Throw failed: %d", static_cast<int>(rc));
    } else {
      saved.drop();
      Py_RETURN_NONE;
    }
  }

  add_traceback(kThrow, __LINE__);
  PyRef bytes;
  {
    HandledException failure;
    if (failure.take()) {
      if (!message) message = PyRef::steal(format_exception(exc_info.get()));
      PyRef detail = message ? PyRef::steal(format_exception()) : PyRef();
      PyRef parts = detail ? PyRef::steal(PyTuple_Pack(4, message.get(), state.s.msg_failed_to_merge, detail.get(),
                                                       state.s.close_bracket))
                           : PyRef();
      PyRef text = parts ? PyRef::steal(PyUnicode_Join(state.empty_str, parts.get())) : PyRef();
      if (text) {
        set_field(self->exc_info, Py_None);
        bytes = PyRef::steal(PyUnicode_AsUTF8String(text.get()));
      }
    }
  }
  saved.restore();
  if (!bytes) {
    add_traceback(kThrow, __LINE__);
    return nullptr;
  }
  throw_simple_exception(env, PyBytes_AS_STRING(bytes.get()));
  Py_RETURN_NONE;
}

PyObject* saved_exception_new(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* o = type->tp_alloc(type, 0);
  if (!o) return nullptr;
  auto* self = reinterpret_cast<SavedExceptionObject*>(o);
  self->vtab = &saved_exception_vtable;
  Py_INCREF(Py_None);
  self->exc_info = Py_None;
  Py_INCREF(Py_None);
  self->java_cls_name = Py_None;
  return o;
}

int saved_exception_init(PyObject* o, PyObject* args, PyObject* kwargs) {
  constexpr const char* kInit = "pelsor_java.SavedException.__init__";
  static const char* keywords[] = {"java_cls_name", nullptr};
  PyObject* java_cls_name = Py_None;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O:__init__", const_cast<char**>(keywords), &java_cls_name)) {
    add_traceback(kInit, __LINE__);
    return -1;
  }
  PyRef sys = module_global(state.s.sys);
  PyRef info = sys ? call_method(sys.get(), state.s.exc_info) : PyRef();
  if (!info) {
    add_traceback(kInit, __LINE__);
    return -1;
  }
  auto* self = reinterpret_cast<SavedExceptionObject*>(o);
  set_field(self->exc_info, info.get());
  set_field(self->java_cls_name, java_cls_name);
  return 0;
}

int saved_exception_traverse(PyObject* o, visitproc visit, void* arg) {
  auto* self = reinterpret_cast<SavedExceptionObject*>(o);
  Py_VISIT(self->exc_info);
  Py_VISIT(self->java_cls_name);
  return 0;
}

int saved_exception_clear(PyObject* o) {
  auto* self = reinterpret_cast<SavedExceptionObject*>(o);
  set_field(self->exc_info, Py_None);
  set_field(self->java_cls_name, Py_None);
  return 0;
}

void saved_exception_dealloc(PyObject* o) {
  auto* self = reinterpret_cast<SavedExceptionObject*>(o);
  PyObject_GC_UnTrack(o);
  Py_CLEAR(self->exc_info);
  Py_CLEAR(self->java_cls_name);
  Py_TYPE(o)->tp_free(o);
}

}  // namespace

const SavedExceptionVTable saved_exception_vtable = {saved_exception_throw};

PyTypeObject SavedExceptionType = [] {
  PyTypeObject t = {PyVarObject_HEAD_INIT(nullptr, 0)};
  t.tp_name = "pelsor_java.SavedException";
  t.tp_basicsize = sizeof(SavedExceptionObject);
  t.tp_dealloc = saved_exception_dealloc;
  t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC;
  t.tp_traverse = saved_exception_traverse;
  t.tp_clear = saved_exception_clear;
  t.tp_init = saved_exception_init;
  t.tp_new = saved_exception_new;
  return t;
}();

}  // namespace pelsor

namespace pelsor {
namespace {

// The object a dotted name stands for among the modules already imported
// (nothing is imported for it), or NULL with no error set when none.
PyRef resolve(PyObject* name) {
  PyRef parts = PyRef::steal(PyUnicode_Split(name, state.s.dot, -1));
  if (!parts) return PyRef();
  Py_ssize_t n = PyList_GET_SIZE(parts.get());
  PyObject* modules = PyImport_GetModuleDict();
  for (Py_ssize_t split = n - 1; split >= 0; --split) {
    PyRef module_name = split == 0 ? PyRef::borrow(state.s.builtins) : PyRef();
    if (split > 0) {
      PyRef head = PyRef::steal(PyList_GetSlice(parts.get(), 0, split));
      module_name = head ? PyRef::steal(PyUnicode_Join(state.s.dot, head.get())) : PyRef();
      if (!module_name) return PyRef();
    }
    PyObject* module = PyDict_GetItemWithError(modules, module_name.get());
    if (!module) {
      if (PyErr_Occurred()) return PyRef();
      continue;
    }
    PyRef found = PyRef::borrow(module);
    for (Py_ssize_t i = split; i < n && found; ++i) found = getattr(found.get(), PyList_GET_ITEM(parts.get(), i));
    if (!found && PyErr_ExceptionMatches(PyExc_AttributeError)) PyErr_Clear();
    return found;
  }
  return PyRef();
}

// 1 if the class `type` is, or derives from, the class that `name` names:
// by the qualified names along its MRO first, then by the class that the
// name finds among the imported modules. -1 on error.
int is_subclass_named(PyObject* type, PyObject* name) {
  PyObject* mro = reinterpret_cast<PyTypeObject*>(type)->tp_mro;
  for (Py_ssize_t i = 0; mro && i < PyTuple_GET_SIZE(mro); ++i) {
    PyRef qualified = qualified_name(PyTuple_GET_ITEM(mro, i));
    if (!qualified) return -1;
    int same = PyUnicode_Compare(qualified.get(), name);
    if (same == -1 && PyErr_Occurred()) return -1;
    if (same == 0) return 1;
  }
  PyRef cls = resolve(name);
  if (!cls) return PyErr_Occurred() ? -1 : 0;
  if (!PyType_Check(cls.get()) && !PyTuple_Check(cls.get())) return 0;
  return PyObject_IsSubclass(type, cls.get());
}

}  // namespace

}  // namespace pelsor

using namespace pelsor;

extern "C" JNIEXPORT jboolean JNICALL Java_com_kavreen_python_PyException_isInstanceNative(JNIEnv* env, ::jclass,
                                                                                           jobject value,
                                                                                           jstring name) {
  return native_frame<jboolean>(
      env, "pelsor_java.Java_com_kavreen_python_PyException_isInstanceNative", JNI_FALSE, [&]() -> Outcome<jboolean> {
        PyRef obj = PyRef::steal(state.j2p_pyobject(env, value));
        PyRef holder = obj ? local_ref(env, name) : PyRef();
        PyRef text =
            holder ? PyRef::steal(state.j2p_string(env, reinterpret_cast<contract::JNIRef*>(holder.get()))) : PyRef();
        if (!text) return Failed{};
        int found = is_subclass_named(reinterpret_cast<PyObject*>(Py_TYPE(obj.get())), text.get());
        if (found < 0) return Failed{};
        return static_cast<jboolean>(found ? JNI_TRUE : JNI_FALSE);
      });
}
