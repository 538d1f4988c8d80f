// Calling the object a Java PyObject stands for, or one of its attributes,
// with Java's mixed array of positional arguments and Kwargs.
#include "pyobject/code_strings.h"
#include "pyobject/objects.h"

using namespace pelsor;

namespace {

constexpr const char* kCallWhere = "pelsor_java.call";

PyRef call_one(PyObject* fn, PyObject* arg) { return PyRef::steal(_PyObject_Vectorcall(fn, &arg, 1, nullptr)); }

// The arguments as Python sees them: the java package's view of the array,
// or a lone None for a null array.
PyRef argument_sequence(JNIEnv* env, jobjectArray args) {
  if (!args) {
    PyRef list = PyRef::steal(PyList_New(1));
    if (!list) return PyRef();
    Py_INCREF(Py_None);
    PyList_SET_ITEM(list.get(), 0, Py_None);
    return list;
  }
  PyRef java = module_global(state.s.java);
  if (!java) return PyRef();
  PyRef jarray = PyRef::steal(PyObject_GetAttr(java.get(), state.s.jarray));
  if (!jarray) return PyRef();
  PyRef array_class = call_one(jarray.get(), state.s.sig_object);
  if (!array_class) return PyRef();
  PyRef instance = local_ref(env, args);
  if (!instance) return PyRef();
  PyRef kwargs = PyRef::steal(PyDict_New());
  if (!kwargs || PyDict_SetItem(kwargs.get(), state.s.instance, instance.get()) < 0) return PyRef();
  return PyRef::steal(PyObject_Call(array_class.get(), state.empty_tuple, kwargs.get()));
}

PyRef kwarg_class() {
  PyRef java = module_global(state.s.java);
  if (!java) return PyRef();
  PyRef jclass = PyRef::steal(PyObject_GetAttr(java.get(), state.s.jclass));
  if (!jclass) return PyRef();
  return call_one(jclass.get(), state.s.cls_Kwarg);
}

void keyword_repeated(PyObject* key) {
  PyRef text = PyRef::steal(PyObject_Format(key, state.empty_str));
  if (!text) return;
  PyRef head = PyRef::steal(PyUnicode_Concat(state.s.msg_keyword_repeated, text.get()));
  if (!head) return;
  PyRef message = PyRef::steal(PyUnicode_Concat(head.get(), state.s.quote));
  if (message) PyErr_SetObject(state.SyntaxError, message.get());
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
    PyObject* found = _PyType_Lookup(Py_TYPE(cls), state.s.__instancecheck__);
    if (!found || Py_TYPE(found) != &PyMethodDescr_Type) return;
    PyMethodDef* def = reinterpret_cast<PyMethodDescrObject*>(found)->d_method;
    if ((def->ml_flags & ~METH_COEXIST) == METH_O) check_ = def->ml_meth;
  }

  int operator()(PyObject* item) const {
    if (!check_) return PyObject_IsInstance(item, cls_);
    if (Py_TYPE(item) == reinterpret_cast<PyTypeObject*>(cls_)) return 1;
    if (Py_EnterRecursiveCall(" in __instancecheck__")) return -1;
    PyObject* result = nullptr;
    if (!Py_EnterRecursiveCall(" while calling a Python object")) {
      result = check_(cls_, item);
      Py_LeaveRecursiveCall();
    }
    Py_LeaveRecursiveCall();
    if (!result) return -1;
    int truth = PyObject_IsTrue(result);
    Py_DECREF(result);
    return truth;
  }

 private:
  PyObject* cls_;
  PyCFunction check_ = nullptr;
};

// Positional elements in order, then Kwargs, as Python's own call syntax
// demands; refused before the callee can see any of it.
bool sort_arguments(PyObject* sequence, PyObject* kwarg, PyObject* positional, PyObject* keywords) {
  PyRef iterator = PyRef::steal(PyObject_GetIter(sequence));
  if (!iterator) return false;
  const InstanceTest is_instance(kwarg);
  while (PyRef item = PyRef::steal(PyIter_Next(iterator.get()))) {
    int is_kwarg = is_instance(item.get());
    if (is_kwarg < 0) return false;
    if (!is_kwarg) {
      if (PyDict_GET_SIZE(keywords) != 0) {
        PyErr_SetObject(state.SyntaxError, state.tuple_positional_after_keyword);
        return false;
      }
      if (PyList_Append(positional, item.get()) < 0) return false;
      continue;
    }
    PyRef key = PyRef::steal(PyObject_GetAttr(item.get(), state.s.key));
    if (!key) return false;
    int repeated = PyDict_Contains(keywords, key.get());
    if (repeated < 0) return false;
    if (repeated) {
      keyword_repeated(key.get());
      return false;
    }
    PyRef value = PyRef::steal(PyObject_GetAttr(item.get(), state.s.value));
    if (!value || PyDict_SetItem(keywords, key.get(), value.get()) < 0) return false;
  }
  return !PyErr_Occurred();
}

PyRef call_with(JNIEnv* env, PyObject* callable, jobjectArray args) {
  PyRef sequence = argument_sequence(env, args);
  if (!sequence) return PyRef();
  PyRef kwarg = kwarg_class();
  if (!kwarg) return PyRef();
  PyRef positional = PyRef::steal(PyList_New(0));
  PyRef keywords = PyRef::steal(PyDict_New());
  if (!positional || !keywords) return PyRef();
  if (!sort_arguments(sequence.get(), kwarg.get(), positional.get(), keywords.get())) return PyRef();
  PyRef tuple = PyRef::steal(PySequence_Tuple(positional.get()));
  if (!tuple) return PyRef();
  return PyRef::steal(call_from_java(callable, tuple.get(), keywords.get()));
}

// 0 with an error set is a failure; 0 alone is the handle of a result.
jlong call(JNIEnv* env, PyObject* callable, jobjectArray args) {
  PyRef result = call_with(env, callable, args);
  jlong handle = result ? state.p2j_pyobject(env, result.get()) : 0;
  if (handle == 0 && PyErr_Occurred()) add_traceback(kCallWhere, __LINE__);
  return handle;
}

}  // namespace

extern "C" JNIEXPORT jlong JNICALL Java_com_kavreen_python_PyObject_callThrowsNative(JNIEnv* env, jobject self,
                                                                                     jobjectArray args) {
  return native_frame<jlong>(env, "pelsor_java.Java_com_kavreen_python_PyObject_callThrowsNative", 0,
                             [&]() -> Outcome<jlong> {
                               PyRef obj = this_object(env, self);
                               if (!obj) return Failed{};
                               return handle_outcome(call(env, obj.get(), args));
                             });
}

extern "C" JNIEXPORT jlong JNICALL Java_com_kavreen_python_PyObject_callAttrThrowsNative(JNIEnv* env, jobject self,
                                                                                         jstring name,
                                                                                         jobjectArray args) {
  return native_frame<jlong>(env, "pelsor_java.Java_com_kavreen_python_PyObject_callAttrThrowsNative", 0,
                             [&]() -> Outcome<jlong> {
                               PyRef obj = this_object(env, self);
                               if (!obj) return Failed{};
                               PyRef attr_name = j2p_string(env, name);
                               if (!attr_name) return Failed{};
                               PyRef attr = PyRef::steal(PyObject_GetAttr(obj.get(), attr_name.get()));
                               obj.reset();
                               attr_name.reset();
                               if (!attr) return Failed{};
                               return handle_outcome(call(env, attr.get(), args));
                             });
}
