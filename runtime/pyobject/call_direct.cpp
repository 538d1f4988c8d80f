// The direct path of a call: what the described steps of calls.cpp make of
// Java's array of arguments, known without making the array's view.
#include <memory>

#include "direct/package_view.h"
#include "pelsor/java_classes.h"
#include "pelsor/jni_refs.h"
#include "pyobject/calls.h"

namespace pelsor {

namespace {

// The keywords of one call on the direct path, in their order. Keys that
// are exact str need no dictionary to find a repeated one: for them,
// equality is what a dictionary's hash and equality decide. The first key
// of another type, or more keys than kInline, moves them all into a
// dictionary, which then decides as the described steps do.
class Keywords {
 public:
  bool empty() const { return count_ == 0 && (!dict_ || PyDict_GET_SIZE(dict_.get()) == 0); }

  // Stores one keyword; its value is made only once the key is known to be
  // new. False with an error set.
  template <typename Value>
  bool add(PyObject* key, Value&& value) {
    if (!dict_ && (count_ == kInline || !PyUnicode_CheckExact(key)) && !to_dict()) return false;
    if (dict_) return add_keyword(dict_.get(), key, std::forward<Value>(value));
    for (Py_ssize_t i = 0; i < count_; ++i) {
      if (keys_[i].get() == key || PyUnicode_Compare(keys_[i].get(), key) == 0) {
        keyword_repeated(key);
        return false;
      }
    }
    PyRef v = value();
    if (!v) return false;
    keys_[count_] = PyRef::borrow(key);
    values_[count_++] = std::move(v);
    return true;
  }

  // A Kwarg's Python value: its `key` and `value` attributes.
  bool add_attributes(PyObject* item) {
    PyRef key = PyRef::steal(PyObject_GetAttr(item, state().s.key));
    return key && add(key.get(), [&] { return PyRef::steal(PyObject_GetAttr(item, state().s.value)); });
  }

  // Calls with the `count` items of `positional` and these keywords as a
  // vectorcall, which gives any callee what the call with a tuple and a
  // dictionary gives it. Each keyword came from one element of the array,
  // so its value fits into the tuple's slots after the items.
  PyRef vectorcall(PyObject* callable, PyObject* positional, Py_ssize_t count) {
    PyObject** items = &PyTuple_GET_ITEM(positional, 0);
    if (empty()) return PyRef::steal(_PyObject_Vectorcall(callable, items, count, nullptr));
    if (dict_) return vectorcall_dict(callable, positional, count);
    PyRef names = PyRef::steal(PyTuple_New(count_));
    if (!names) return PyRef();
    for (Py_ssize_t i = 0; i < count_; ++i) {
      PyTuple_SET_ITEM(names.get(), i, keys_[i].release());
      PyTuple_SET_ITEM(positional, count + i, values_[i].release());
    }
    count_ = 0;
    return PyRef::steal(_PyObject_Vectorcall(callable, items, count, names.get()));
  }

  // The keywords as a dictionary, NULL without error for none.
  PyRef dict() {
    if (empty()) return PyRef();
    if (!dict_ && !to_dict()) return PyRef();
    return PyRef::borrow(dict_.get());
  }

 private:
  static constexpr Py_ssize_t kInline = 8;

  bool to_dict() {
    dict_ = PyRef::steal(PyDict_New());
    if (!dict_) return false;
    for (Py_ssize_t i = 0; i < count_; ++i) {
      if (PyDict_SetItem(dict_.get(), keys_[i].get(), values_[i].get()) < 0) return false;
    }
    count_ = 0;
    return true;
  }

  PyRef vectorcall_dict(PyObject* callable, PyObject* positional, Py_ssize_t count) const {
    PyObject* keywords = dict_.get();
    PyRef names = PyRef::steal(PyTuple_New(PyDict_GET_SIZE(keywords)));
    if (!names) return PyRef();
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    for (Py_ssize_t i = 0; PyDict_Next(keywords, &pos, &key, &value); ++i) {
      Py_INCREF(key);
      PyTuple_SET_ITEM(names.get(), i, key);
      Py_INCREF(value);
      PyTuple_SET_ITEM(positional, count + i, value);
    }
    return PyRef::steal(_PyObject_Vectorcall(callable, &PyTuple_GET_ITEM(positional, 0), count, names.get()));
  }

  PyRef keys_[kInline];
  PyRef values_[kInline];
  Py_ssize_t count_ = 0;
  PyRef dict_;
};

// The direct path of a call: while the module global `java` is a module
// whose jarray and jclass are the package's own functions, what the described
// steps (calls.cpp) make of the array is known without making it. Each element is
// converted by the package's own conversion, as the array's view converts
// it; a Kwarg gives the key and value that its proxy's attributes give,
// read from its fields; any other element takes the package's instance test
// against the Kwarg class as there; the tuple is built once. Whenever
// `java`, `jarray` or `jclass` is rebound the described steps run
// unchanged; the package view's watch of the two dictionaries they are read
// from tells when to look again.
class DirectPath {
 public:
  // False (nothing set) when the described steps must run.
  bool applies(JNIEnv* env) {
    if (!ready_ && !prepare(env)) return false;
    return watch_.holds([this](PyObject* java_dict) { return own_functions(java_dict); });
  }

  PyRef call(JNIEnv* env, PyObject* callable, jobjectArray args, const KnownArguments& known) const {
    jsize n = env->GetArrayLength(args);
    PyRef positional = PyRef::steal(PyTuple_New(n));
    if (!positional) return PyRef();
    Py_ssize_t count = 0;
    Keywords keywords;
    jlong kinds = n <= KnownArguments::kMax ? known.kinds : 0;
    jlong boxes[KnownArguments::kMax];
    if (kinds) known.values(env, boxes);
    const jlong* box = boxes;
    for (jsize i = 0; i < n; ++i, kinds >>= KnownArguments::kWidth) {
      auto kind = static_cast<int>(kinds & KnownArguments::kMask);
      if (!add_element(env, args, i, kind, &box, positional.get(), &count, &keywords)) return PyRef();
    }
    // Builtin functions may take the namespace of __main__ (see
    // call_from_java); any other callable is called with the items in place.
    if (!PyCFunction_Check(callable)) return keywords.vectorcall(callable, positional.get(), count);
    PyRef dict = keywords.dict();
    if (!dict && PyErr_Occurred()) return PyRef();
    PyObject* tuple = positional.release();
    if (_PyTuple_Resize(&tuple, count) < 0) return PyRef();
    positional = PyRef::steal(tuple);
    return PyRef::steal(call_from_java(callable, positional.get(), dict.get()));
  }

  // The call with one argument that Java passed as itself, a String or a
  // box (never a Kwarg): what call() makes of an array holding only that
  // argument. Any callable but a builtin function takes its value from the
  // stack, as it would from the tuple's one slot.
  PyRef call(JNIEnv* env, PyObject* callable, const OneArgument& one) const {
    PyRef item;
    if (one.kind == KnownArguments::kString) {
      item = PyRef::steal(capi.j2p_string_obj(env, static_cast<jstring>(one.arg)));
    } else {
      item = PyRef::steal(capi.j2p_primitive(one.kind - KnownArguments::kFirstBox, one.bits));
    }
    if (!item) return PyRef();
    if (PyCFunction_Check(callable)) {
      PyRef positional = PyRef::steal(PyTuple_Pack(1, item.get()));
      return positional ? PyRef::steal(call_from_java(callable, positional.get(), nullptr)) : PyRef();
    }
    PyObject* items[] = {item.get()};
    return PyRef::steal(_PyObject_Vectorcall(callable, items, 1, nullptr));
  }

 private:
  // Adds element `i` of the array, of the kind that Java saw (see
  // KnownArguments): a box's value from its bits (the next of `*box`) and
  // a String's without the element's class test, since the conversion of an
  // object of that class gives what the package's conversion of those gives.
  bool add_element(JNIEnv* env, jobjectArray args, jsize i, int kind, const jlong** box, PyObject* positional,
                   Py_ssize_t* count, Keywords* keywords) const {
    if (KnownArguments::is_box(kind)) {
      PyRef item = PyRef::steal(capi.j2p_primitive(kind - KnownArguments::kFirstBox, *(*box)++));
      return item && add_positional(std::move(item), positional, count, *keywords);
    }
    auto element = jni::Local<>::adopt(env, env->GetObjectArrayElement(args, i));
    if (kind == KnownArguments::kString) {
      PyRef item = PyRef::steal(capi.j2p_string_obj(env, static_cast<jstring>(element.get())));
      return item && add_positional(std::move(item), positional, count, *keywords);
    }
    if (kind >= KnownArguments::kKwarg) {
      return add_kwarg(env, element.get(), kind - KnownArguments::kKwarg, box, keywords);
    }
    return add_argument(env, element.get(), positional, count, keywords);
  }

  // A Kwarg whose value is of `kind` (as above, 0 when not known): the key
  // and value that its proxy's attributes give, read from its fields. The
  // key is a String, and the conversion of any Java object gives what that
  // of a String does; the value is converted as add_element converts a
  // value of its kind.
  bool add_kwarg(JNIEnv* env, jobject kwarg, int kind, const jlong** box, Keywords* keywords) const {
    auto key_ref = jni::Local<jstring>::adopt(
        env, static_cast<jstring>(env->GetObjectField(kwarg, java::KwargClass.field(java::kwarg::kKey))));
    PyRef key = PyRef::steal(capi.j2p_string_obj(env, key_ref.get()));
    if (!key) return false;
    if (KnownArguments::is_box(kind)) {
      jlong bits = *(*box)++;
      return keywords->add(key.get(),
                           [&] { return PyRef::steal(capi.j2p_primitive(kind - KnownArguments::kFirstBox, bits)); });
    }
    return keywords->add(key.get(), [&] {
      auto value = jni::Local<>::adopt(env, env->GetObjectField(kwarg, java::KwargClass.field(java::kwarg::kValue)));
      return PyRef::steal(kind == KnownArguments::kString ? capi.j2p_string_obj(env, static_cast<jstring>(value.get()))
                                                          : capi.j2p_object(env, value.get()));
    });
  }

  // A positional item after the keywords is refused, as in sort_arguments.
  static bool add_positional(PyRef item, PyObject* positional, Py_ssize_t* count, const Keywords& keywords) {
    if (!keywords.empty()) return refuse_positional_after_keyword();
    PyTuple_SET_ITEM(positional, (*count)++, item.release());
    return true;
  }

  // Adds one Java argument: a Kwarg, or a Python object of the package's
  // Kwarg class, to the keywords (made at the first), anything else to the
  // positional items. False with an error set.
  bool add_argument(JNIEnv* env, jobject element, PyObject* positional, Py_ssize_t* count, Keywords* keywords) const {
    // The element's value, unless it is a Kwarg (NULL, nothing set): the
    // Kwarg test and the conversion's own class test are one.
    PyRef item = PyRef::steal(capi.j2p_argument(env, element, java::KwargClass.cls()));
    if (!item) {
      if (PyErr_Occurred()) return false;
      return add_kwarg(env, element, 0, nullptr, keywords);
    }
    int is_kwarg = never_a_proxy(item.get()) ? 0 : (*is_instance_)(item.get());
    if (is_kwarg < 0) return false;
    if (is_kwarg) return keywords->add_attributes(item.get());
    return add_positional(std::move(item), positional, count, *keywords);
  }

  // Whether `java`'s jarray and jclass are the package's own; the Kwarg
  // class and its instance test are made at the first time they are.
  bool own_functions(PyObject* java_dict) {
    PyObject* jclass = PyDict_GetItemWithError(java_dict, state().s.jclass);
    bool own = package::is_own(PyDict_GetItemWithError(java_dict, state().s.jarray), package::Function::kJarray) &&
               package::is_own(jclass, package::Function::kJclass);
    PyErr_Clear();
    if (own && !kwarg_class_) {
      // What the package's jclass gives for a name is the same class each time.
      kwarg_class_ = call_one(jclass, state().s.cls_Kwarg);
      PyErr_Clear();
    }
    if (own && kwarg_class_ && !is_instance_) is_instance_ = std::make_unique<InstanceTest>(kwarg_class_.get());
    return own && kwarg_class_;
  }

  // Values of these exact types are never instances of a class of the
  // package, whose instance test would only say so.
  static bool never_a_proxy(PyObject* v) {
    return v == Py_None || PyLong_CheckExact(v) || PyUnicode_CheckExact(v) || PyFloat_CheckExact(v) || PyBool_Check(v);
  }

  // Once; what it cannot find leaves the direct path off for good.
  [[gnu::noinline, gnu::cold]] bool prepare(JNIEnv* env) {
    if (looked_) return false;
    looked_ = true;
    ready_ = java::KwargClass.ready(env);
    if (!ready_) env->ExceptionClear();
    return ready_;
  }

  bool looked_ = false;
  bool ready_ = false;
  PyRef kwarg_class_;  // the Kwarg class of the package's jclass
  std::unique_ptr<InstanceTest> is_instance_;
  package::GlobalsWatch watch_{&state().s.java};
};
InterpreterLocal<DirectPath> direct;

}  // namespace

bool direct_call_applies(JNIEnv* env) { return direct->applies(env); }

PyRef direct_call(JNIEnv* env, PyObject* callable, jobjectArray args, const KnownArguments& known) {
  return direct->call(env, callable, args, known);
}

PyRef direct_call(JNIEnv* env, PyObject* callable, const OneArgument& one) { return direct->call(env, callable, one); }

}  // namespace pelsor
