// Placeholders until the exception conversion lands: every conversion takes
// the fallback of SavedException.throw.
#include "pelsor_java.h"

namespace pelsor {

PyObject* convert_exception(PyObject*, PyObject*) {
  PyErr_SetString(PyExc_NotImplementedError, "exception conversion is not built yet");
  return nullptr;
}

namespace {
PyObject* not_built(PyObject*, PyObject*) {
  PyErr_SetString(PyExc_NotImplementedError, "not built yet");
  return nullptr;
}
}  // namespace

PyMethodDef tb_to_java_def = {"tb_to_java", not_built, METH_O, nullptr};
PyMethodDef unpickle_saved_exception_def = {"__pyx_unpickle_SavedException", not_built, METH_VARARGS, nullptr};
PyMethodDef saved_exception_reduce_def = {"__reduce__", not_built, METH_NOARGS, nullptr};
PyMethodDef saved_exception_setstate_def = {"__setstate__", not_built, METH_O, nullptr};

}  // namespace pelsor
