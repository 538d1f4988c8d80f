// Calling the object a Java PyObject stands for, or one of its attributes,
// with Java's mixed array of positional arguments and Kwargs. While the
// package's own functions are bound, call_direct.cpp makes the same call
// without the array's Python view.
#include "pyobject/calls.h"

#include "pelsor/java_classes.h"
#include "pelsor/jni_refs.h"

using namespace pelsor;

namespace pelsor {

void keyword_repeated(PyObject* key) {
  PyRef text = PyRef::steal(PyObject_Format(key, state().empty_str));
  if (!text) return;
  PyRef head = PyRef::steal(PyUnicode_Concat(state().s.msg_keyword_repeated, text.get()));
  if (!head) return;
  PyRef message = PyRef::steal(PyUnicode_Concat(head.get(), state().s.quote));
  if (message) PyErr_SetObject(state().SyntaxError, message.get());
}

bool refuse_positional_after_keyword() {
  PyErr_SetObject(state().SyntaxError, state().tuple_positional_after_keyword);
  return false;
}

}  // namespace pelsor

namespace {

constexpr const char* kCallWhere = "pelsor_java.call";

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
  PyRef java = module_global(state().s.java);
  if (!java) return PyRef();
  PyRef jarray = PyRef::steal(PyObject_GetAttr(java.get(), state().s.jarray));
  if (!jarray) return PyRef();
  PyRef array_class = call_one(jarray.get(), state().s.sig_object);
  if (!array_class) return PyRef();
  PyRef instance = local_ref(env, args);
  if (!instance) return PyRef();
  PyRef kwargs = PyRef::steal(PyDict_New());
  if (!kwargs || PyDict_SetItem(kwargs.get(), state().s.instance, instance.get()) < 0) return PyRef();
  return PyRef::steal(PyObject_Call(array_class.get(), state().empty_tuple, kwargs.get()));
}

PyRef kwarg_class() {
  PyRef java = module_global(state().s.java);
  if (!java) return PyRef();
  PyRef jclass = PyRef::steal(PyObject_GetAttr(java.get(), state().s.jclass));
  if (!jclass) return PyRef();
  return call_one(jclass.get(), state().s.cls_Kwarg);
}

// A Kwarg's Python value: its `key` and `value` attributes.
bool add_kwarg_attributes(PyObject* keywords, PyObject* item) {
  PyRef key = PyRef::steal(PyObject_GetAttr(item, state().s.key));
  return key && add_keyword(keywords, key.get(), [&] { return PyRef::steal(PyObject_GetAttr(item, state().s.value)); });
}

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
      if (PyDict_GET_SIZE(keywords) != 0) return refuse_positional_after_keyword();
      if (PyList_Append(positional, item.get()) < 0) return false;
      continue;
    }
    if (!add_kwarg_attributes(keywords, item.get())) return false;
  }
  return !PyErr_Occurred();
}

PyRef call_with(JNIEnv* env, PyObject* callable, jobjectArray args, const KnownArguments& known) {
  if (args && direct_call_applies(env)) return direct_call(env, callable, args, known);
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

// The call with one argument that Java passed as itself; the steps above
// get it in an array of its own, as Java would have passed it.
PyRef call_with(JNIEnv* env, PyObject* callable, const OneArgument& one) {
  if (direct_call_applies(env)) return direct_call(env, callable, one);
  bool object = java::ObjectClass.ready(env);
  auto array =
      jni::Local<jobjectArray>::adopt(env, object ? env->NewObjectArray(1, java::ObjectClass.cls(), one.arg) : nullptr);
  if (!array) {
    java_failed(env);
    return PyRef();
  }
  return call_with(env, callable, array.get(), KnownArguments{});
}

// The arguments of a call as the call natives take them (PyObject.java):
// the array and what Java saw of it, or, where `one` is not null, that lone
// argument with its kind in `kinds` and its value in `first`.
struct JavaArguments {
  jobjectArray args;
  jobject one;
  jlong kinds;
  jlong first;
  jlong second;
  jlongArray more;
};

PyRef call_with(JNIEnv* env, PyObject* callable, const JavaArguments& a) {
  if (a.one) return call_with(env, callable, OneArgument{a.one, static_cast<jint>(a.kinds), a.first});
  return call_with(env, callable, a.args, KnownArguments{a.kinds, a.first, a.second, a.more});
}

// The callable of a call native: the object that `self` stands for, or its
// attribute `name` where there is a name.
PyRef callee(JNIEnv* env, jobject self, jstring name) {
  PyRef obj = this_object(env, self);
  if (!obj || !name) return obj;
  PyRef attr_name = j2p_string(env, name);
  if (!attr_name) return PyRef();
  return get_attribute(obj.get(), attr_name.get());
}

// The frame of every call native: the call of the callable with the
// arguments, its result given to `convert` for Java.
template <typename R, typename Convert>
R call_native(JNIEnv* env, jobject self, jstring name, const JavaArguments& arguments, const char* where, R zero,
              Convert&& convert) {
  return native_frame<R>(env, receiver(env, self), where, zero, [&]() -> Outcome<R> {
    PyRef callable = callee(env, self, name);
    if (!callable) return Failed{};
    PyRef result = call_with(env, callable.get(), arguments);
    if (!result) {
      add_traceback(kCallWhere, __LINE__);
      return Failed{};
    }
    return convert(result.get());
  });
}

// The three results of a call native: a handle; the result converted for
// Java as toJava converts, with no handle made for it (`is_string` tells
// that `cls` is String); or the 64 bits of a primitive result of index
// `result_kind`.
jlong call_for_handle(JNIEnv* env, jobject self, jstring name, const JavaArguments& arguments, const char* where) {
  return call_native<jlong>(env, self, name, arguments, where, 0, [&](PyObject* result) {
    jlong handle = capi.p2j_pyobject(env, result);
    if (handle == 0 && PyErr_Occurred()) add_traceback(kCallWhere, __LINE__);
    return handle_outcome(handle);
  });
}

jobject call_for_object(JNIEnv* env, jobject self, jstring name, jclass cls, jboolean is_string,
                        const JavaArguments& arguments, const char* where) {
  return call_native<jobject>(env, self, name, arguments, where, nullptr,
                              [&](PyObject* result) { return java_value(env, result, cls, where, is_string); });
}

jlong call_for_primitive(JNIEnv* env, jobject self, jstring name, jint result_kind, const JavaArguments& arguments,
                         const char* where) {
  return call_native<jlong>(env, self, name, arguments, where, 0,
                            [&](PyObject* result) { return primitive_bits(env, result, result_kind, where); });
}

}  // namespace

extern "C" JNIEXPORT jlong JNICALL Java_com_kavreen_python_PyObject_callThrowsNative(JNIEnv* env, jobject self,
                                                                                     jobjectArray args, jlong kinds,
                                                                                     jlong first, jlong second,
                                                                                     jlongArray more) {
  return call_for_handle(env, self, nullptr, {args, nullptr, kinds, first, second, more},
                         "pelsor_java.Java_com_kavreen_python_PyObject_callThrowsNative");
}

extern "C" JNIEXPORT jlong JNICALL Java_com_kavreen_python_PyObject_callAttrThrowsNative(JNIEnv* env, jobject self,
                                                                                         jstring name,
                                                                                         jobjectArray args, jlong kinds,
                                                                                         jlong first, jlong second,
                                                                                         jlongArray more) {
  return call_for_handle(env, self, name, {args, nullptr, kinds, first, second, more},
                         "pelsor_java.Java_com_kavreen_python_PyObject_callAttrThrowsNative");
}

extern "C" JNIEXPORT jobject JNICALL Java_com_kavreen_python_PyObject_callAsNative(JNIEnv* env, jobject self,
                                                                                   jclass cls, jboolean is_string,
                                                                                   jobjectArray args, jobject one,
                                                                                   jlong kinds, jlong first,
                                                                                   jlong second, jlongArray more) {
  return call_for_object(env, self, nullptr, cls, is_string, {args, one, kinds, first, second, more},
                         "pelsor_java.Java_com_kavreen_python_PyObject_callAsNative");
}

extern "C" JNIEXPORT jobject JNICALL Java_com_kavreen_python_PyObject_callAttrAsNative(
    JNIEnv* env, jobject self, jstring name, jclass cls, jboolean is_string, jobjectArray args, jobject one,
    jlong kinds, jlong first, jlong second, jlongArray more) {
  return call_for_object(env, self, name, cls, is_string, {args, one, kinds, first, second, more},
                         "pelsor_java.Java_com_kavreen_python_PyObject_callAttrAsNative");
}

extern "C" JNIEXPORT jlong JNICALL Java_com_kavreen_python_PyObject_callAsPrimitiveNative(
    JNIEnv* env, jobject self, jint result, jobjectArray args, jobject one, jlong kinds, jlong first, jlong second,
    jlongArray more) {
  return call_for_primitive(env, self, nullptr, result, {args, one, kinds, first, second, more},
                            "pelsor_java.Java_com_kavreen_python_PyObject_callAsPrimitiveNative");
}

extern "C" JNIEXPORT jlong JNICALL Java_com_kavreen_python_PyObject_callAttrAsPrimitiveNative(
    JNIEnv* env, jobject self, jstring name, jint result, jobjectArray args, jobject one, jlong kinds, jlong first,
    jlong second, jlongArray more) {
  return call_for_primitive(env, self, name, result, {args, one, kinds, first, second, more},
                            "pelsor_java.Java_com_kavreen_python_PyObject_callAttrAsPrimitiveNative");
}
