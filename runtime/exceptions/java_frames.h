// tb_to_java's elements without their proxies, for the conversion's direct
// path (saved_exception.cpp), which hands them to Java as they are.
#pragma once

#include <vector>

#include "pelsor/jni_refs.h"
#include "pelsor_java.h"

namespace pelsor {

// One element of the list that tb_to_java gives: the Java object that its
// proxy would stand for, where it was made here, else the item itself.
struct PythonFrame {
  jni::Local<> java;
  PyRef item;
};
using PythonFrames = std::vector<PythonFrame>;

// Whether elements can be made here at all (the StackTraceElement class and
// its constructor found); false for good where they cannot.
bool tb_to_java_ready(JNIEnv* env);

// tb_to_java(tb) with the same steps, into `frames`, most recent call first;
// false with an error set (and the function's traceback entry added).
bool tb_to_java_frames(JNIEnv* env, PyObject* tb, PythonFrames* frames);

// The list that tb_to_java gives for these frames; NULL with an error set.
PyRef frames_as_list(JNIEnv* env, const PythonFrames& frames);

// The frames as a new StackTraceElement[]; null where an item is not a
// proxy of one, with an error set only when reading an item failed.
jni::Local<jobjectArray> frames_as_array(JNIEnv* env, const PythonFrames& frames);

}  // namespace pelsor
