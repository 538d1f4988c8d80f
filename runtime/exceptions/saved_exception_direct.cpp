// The direct path of the conversion into a new PyException: what the
// described steps of saved_exception.cpp make, made without the proxy.
#include "exceptions/saved_exception_direct.h"

#include "direct/package_view.h"
#include "exceptions/java_frames.h"
#include "exceptions/python_ops.h"
#include "pelsor/java_classes.h"

namespace pelsor {
namespace {

// The direct path of the conversion into a new PyException. While
// tb_to_java is the module's own function, the module global `java` is a
// module whose jclass is the package's own, fqn_PyException names the class
// it named at the first conversion, and the proxy class that the package
// gave for it has its own metaclass call, getStackTrace, setStackTrace and
// _pelsor_this, what the steps make is known without making a proxy: the
// elements are the Java objects that their proxies would stand for, the
// exception comes from its constructor (String) with the text converted as
// the package converts a str, and PyException itself sets its stack trace
// to the Python frames followed by its getStackTrace(), as the steps call
// them. Checked where each step begins; whatever was rebound, the steps run.
class DirectConversion {
 public:
  bool applies(JNIEnv* env) {
    if (!prepared_ && !prepare(env)) return false;
    if (!watch_.holds([](PyObject* java_dict) { return own_globals(java_dict); })) return false;
    return own_class_.is(own_class_.get());
  }

  // The exception for `text`, its stack trace merged; null with an error set.
  jni::Local<> make(JNIEnv* env, PyObject* text, jobjectArray python_frames) const {
    auto message = jni::Local<jstring>::adopt(env, capi.p2j_string_ref(env, text));
    if (!message) return jni::Local<>();
    const java::Class& cls = java::PyExceptionClass;
    auto exc =
        jni::Local<>::adopt(env, env->NewObject(cls.cls(), cls.method(java::py_exception::kInit), message.get()));
    if (exc) env->CallVoidMethod(exc.get(), cls.method(java::py_exception::kAddPythonFrames), python_frames);
    if (env->ExceptionCheck()) {
      raise_pending(env);
      return jni::Local<>();
    }
    return exc;
  }

 private:
  // java's jclass is the package's own, and the module global
  // fqn_PyException names the class that the direct path found.
  static bool own_globals(PyObject* java_dict) {
    PyObject* jclass = PyDict_GetItemWithError(java_dict, state().s.jclass);
    PyObject* fqn = jclass ? PyDict_GetItemWithError(state().dict, state().s.fqn_PyException) : nullptr;
    return package::is_own(jclass, package::Function::kJclass) && fqn && PyUnicode_CheckExact(fqn) &&
           (fqn == state().s.cls_PyException || PyUnicode_Compare(fqn, state().s.cls_PyException) == 0);
  }

  // A Java exception of a step, raised as the package raises it: its proxy,
  // a Python exception.
  static void raise_pending(JNIEnv* env) {
    auto thrown = jni::Local<>::adopt(env, env->ExceptionOccurred());
    env->ExceptionClear();
    PyRef proxy = PyRef::steal(capi.j2p_object(env, thrown.get()));
    if (proxy) PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(proxy.get())), proxy.get());
  }

  // Once; what it cannot find leaves the direct path off for good. The
  // proxy class must stand for the very class that the table found.
  bool prepare(JNIEnv* env) {
    if (looked_) return false;
    looked_ = true;
    if (!java::PyExceptionClass.ready(env)) env->ExceptionClear();
    if (!java::PyExceptionClass.cls() || !own_class_.ready()) return false;
    PyRef holder = getattr(own_class_.get(), state().s._pelsor_this);
    bool same = holder && PyObject_TypeCheck(holder.get(), state().JNIRef) &&
                env->IsSameObject(reinterpret_cast<contract::JNIRef*>(holder.get())->obj, java::PyExceptionClass.cls());
    PyErr_Clear();
    prepared_ = same && tb_to_java_ready(env);
    return prepared_;
  }

  bool looked_ = false;
  bool prepared_ = false;
  package::OwnClass own_class_{&state().s.cls_PyException,
                               {&state().s.getStackTrace, &state().s.setStackTrace, &state().s._pelsor_this}};
  package::GlobalsWatch watch_{&state().s.java};
};

InterpreterLocal<DirectConversion> direct_conversion;

}  // namespace

bool direct_exception_applies(JNIEnv* env) { return direct_conversion->applies(env); }

jni::Local<> direct_exception(JNIEnv* env, PyObject* text, jobjectArray python_frames) {
  return direct_conversion->make(env, text, python_frames);
}

}  // namespace pelsor
