// SavedException: the record of a Python exception that must reach Java,
// and its C-level method `throw`.
#include "exceptions/frame.h"
#include "pelsor_java.h"

namespace pelsor {
namespace {

constexpr const char* kThrow = "pelsor_java.SavedException.throw";

void set_field(PyObject*& field, PyObject* value) {
  PyObject* old = field;
  Py_INCREF(value);
  field = value;
  Py_DECREF(old);
}

}  // namespace

// Returns the JNIRef of the Java exception that stands for `exc_info`.
PyObject* convert_exception(PyObject* exc_info, PyObject* java_cls_name);

namespace {

PyObject* saved_exception_throw(SavedExceptionObject* self, JNIEnv* env) {
  PyRef message = PyRef::steal(format_exception(self->exc_info));
  if (!message) {
    add_traceback(kThrow, __LINE__);
    return nullptr;
  }
  ExcInfoGuard saved;
  PyRef holder = PyRef::steal(convert_exception(self->exc_info, self->java_cls_name));
  if (holder) {
    set_field(self->exc_info, Py_None);
    jint rc = env->Throw(static_cast<jthrowable>(reinterpret_cast<contract::JNIRef*>(holder.get())->obj));
    if (rc == 0) {
      saved.drop();
      Py_RETURN_NONE;
    }
    PyErr_Format(PyExc_Exception, "Throw failed: %d", static_cast<int>(rc));
  }

  add_traceback(kThrow, __LINE__);
  PyRef bytes;
  {
    HandledException failure;
    if (failure.take()) {
      PyRef detail = PyRef::steal(format_exception());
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
  static const char* keywords[] = {"java_cls_name", nullptr};
  PyObject* java_cls_name = Py_None;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O:SavedException", const_cast<char**>(keywords), &java_cls_name)) {
    add_traceback("pelsor_java.SavedException.__init__", __LINE__);
    return -1;
  }
  PyRef sys = module_global(state.s.sys);
  PyRef fn = sys ? PyRef::steal(PyObject_GetAttr(sys.get(), state.s.exc_info)) : PyRef();
  PyRef info = fn ? PyRef::steal(PyObject_CallObject(fn.get(), nullptr)) : PyRef();
  if (!info) {
    add_traceback("pelsor_java.SavedException.__init__", __LINE__);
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
