// The native-method frame: every method that Java calls into Python runs
// its body inside native_frame, which owns the interpreter lock, the
// thread's handled-exception state, the traceback entry and the conversion
// of a Python error into a pending Java exception. The library's exported
// natives and java.pelsor's callbacks of Java interfaces share it.
#pragma once

#include <jni.h>

#include <utility>
#include <variant>

#include "pelsor/java_classes.h"
#include "pelsor/pyref.h"

namespace pelsor {

// The body failed: a Python exception is set.
struct Failed {};

// A narrower handler in the body made an exception record; the frame throws
// it once the handler has ended.
struct Rethrow {
  PyRef record;
};

// The result type of void methods.
struct Void {};

template <typename R>
using Outcome = std::variant<R, Failed, Rethrow>;

// A traceback name together with the line of the statement that uses it.
struct Where {
  // NOLINTNEXTLINE(google-explicit-constructor): call sites pass the name.
  Where(const char* n, int l = __builtin_LINE()) : name(n), line(l) {}
  const char* name;
  int line;
};

namespace detail {
// Steps that follow a failed body: the traceback entry, the record, its
// throw and, where those fail, the last-resort report. `saved` is put back.
// Each binary defines them once: the library with its own records, the
// extension through the library's table of the contract.
void frame_failed(JNIEnv* env, const Where& where, ExcInfoGuard& saved);
void frame_rethrow(JNIEnv* env, const Where& where, PyRef record, ExcInfoGuard& saved);
}  // namespace detail

// The interpreter a frame enters: that of the slot of a handle (0, the
// main interpreter, for the natives of Python and the objects it made).
// `even_closing` lets a release of handles into an interpreter that is
// closing, which its close waits for.
struct Slot {
  unsigned value;
  bool even_closing = false;
};

// The interpreter of the PyObject `self` (not null): the slot that its
// handle carries.
inline Slot receiver(JNIEnv* env, jobject self) {
  if (!java::PyObjectClass.ready(env)) {
    env->ExceptionClear();
    return Slot{0};
  }
  return Slot{contract::Handle::slot(env->GetLongField(self, java::PyObjectClass.field(java::py_object::kHandle)))};
}

// Runs `body` (returning Outcome<R>) with the lock of the interpreter of
// `slot` held and returns its value, or `zero` after making a Java
// exception pending (also where that interpreter is closed).
template <typename R, typename Body>
R native_frame(JNIEnv* env, Slot slot, Where where, R zero, Body&& body) {
  GilGuard gil(env, slot.value, slot.even_closing);
  if (!gil.entered()) return zero;
  ExcInfoGuard saved;
  Outcome<R> outcome = std::forward<Body>(body)();
  if (auto* value = std::get_if<R>(&outcome)) {
    saved.restore();
    return *value;
  }
  if (auto* rethrow = std::get_if<Rethrow>(&outcome)) {
    detail::frame_rethrow(env, where, std::move(rethrow->record), saved);
  } else {
    detail::frame_failed(env, where, saved);
  }
  return zero;
}

// The same in the main interpreter.
template <typename R, typename Body>
R native_frame(JNIEnv* env, Where where, R zero, Body&& body) {
  return native_frame<R>(env, Slot{0}, where, zero, std::forward<Body>(body));
}

// The same for methods without a result.
template <typename Body>
void native_frame_void(JNIEnv* env, Slot slot, Where where, Body&& body) {
  native_frame<Void>(env, slot, where, Void{}, std::forward<Body>(body));
}
template <typename Body>
void native_frame_void(JNIEnv* env, Where where, Body&& body) {
  native_frame<Void>(env, Slot{0}, where, Void{}, std::forward<Body>(body));
}

}  // namespace pelsor
