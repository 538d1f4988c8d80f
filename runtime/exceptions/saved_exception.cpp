// SavedException: the record of a Python exception that must reach Java,
// its C-level method `throw`, and the conversion that builds the Java
// exception with the Python frames merged into its stack trace.
#include <algorithm>
#include <vector>

#include "direct/package_view.h"
#include "exceptions/frame.h"
#include "exceptions/java_frames.h"
#include "exceptions/python_ops.h"
#include "exceptions/saved_exception_direct.h"
#include "pelsor/java_classes.h"
#include "pelsor/jni_refs.h"
#include "pelsor/python_compat.h"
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
  PyRef current = here ? call_method(here.get(), state().s.getStackTrace) : PyRef();
  if (!current) return false;
  PyRef own_trace = call_method(value, state().s.getStackTrace);
  PyRef own = own_trace ? PyRef::steal(PySequence_List(own_trace.get())) : PyRef();
  if (!own) return false;
  Py_ssize_t n = PyObject_Length(current.get());
  if (n < 0) return false;
  Py_ssize_t size = PyList_GET_SIZE(own.get());
  if (PyList_SetSlice(own.get(), std::max<Py_ssize_t>(0, size - n), size, nullptr) < 0) return false;
  PyRef set = getattr(value, state().s.setStackTrace);
  PyRef head = set ? PyRef::steal(PyNumber_Add(own.get(), python_frames)) : PyRef();
  PyRef frames = head ? PyRef::steal(PyNumber_Add(head.get(), current.get())) : PyRef();
  return frames && call(set.get(), frames.get());
}

// The Java object that a proxy of the java package stands for, borrowed
// from its holder for as long as the proxy lives; NULL with an error set.
jobject java_object_of(PyObject* proxy) {
  PyRef holder = getattr(proxy, state().s._pelsor_this);
  if (!holder) return nullptr;
  if (!PyObject_TypeCheck(holder.get(), state().JNIRef)) {
    PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(holder.get())->tp_name,
                 state().JNIRef->tp_name);
    return nullptr;
  }
  jobject obj = reinterpret_cast<contract::JNIRef*>(holder.get())->obj;
  if (!obj) PyErr_SetString(PyExc_TypeError, "the Java exception is null");
  return obj;
}

// The package-private method through which a PyException learns the Python
// exception it stands for; null when `exc` is no PyException.
jmethodID attach_method(JNIEnv* env, jobject exc) {
  if (!java::PyExceptionClass.ready(env)) {
    env->ExceptionClear();
    return nullptr;
  }
  if (!env->IsInstanceOf(exc, java::PyExceptionClass.cls())) return nullptr;
  return java::PyExceptionClass.method(java::py_exception::kAttachPython);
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

// value.__suppress_context__ tested for truth: the exception's own field
// where the attribute is BaseException's member, found by the generic
// lookup (a data descriptor, which no instance dictionary shadows); -1 on
// error.
int context_suppressed(PyObject* value) {
  // The member is the interpreter's: from 3.12 each has its own
  // BaseException dictionary.
  struct Member {
    PyObject* found = nullptr;  // borrowed from BaseException, which outlives the state
    bool looked = false;
  };
  static InterpreterLocal<Member> suppress_context;
  Member& once = *suppress_context;
  if (!once.looked) {
    once.looked = true;
    once.found = _PyType_Lookup(reinterpret_cast<PyTypeObject*>(PyExc_BaseException), state().s.__suppress_context__);
  }
  PyObject* member = once.found;
  PyTypeObject* type = Py_TYPE(value);
  if (member && type->tp_getattro == PyObject_GenericGetAttr &&
      _PyType_Lookup(type, state().s.__suppress_context__) == member) {
    return reinterpret_cast<PyBaseExceptionObject*>(value)->suppress_context ? 1 : 0;
  }
  PyRef suppress = getattr(value, state().s.__suppress_context__);
  return suppress ? PyObject_IsTrue(suppress.get()) : -1;
}

// What Python prints as the cause of `value`: its __cause__, else its
// __context__ unless that is suppressed; None when there is neither.
PyRef cause_of(PyObject* value) {
  if (!PyExceptionInstance_Check(value)) return PyRef::borrow(Py_None);
  PyRef cause = PyRef::steal(PyException_GetCause(value));
  if (cause) return cause;
  int suppressed = context_suppressed(value);
  if (suppressed < 0) return PyRef();
  PyRef context = suppressed ? PyRef() : PyRef::steal(PyException_GetContext(value));
  return context ? std::move(context) : PyRef::borrow(Py_None);
}

// Exceptions already in the chain being converted, so that a cycle of
// causes ends.
using Seen = std::vector<PyObject*>;

// The Python frames of a conversion: the list that tb_to_java gives, or on
// the direct path (saved_exception_direct.cpp) its elements without proxies.
struct Frames {
  PyRef list;
  PythonFrames elements;
  bool direct = false;
};

// The list of the frames, as the steps use it.
PyRef list_of(JNIEnv* env, const Frames& frames) {
  return frames.direct ? frames_as_list(env, frames.elements) : PyRef::borrow(frames.list.get());
}

bool python_frames_of(JNIEnv* env, PyObject* tb, Frames* frames);

// The Java exception to throw: a proxy of the java package (with the holder
// that its _pelsor_this gives), or on the direct path the object itself.
struct JavaException {
  PyRef proxy;
  jni::Local<> object;

  // The object, borrowed for as long as this lives; NULL with an error set.
  jobject get() const { return object ? object.get() : java_object_of(proxy.get()); }
};

bool new_java_exception(JNIEnv* env, PyObject* value, PyObject* java_cls_name, const Frames& frames,
                        PyObject* throwable, Seen* seen, JavaException* out);

// The Java exception that stands for the cause of `value`, into *cause (null
// for none); `keep` holds what makes it live. False with an error set.
bool java_cause(JNIEnv* env, PyObject* value, PyObject* throwable, Seen* seen, JavaException* keep, jobject* cause) {
  *cause = nullptr;
  PyRef c = cause_of(value);
  if (!c) return false;
  if (c.get() == Py_None || std::find(seen->begin(), seen->end(), c.get()) != seen->end()) return true;
  seen->push_back(c.get());
  int is_java = PyObject_IsInstance(c.get(), throwable);
  if (is_java < 0) return false;
  if (is_java) {
    keep->proxy = std::move(c);
  } else {
    PyRef tb = PyRef::steal(PyException_GetTraceback(c.get()));
    Frames frames;
    if (!python_frames_of(env, tb ? tb.get() : Py_None, &frames) ||
        !new_java_exception(env, c.get(), Py_None, frames, throwable, seen, keep)) {
      return false;
    }
  }
  *cause = keep->get();
  return *cause != nullptr;
}

// Tells a PyException which Python exception it stands for and its cause. An exception of a class without attachPython
// learns nothing.
bool attach_python(JNIEnv* env, jobject obj, PyObject* value, PyObject* throwable, Seen* seen) {
  jmethodID attach = attach_method(env, obj);
  if (!attach) return true;
  JavaException keep;
  jobject cause;
  if (!java_cause(env, value, throwable, seen, &keep, &cause)) return false;
  jlong handle = capi.p2j_pyobject(env, value);
  if (handle == 0 && PyErr_Occurred()) return false;
  env->CallVoidMethod(obj, attach, handle, cause);
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    PyErr_SetString(PyExc_RuntimeError, "PyException.attachPython failed");
    return false;
  }
  return true;
}

// The fallback's PyException, pending, still tells the Python exception of
// `exc_info` (its type, instance test and object), without the cause, whose
// conversion may be what failed. Whatever fails here leaves it as it was.
void attach_to_fallback(JNIEnv* env, PyObject* exc_info) {
  if (!PyTuple_CheckExact(exc_info) || PyTuple_GET_SIZE(exc_info) != 3) return;
  PyObject* value = PyTuple_GET_ITEM(exc_info, 1);
  if (!PyExceptionInstance_Check(value)) return;
  auto thrown = jni::Local<jthrowable>::adopt(env, env->ExceptionOccurred());
  if (!thrown) return;
  env->ExceptionClear();
  jmethodID attach = attach_method(env, thrown.get());
  jlong handle = attach ? capi.p2j_pyobject(env, value) : 0;
  if (handle) {
    env->CallVoidMethod(thrown.get(), attach, handle, nullptr);
    env->ExceptionClear();
  } else {
    PyErr_Clear();
  }
  env->Throw(thrown.get());
}

// The text of a new Java exception: the one-line Python text, or nothing
// for a value that tests false.
PyRef message_of(PyObject* value) {
  int has_text = PyObject_IsTrue(value);
  if (has_text < 0) return PyRef();
  return has_text ? PyRef::steal(format_exception_only(value)) : PyRef::borrow(state().empty_str);
}

// The direct path of new_java_exception; false with nothing set where the
// steps must run instead.
bool direct_java_exception(JNIEnv* env, PyObject* value, const Frames& frames, PyObject* throwable, Seen* seen,
                           JavaException* out, bool* failed) {
  *failed = true;
  jni::Local<jobjectArray> array = frames_as_array(env, frames.elements);
  if (!array) {
    *failed = PyErr_Occurred() != nullptr;
    return false;
  }
  PyRef text = message_of(value);
  jni::Local<> exc = text ? direct_exception(env, text.get(), array.get()) : jni::Local<>();
  if (!exc) return false;
  out->object = std::move(exc);
  *failed = value != Py_None && !attach_python(env, out->object.get(), value, throwable, seen);
  return !*failed;
}

// A new Java exception of the named class (PyException by default) whose
// message is the one-line Python text.
bool new_java_exception(JNIEnv* env, PyObject* value, PyObject* java_cls_name, const Frames& frames,
                        PyObject* throwable, Seen* seen, JavaException* out) {
  if (frames.direct && java_cls_name == Py_None && direct_exception_applies(env)) {
    bool failed;
    if (direct_java_exception(env, value, frames, throwable, seen, out, &failed)) return true;
    if (failed) return false;
  }
  int named = PyObject_IsTrue(java_cls_name);
  if (named < 0) return false;
  PyRef name = named ? PyRef::borrow(java_cls_name) : module_global(state().s.fqn_PyException);
  PyRef cls = name ? jclass(name.get()) : PyRef();
  PyRef text = cls ? message_of(value) : PyRef();
  PyRef exc = text ? call(cls.get(), text.get()) : PyRef();
  if (!exc) return false;
  PyRef set = getattr(exc.get(), state().s.setStackTrace);
  PyRef java_frames = set ? call_method(exc.get(), state().s.getStackTrace) : PyRef();
  PyRef python_frames = java_frames ? list_of(env, frames) : PyRef();
  PyRef all = python_frames ? PyRef::steal(PyNumber_Add(python_frames.get(), java_frames.get())) : PyRef();
  if (!all || !call(set.get(), all.get())) return false;
  out->proxy = std::move(exc);
  if (named || value == Py_None) return true;
  jobject obj = out->get();
  return obj && attach_python(env, obj, value, throwable, seen);
}

bool python_frames_of(JNIEnv* env, PyObject* tb, Frames* frames) {
  int has_frames = PyObject_IsTrue(tb);
  if (has_frames < 0) return false;
  PyRef fn = has_frames ? module_global(state().s.tb_to_java) : PyRef();
  if (has_frames && !fn) return false;
  // The module's own function, called here with the thread's env (with the
  // recursion check of a call of a builtin function).
  bool own = !has_frames || package::is_own(fn.get(), package::Function::kTbToJava);
  frames->direct = own && direct_exception_applies(env);
  if (!has_frames) {
    if (!frames->direct) frames->list = PyRef::steal(PyList_New(0));
    return frames->direct || frames->list;
  }
  if (!own) {
    frames->list = call(fn.get(), tb);
    return static_cast<bool>(frames->list);
  }
  if (Py_EnterRecursiveCall(" while calling a Python object")) return false;
  bool ok = frames->direct ? tb_to_java_frames(env, tb, &frames->elements)
                           : static_cast<bool>(frames->list = tb_to_java_with(env, tb));
  Py_LeaveRecursiveCall();
  return ok;
}

// The proxy of the Java exception that a Python exception went through Java
// as, when it came back as itself and that Java exception still lives; an
// empty PyRef otherwise, with no error set.
PyRef java_side_of(JNIEnv* env, PyObject* value) {
  if (!PyExceptionInstance_Check(value)) return PyRef();
  PyObject** dict = _PyObject_GetDictPtr(value);
  PyObject* weak = dict && *dict ? PyDict_GetItemString(*dict, contract::kJavaExceptionAttr) : nullptr;
  if (!weak || !PyObject_TypeCheck(weak, state().JNIRef)) {
    PyErr_Clear();
    return PyRef();
  }
  jni::Local<> obj = jni::Local<>::copy(env, reinterpret_cast<contract::JNIRef*>(weak)->obj);
  PyRef holder = obj ? local_ref(env, obj.get()) : PyRef();
  PyRef proxy = holder ? PyRef::steal(capi.j2p(env, reinterpret_cast<contract::JNIRef*>(holder.get()))) : PyRef();
  if (!proxy) PyErr_Clear();
  return proxy;
}

bool convert(JNIEnv* env, PyObject* exc_info, PyObject* java_cls_name, JavaException* out) {
  PyRef triple[3];
  if (!unpack(exc_info, triple, 3)) return false;
  PyObject* value = triple[1].get();
  Frames frames;
  if (!python_frames_of(env, triple[2].get(), &frames)) return false;
  PyRef throwable = jclass(state().s.cls_Throwable);
  if (!throwable) return false;
  int is_java = PyObject_IsInstance(value, throwable.get());
  if (is_java < 0) return false;
  // Back into Java, a Python exception that came from there is the Java
  // exception it was, as a Java exception that Python let through is.
  PyRef java_side = is_java || java_cls_name != Py_None ? PyRef() : java_side_of(env, value);
  if (java_side) {
    value = java_side.get();
    is_java = 1;
  }
  if (is_java && java_cls_name == Py_None) {
    PyRef python_frames = list_of(env, frames);
    if (!python_frames || !merge_into_java_exception(value, throwable.get(), python_frames.get())) return false;
    out->proxy = PyRef::borrow(value);
  } else {
    Seen seen{value};
    if (!new_java_exception(env, value, java_cls_name, frames, throwable.get(), &seen, out)) return false;
  }
  if (out->object) return true;
  PyRef holder = getattr(out->proxy.get(), state().s._pelsor_this);
  if (holder && holder.get() != Py_None && !PyObject_TypeCheck(holder.get(), state().JNIRef)) {
    PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(holder.get())->tp_name,
                 state().JNIRef->tp_name);
    return false;
  }
  if (!holder) return false;
  // A holder of null (or none at all) has nothing that JNI could throw.
  jobject obj = holder.get() == Py_None ? nullptr : reinterpret_cast<contract::JNIRef*>(holder.get())->obj;
  out->object = jni::Local<>::copy(env, obj);
  return true;
}

// The Java exception that stands for `exc_info` (null for a holder of
// None); false with an error set.
bool convert_exception(JNIEnv* env, PyObject* exc_info, PyObject* java_cls_name, JavaException* out) {
  if (convert(env, exc_info, java_cls_name, out)) return true;
  add_traceback(kConvert, __LINE__);
  return false;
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
  JavaException exc;
  if (convert_exception(env, exc_info.get(), java_cls_name.get(), &exc)) {
    set_field(self->exc_info, Py_None);
    jobject obj = exc.object.get();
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
      PyRef parts = detail ? PyRef::steal(PyTuple_Pack(4, message.get(), state().s.msg_failed_to_merge, detail.get(),
                                                       state().s.close_bracket))
                           : PyRef();
      PyRef text = parts ? PyRef::steal(PyUnicode_Join(state().empty_str, parts.get())) : PyRef();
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
  attach_to_fallback(env, exc_info.get());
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
  PyRef sys = module_global(state().s.sys);
  PyRef info = sys ? call_method(sys.get(), state().s.exc_info) : PyRef();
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
#if PY_VERSION_HEX >= 0x03090000
  // An instance keeps its heap type; before 3.9 a subclass visits it itself.
  Py_VISIT(Py_TYPE(o));
#endif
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
  PyTypeObject* type = Py_TYPE(o);
  type->tp_free(o);
  Py_DECREF(type);
}

}  // namespace

const SavedExceptionVTable saved_exception_vtable = {saved_exception_throw};

namespace {

PyType_Slot saved_exception_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(saved_exception_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(saved_exception_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(saved_exception_clear)},
    {Py_tp_init, reinterpret_cast<void*>(saved_exception_init)},
    {Py_tp_new, reinterpret_cast<void*>(saved_exception_new)},
    {0, nullptr},
};

}  // namespace

// Made in each interpreter from this layout, as a type object belongs to one.
PyType_Spec saved_exception_layout = {
    "pelsor_java.SavedException",
    static_cast<int>(sizeof(SavedExceptionObject)),
    0,
#ifdef Py_TPFLAGS_IMMUTABLETYPE
    Py_TPFLAGS_IMMUTABLETYPE |
#endif
        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    saved_exception_slots,
};

}  // namespace pelsor

namespace pelsor {
namespace {

// The object a dotted name stands for among the modules already imported
// (nothing is imported for it), or NULL with no error set when none.
PyRef resolve(PyObject* name) {
  PyRef parts = PyRef::steal(PyUnicode_Split(name, state().s.dot, -1));
  if (!parts) return PyRef();
  Py_ssize_t n = PyList_GET_SIZE(parts.get());
  PyObject* modules = PyImport_GetModuleDict();
  for (Py_ssize_t split = n - 1; split >= 0; --split) {
    PyRef module_name = split == 0 ? PyRef::borrow(state().s.builtins) : PyRef();
    if (split > 0) {
      PyRef head = PyRef::steal(PyList_GetSlice(parts.get(), 0, split));
      module_name = head ? PyRef::steal(PyUnicode_Join(state().s.dot, head.get())) : PyRef();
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
      env, receiver(env, value), "pelsor_java.Java_com_kavreen_python_PyException_isInstanceNative", JNI_FALSE,
      [&]() -> Outcome<jboolean> {
        PyRef obj = PyRef::steal(capi.j2p_pyobject(env, value));
        PyRef holder = obj ? local_ref(env, name) : PyRef();
        PyRef text =
            holder ? PyRef::steal(capi.j2p_string(env, reinterpret_cast<contract::JNIRef*>(holder.get()))) : PyRef();
        if (!text) return Failed{};
        int found = is_subclass_named(reinterpret_cast<PyObject*>(Py_TYPE(obj.get())), text.get());
        if (found < 0) return Failed{};
        return static_cast<jboolean>(found ? JNI_TRUE : JNI_FALSE);
      });
}
