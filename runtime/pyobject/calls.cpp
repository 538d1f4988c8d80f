// Calling the object a Java PyObject stands for, or one of its attributes,
// with Java's mixed array of positional arguments and Kwargs. While the
// package's own functions are bound, call_direct.cpp makes the same call
// without the array's Python view.
#include "pyobject/calls.h"

#include "pelsor/jni_refs.h"

using namespace pelsor;

namespace pelsor {

void keyword_repeated(PyObject* key) {
  PyRef text = PyRef::steal(PyObject_Format(key, state.empty_str));
  if (!text) return;
  PyRef head = PyRef::steal(PyUnicode_Concat(state.s.msg_keyword_repeated, text.get()));
  if (!head) return;
  PyRef message = PyRef::steal(PyUnicode_Concat(head.get(), state.s.quote));
  if (message) PyErr_SetObject(state.SyntaxError, message.get());
}

bool refuse_positional_after_keyword() {
  PyErr_SetObject(state.SyntaxError, state.tuple_positional_after_keyword);
  return false;
}

}  // namespace pelsor

namespace {

constexpr const char* kCallWhere = "pelsor_java.call";
// The traceback names of the typed calls, each shared by its two overloads.
constexpr const char* kCallAsWhere = "pelsor_java.Java_com_kavreen_python_PyObject_callAsNative";
constexpr const char* kCallAttrAsWhere = "pelsor_java.Java_com_kavreen_python_PyObject_callAttrAsNative";
constexpr const char* kCallAsPrimitiveWhere = "pelsor_java.Java_com_kavreen_python_PyObject_callAsPrimitiveNative";
constexpr const char* kCallAttrAsPrimitiveWhere =
    "pelsor_java.Java_com_kavreen_python_PyObject_callAttrAsPrimitiveNative";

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

// A Kwarg's Python value: its `key` and `value` attributes.
bool add_kwarg_attributes(PyObject* keywords, PyObject* item) {
  PyRef key = PyRef::steal(PyObject_GetAttr(item, state.s.key));
  return key && add_keyword(keywords, key.get(), [&] { return PyRef::steal(PyObject_GetAttr(item, state.s.value)); });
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
  auto object = jni::Local<jclass>::adopt(env, env->FindClass("java/lang/Object"));
  auto array = jni::Local<jobjectArray>::adopt(env, object ? env->NewObjectArray(1, object.get(), one.arg) : nullptr);
  if (!array) {
    java_failed(env);
    return PyRef();
  }
  return call_with(env, callable, array.get(), KnownArguments{});
}

// 0 with an error set is a failure; 0 alone is the handle of a result.
jlong call(JNIEnv* env, PyObject* callable, jobjectArray args, const KnownArguments& known) {
  PyRef result = call_with(env, callable, args, known);
  jlong handle = result ? state.p2j_pyobject(env, result.get()) : 0;
  if (handle == 0 && PyErr_Occurred()) add_traceback(kCallWhere, __LINE__);
  return handle;
}

// The same call, its result converted for Java as toJava converts, with no
// handle made for it; `arguments` are an array with what Java saw of it, or
// a OneArgument. `is_string` tells that `cls` is String.
template <typename... Arguments>
Outcome<jobject> call_as(JNIEnv* env, PyObject* callable, jclass cls, bool is_string, const Where& where,
                         const Arguments&... arguments) {
  PyRef result = call_with(env, callable, arguments...);
  if (!result) {
    add_traceback(kCallWhere, __LINE__);
    return Failed{};
  }
  return java_value(env, result.get(), cls, where, is_string);
}

template <typename... Arguments>
Outcome<jlong> call_as_primitive(JNIEnv* env, PyObject* callable, jint kind, const Where& where,
                                 const Arguments&... arguments) {
  PyRef result = call_with(env, callable, arguments...);
  if (!result) {
    add_traceback(kCallWhere, __LINE__);
    return Failed{};
  }
  return primitive_bits(env, result.get(), kind, where);
}

// The attribute `name` of the object that `self` stands for.
PyRef attribute_of(JNIEnv* env, jobject self, jstring name) {
  PyRef obj = this_object(env, self);
  if (!obj) return PyRef();
  PyRef attr_name = j2p_string(env, name);
  if (!attr_name) return PyRef();
  return get_attribute(obj.get(), attr_name.get());
}

}  // namespace

extern "C" JNIEXPORT jlong JNICALL Java_com_kavreen_python_PyObject_callThrowsNative(JNIEnv* env, jobject self,
                                                                                     jobjectArray args, jlong kinds,
                                                                                     jlong first, jlong second,
                                                                                     jlongArray more) {
  return native_frame<jlong>(env, "pelsor_java.Java_com_kavreen_python_PyObject_callThrowsNative", 0,
                             [&]() -> Outcome<jlong> {
                               PyRef obj = this_object(env, self);
                               if (!obj) return Failed{};
                               return handle_outcome(call(env, obj.get(), args, {kinds, first, second, more}));
                             });
}

extern "C" JNIEXPORT jlong JNICALL Java_com_kavreen_python_PyObject_callAttrThrowsNative(JNIEnv* env, jobject self,
                                                                                         jstring name,
                                                                                         jobjectArray args, jlong kinds,
                                                                                         jlong first, jlong second,
                                                                                         jlongArray more) {
  return native_frame<jlong>(env, "pelsor_java.Java_com_kavreen_python_PyObject_callAttrThrowsNative", 0,
                             [&]() -> Outcome<jlong> {
                               PyRef attr = attribute_of(env, self, name);
                               if (!attr) return Failed{};
                               return handle_outcome(call(env, attr.get(), args, {kinds, first, second, more}));
                             });
}

// The typed calls are overloaded in Java (an array of arguments, or one
// argument of its own), so their exported names carry the signature.
extern "C" JNIEXPORT jobject JNICALL
Java_com_kavreen_python_PyObject_callAsNative__Ljava_lang_Class_2_3Ljava_lang_Object_2JJJ_3J(
    JNIEnv* env, jobject self, jclass cls, jobjectArray args, jlong kinds, jlong first, jlong second, jlongArray more) {
  return native_frame<jobject>(env, kCallAsWhere, nullptr, [&]() -> Outcome<jobject> {
    PyRef obj = this_object(env, self);
    if (!obj) return Failed{};
    return call_as(env, obj.get(), cls, false, kCallAsWhere, args, KnownArguments{kinds, first, second, more});
  });
}

extern "C" JNIEXPORT jobject JNICALL
Java_com_kavreen_python_PyObject_callAsNative__Ljava_lang_Class_2ZLjava_lang_Object_2IJ(JNIEnv* env, jobject self,
                                                                                        jclass cls, jboolean is_string,
                                                                                        jobject arg, jint kind,
                                                                                        jlong bits) {
  return native_frame<jobject>(env, kCallAsWhere, nullptr, [&]() -> Outcome<jobject> {
    PyRef obj = this_object(env, self);
    if (!obj) return Failed{};
    return call_as(env, obj.get(), cls, is_string, kCallAsWhere, OneArgument{arg, kind, bits});
  });
}

extern "C" JNIEXPORT jobject JNICALL
Java_com_kavreen_python_PyObject_callAttrAsNative__Ljava_lang_String_2Ljava_lang_Class_2_3Ljava_lang_Object_2JJJ_3J(
    JNIEnv* env, jobject self, jstring name, jclass cls, jobjectArray args, jlong kinds, jlong first, jlong second,
    jlongArray more) {
  return native_frame<jobject>(env, kCallAttrAsWhere, nullptr, [&]() -> Outcome<jobject> {
    PyRef attr = attribute_of(env, self, name);
    if (!attr) return Failed{};
    return call_as(env, attr.get(), cls, false, kCallAttrAsWhere, args, KnownArguments{kinds, first, second, more});
  });
}

extern "C" JNIEXPORT jobject JNICALL
Java_com_kavreen_python_PyObject_callAttrAsNative__Ljava_lang_String_2Ljava_lang_Class_2ZLjava_lang_Object_2IJ(
    JNIEnv* env, jobject self, jstring name, jclass cls, jboolean is_string, jobject arg, jint kind, jlong bits) {
  return native_frame<jobject>(env, kCallAttrAsWhere, nullptr, [&]() -> Outcome<jobject> {
    PyRef attr = attribute_of(env, self, name);
    if (!attr) return Failed{};
    return call_as(env, attr.get(), cls, is_string, kCallAttrAsWhere, OneArgument{arg, kind, bits});
  });
}

extern "C" JNIEXPORT jlong JNICALL Java_com_kavreen_python_PyObject_callAsPrimitiveNative__I_3Ljava_lang_Object_2JJJ_3J(
    JNIEnv* env, jobject self, jint kind, jobjectArray args, jlong kinds, jlong first, jlong second, jlongArray more) {
  return native_frame<jlong>(env, kCallAsPrimitiveWhere, 0, [&]() -> Outcome<jlong> {
    PyRef obj = this_object(env, self);
    if (!obj) return Failed{};
    return call_as_primitive(env, obj.get(), kind, kCallAsPrimitiveWhere, args,
                             KnownArguments{kinds, first, second, more});
  });
}

extern "C" JNIEXPORT jlong JNICALL Java_com_kavreen_python_PyObject_callAsPrimitiveNative__ILjava_lang_Object_2IJ(
    JNIEnv* env, jobject self, jint kind, jobject arg, jint arg_kind, jlong bits) {
  return native_frame<jlong>(env, kCallAsPrimitiveWhere, 0, [&]() -> Outcome<jlong> {
    PyRef obj = this_object(env, self);
    if (!obj) return Failed{};
    return call_as_primitive(env, obj.get(), kind, kCallAsPrimitiveWhere, OneArgument{arg, arg_kind, bits});
  });
}

extern "C" JNIEXPORT jlong JNICALL
Java_com_kavreen_python_PyObject_callAttrAsPrimitiveNative__Ljava_lang_String_2I_3Ljava_lang_Object_2JJJ_3J(
    JNIEnv* env, jobject self, jstring name, jint kind, jobjectArray args, jlong kinds, jlong first, jlong second,
    jlongArray more) {
  return native_frame<jlong>(env, kCallAttrAsPrimitiveWhere, 0, [&]() -> Outcome<jlong> {
    PyRef attr = attribute_of(env, self, name);
    if (!attr) return Failed{};
    return call_as_primitive(env, attr.get(), kind, kCallAttrAsPrimitiveWhere, args,
                             KnownArguments{kinds, first, second, more});
  });
}

extern "C" JNIEXPORT jlong JNICALL
Java_com_kavreen_python_PyObject_callAttrAsPrimitiveNative__Ljava_lang_String_2ILjava_lang_Object_2IJ(
    JNIEnv* env, jobject self, jstring name, jint kind, jobject arg, jint arg_kind, jlong bits) {
  return native_frame<jlong>(env, kCallAttrAsPrimitiveWhere, 0, [&]() -> Outcome<jlong> {
    PyRef attr = attribute_of(env, self, name);
    if (!attr) return Failed{};
    return call_as_primitive(env, attr.get(), kind, kCallAttrAsPrimitiveWhere, OneArgument{arg, arg_kind, bits});
  });
}
