// The direct path of tb_to_java's elements (traceback_direct.cpp): a
// StackTraceElement made as the Java object its proxy would hold, while the
// class that the steps call is the package's own.
#pragma once

#include "pelsor/jni_refs.h"
#include "pelsor_java.h"

namespace pelsor {

// The String of an exact str that is ASCII without NUL, which is the same
// text in modified UTF-8; null for any other, or where none can be made.
jni::Local<jstring> ascii_string(JNIEnv* env, PyObject* text);

// The three texts of an element (class name, method name, file name) and
// their Java Strings, for one module name, code name and file name, each an
// exact str. For exact str the steps always make the same texts of the same
// characters (a concatenation, a prefix test and slice, the standard
// basename), and the str kept as keys cannot change or die, so the same
// three objects find the texts made the first time.
struct ElementText {
  PyRef key[3];
  PyRef text[3];
  // Made at the first element made here; empty where a text is not ASCII
  // without NUL, which is the same in modified UTF-8.
  jni::Global<jstring> java[3];
  bool java_made = false;

  // Whether args' three texts are still this entry's: code run since the
  // entry was found may have put others in its slot.
  bool holds(PyObject* const* args) const {
    return text[0].get() == args[0] && text[1].get() == args[1] && text[2].get() == args[2];
  }

  // The Strings, made at the first call; false where there are none.
  bool strings(JNIEnv* env) {
    if (!java_made) {
      java_made = true;
      for (int i = 0; i < 3; ++i) java[i] = java_string(env, text[i].get());
    }
    return java[0] && java[1] && java[2];
  }

 private:
  static jni::Global<jstring> java_string(JNIEnv* env, PyObject* text) {
    jni::Local<jstring> made = ascii_string(env, text);
    auto kept = made ? jni::Global<jstring>::make(env, made.get()) : jni::Global<jstring>();
    if (env->ExceptionCheck()) env->ExceptionClear();
    return kept;
  }
};

// StackTraceElement(args) as calling `cls` makes it; `texts`, where not
// null, holds args' three texts and their Strings. NULL with an error set.
PyRef make_element(JNIEnv* env, PyObject* cls, PyObject* const* args, ElementText* texts);

// The element as make_element() gives it, but made here as the Java object
// that its proxy would hold where it can be (`java` set); otherwise `item`
// is what make_element() gives. False with an error set.
bool make_element_either(JNIEnv* env, PyObject* cls, PyObject* const* args, ElementText* texts, jni::Local<>* java,
                         PyRef* item);

// The StackTraceElement class, once the direct path is ready; null where
// elements cannot be made here.
::jclass direct_element_class(JNIEnv* env);

}  // namespace pelsor
