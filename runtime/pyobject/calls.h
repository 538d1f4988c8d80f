// What the described steps of a call (calls.cpp) and its direct path
// (call_direct.cpp) share.
#pragma once

#include "pyobject/call_arguments.h"
#include "pyobject/code_strings.h"
#include "pyobject/objects.h"

namespace pelsor {

inline PyRef call_one(PyObject* fn, PyObject* arg) { return PyRef::steal(_PyObject_Vectorcall(fn, &arg, 1, nullptr)); }

// The SyntaxError of a keyword given twice.
void keyword_repeated(PyObject* key);

// The SyntaxError of a positional argument after a keyword; false.
bool refuse_positional_after_keyword();

// Stores one keyword argument; its value is made only once the key is
// known to be new.
template <typename Value>
bool add_keyword(PyObject* keywords, PyObject* key, Value&& value) {
  int repeated = PyDict_Contains(keywords, key);
  if (repeated < 0) return false;
  if (repeated) {
    keyword_repeated(key);
    return false;
  }
  PyRef v = value();
  return v && PyDict_SetItem(keywords, key, v.get()) == 0;
}

// The instance test of PyObject_IsInstance against a class whose metaclass
// defines __instancecheck__ in C with one argument, as the java package's
// does. PyObject_IsInstance makes a bound method of it for every element and
// calls that through the generic call path; this calls the C function with
// the same recursion checks.
class InstanceTest {
 public:
  explicit InstanceTest(PyObject* cls) : cls_(cls) {
    if (PyType_CheckExact(cls) || PyTuple_Check(cls)) return;
    PyObject* found = _PyType_Lookup(Py_TYPE(cls), state().s.__instancecheck__);
    if (!found || Py_TYPE(found) != &PyMethodDescr_Type) return;
    PyMethodDef* def = reinterpret_cast<PyMethodDescrObject*>(found)->d_method;
    if ((def->ml_flags & ~METH_COEXIST) == METH_O) check_ = def->ml_meth;
  }

  int operator()(PyObject* item) const {
    if (!check_) return PyObject_IsInstance(item, cls_);
    if (Py_TYPE(item) == reinterpret_cast<PyTypeObject*>(cls_)) return 1;
    if (Py_EnterRecursiveCall(" in __instancecheck__")) return -1;
    PyRef result;
    if (!Py_EnterRecursiveCall(" while calling a Python object")) {
      result = PyRef::steal(check_(cls_, item));
      Py_LeaveRecursiveCall();
    }
    Py_LeaveRecursiveCall();
    return result ? PyObject_IsTrue(result.get()) : -1;
  }

 private:
  PyObject* cls_;
  PyCFunction check_ = nullptr;
};

// The direct path of a call (call_direct.cpp). Whether it stands for the
// described steps now; false (nothing set) when those must run. Only with
// the interpreter lock held.
bool direct_call_applies(JNIEnv* env);
// The call with the elements of `args` and what Java saw of them, as the
// described steps make it.
PyRef direct_call(JNIEnv* env, PyObject* callable, jobjectArray args, const KnownArguments& known);
// The call with one argument that Java passed as itself.
PyRef direct_call(JNIEnv* env, PyObject* callable, const OneArgument& one);

}  // namespace pelsor
