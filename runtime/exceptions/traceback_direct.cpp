// The direct path of tb_to_java's elements.
#include "exceptions/traceback_direct.h"

#include <cstdint>
#include <cstring>

#include "direct/package_view.h"
#include "exceptions/python_ops.h"
#include "pelsor/java_classes.h"

namespace pelsor {

jni::Local<jstring> ascii_string(JNIEnv* env, PyObject* text) {
  if (!PyUnicode_CheckExact(text) || !PyUnicode_IS_ASCII(text)) return jni::Local<jstring>();
  const char* chars = static_cast<const char*>(PyUnicode_DATA(text));
  if (std::strlen(chars) != static_cast<size_t>(PyUnicode_GET_LENGTH(text))) return jni::Local<jstring>();
  auto made = jni::Local<jstring>::adopt(env, env->NewStringUTF(chars));
  if (!made) env->ExceptionClear();
  return made;
}

namespace {

// StackTraceElement(class name, method, file, line) as the package makes
// it, made here: for the class that the package's jclass gives for the name,
// called through its metaclass, three ASCII str and an int that fits, the
// package chooses the constructor (String, String, String, int), converts
// each str to the String of the same characters and makes the proxy of the
// new object, which j2p_object makes of it here. Anything else, and a Java
// exception from the constructor, goes through the call.
class DirectElement {
 public:
  // `texts`, where not null, holds args' three texts and their Strings.
  PyRef make(JNIEnv* env, PyObject* cls, PyObject* const* args, ElementText* texts) {
    jni::Local<> java;
    PyRef item;
    if (!make_either(env, cls, args, texts, &java, &item)) return PyRef();
    return java ? PyRef::steal(capi.j2p_object(env, java.get())) : std::move(item);
  }

  // The element as make() gives it, but made here as the Java object that
  // its proxy would hold where it can be (`java` set); otherwise `item` is
  // what make() gives. False with an error set.
  bool make_either(JNIEnv* env, PyObject* cls, PyObject* const* args, ElementText* texts, jni::Local<>* java,
                   PyRef* item) {
    if (direct_for(env, cls)) {
      *java = construct(env, args, texts);
      if (*java) return true;
      if (PyErr_Occurred()) return false;
    }
    *item = call(cls, args[0], args[1], args[2], args[3]);
    return static_cast<bool>(*item);
  }

  // The StackTraceElement class, once ready; null where elements cannot be
  // made here.
  ::jclass java_class(JNIEnv* env) { return ready(env) ? java::ElementClass.cls() : nullptr; }

 private:
  bool direct_for(JNIEnv* env, PyObject* cls) { return env && ready(env) && own_class_.is(cls); }

  // Empty with no error set where the call must make it.
  jni::Local<> construct(JNIEnv* env, PyObject* const* args, ElementText* texts) const {
    jni::Local<jstring> made[3];
    jstring text[3];
    bool kept = texts && texts->holds(args) && texts->strings(env);
    for (int i = 0; i < 3; ++i) {
      if (!kept) made[i] = ascii_string(env, args[i]);
      text[i] = kept ? texts->java[i].get() : made[i].get();
      if (!text[i]) return jni::Local<>();
    }
    if (!PyLong_CheckExact(args[3])) return jni::Local<>();
    int overflow = 0;
    long line = PyLong_AsLongAndOverflow(args[3], &overflow);
    if (overflow || line < INT32_MIN || line > INT32_MAX) return jni::Local<>();
    auto obj = jni::Local<>::adopt(
        env, env->NewObject(java::ElementClass.cls(), java::ElementClass.method(java::element::kInit), text[0], text[1],
                            text[2], static_cast<jint>(line)));
    if (!obj) env->ExceptionClear();
    return obj;
  }

  // Once; what it cannot find leaves every element to the call.
  bool ready(JNIEnv* env) {
    if (looked_) return ready_;
    looked_ = true;
    if (!java::ElementClass.ready(env)) env->ExceptionClear();
    ready_ = own_class_.ready() && java::ElementClass.cls();
    return ready_;
  }

  bool looked_ = false;
  bool ready_ = false;
  package::OwnClass own_class_{&state().s.cls_StackTraceElement, {}};
};

InterpreterLocal<DirectElement> direct_element;

}  // namespace

PyRef make_element(JNIEnv* env, PyObject* cls, PyObject* const* args, ElementText* texts) {
  return direct_element->make(env, cls, args, texts);
}

bool make_element_either(JNIEnv* env, PyObject* cls, PyObject* const* args, ElementText* texts, jni::Local<>* java,
                         PyRef* item) {
  return direct_element->make_either(env, cls, args, texts, java, item);
}

::jclass direct_element_class(JNIEnv* env) { return direct_element->java_class(env); }

}  // namespace pelsor
