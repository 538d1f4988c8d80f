// The package's own functions and classes, as the direct paths recognise
// them.
#include "direct/package_view.h"

#include <atomic>
#include <cstring>

#include "exceptions/python_ops.h"

namespace pelsor::package {

namespace {

// The method definition of java.pelsor's function `name`, NULL where the
// module has no such function of its own.
PyMethodDef* method_of(PyObject* module, const char* name) {
  PyObject* fn = PyDict_GetItemString(PyModule_GetDict(module), name);
  if (!fn || !PyCFunction_Check(fn) || PyCFunction_GET_SELF(fn) != module) return nullptr;
  PyMethodDef* def = reinterpret_cast<PyCFunctionObject*>(fn)->m_ml;
  return std::strcmp(def->ml_name, name) == 0 ? def : nullptr;
}

// The definitions are the extension's own, the same in every interpreter:
// looked up once in the process. Interpreters with their own lock may look
// at once; each finds the same, so the first to finish publishes.
struct PackageDefs {
  std::atomic<bool> looked{false};
  std::atomic<PyMethodDef*> jarray{nullptr};
  std::atomic<PyMethodDef*> jclass{nullptr};

  void look() {
    PyRef pelsor = PyRef::steal(PyImport_Import(state().s.java_pelsor));
    if (pelsor && PyModule_Check(pelsor.get())) {
      jarray.store(method_of(pelsor.get(), "jarray"), std::memory_order_relaxed);
      jclass.store(method_of(pelsor.get(), "jclass"), std::memory_order_relaxed);
    }
    PyErr_Clear();
    looked.store(true, std::memory_order_release);
  }
};
PackageDefs defs;

PyMethodDef* def_of(Function which) {
  if (which == Function::kTbToJava) return &tb_to_java_def;
  if (!defs.looked.load(std::memory_order_acquire)) defs.look();
  return (which == Function::kJarray ? defs.jarray : defs.jclass).load(std::memory_order_relaxed);
}

}  // namespace

bool is_own(PyObject* fn, Function which) {
  if (!fn || !PyCFunction_Check(fn)) return false;
  PyMethodDef* def = def_of(which);
  return def && reinterpret_cast<PyCFunctionObject*>(fn)->m_ml == def;
}

OwnClass::OwnClass(PyObject* const* name, std::initializer_list<PyObject* const*> watched) : name_(name) {
  for (PyObject* const* w : watched) {
    if (count_ < kMaxWatched) watched_[count_++] = w;
  }
}

OwnClass::~OwnClass() {
  for (PyObject* found : found_) Py_XDECREF(found);
  Py_XDECREF(cls_);
}

bool OwnClass::ready() {
  if (looked_) return cls_ != nullptr;
  looked_ = true;
  PyRef pelsor = PyRef::steal(PyImport_Import(state().s.java_pelsor));
  PyObject* jclass = pelsor && PyModule_Check(pelsor.get())
                         ? PyDict_GetItemWithError(PyModule_GetDict(pelsor.get()), state().s.jclass)
                         : nullptr;
  PyRef cls = is_own(jclass, Function::kJclass) ? call(jclass, *name_) : PyRef();
  PyErr_Clear();
  if (!cls || !PyType_Check(cls.get())) return false;
  for (int i = 0; i < count_; ++i) {
    found_[i] = _PyType_Lookup(reinterpret_cast<PyTypeObject*>(cls.get()), *watched_[i]);
    Py_XINCREF(found_[i]);
  }
  call_ = Py_TYPE(cls.get())->tp_call;
  cls_ = cls.release();
  return true;
}

bool OwnClass::is(PyObject* cls) const {
  if (!cls_ || cls != cls_ || Py_TYPE(cls)->tp_call != call_) return false;
  for (int i = 0; i < count_; ++i) {
    if (_PyType_Lookup(reinterpret_cast<PyTypeObject*>(cls), *watched_[i]) != found_[i]) return false;
  }
  return true;
}

}  // namespace pelsor::package
