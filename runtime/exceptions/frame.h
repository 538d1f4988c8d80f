// The native-method frame: every exported native method runs its body
// inside native_frame, which owns the interpreter lock, the thread's
// handled-exception state, the traceback entry and the conversion of a
// Python error into a pending Java exception.
#pragma once

#include <utility>
#include <variant>

#include "pelsor_java.h"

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
void frame_failed(JNIEnv* env, const Where& where, ExcInfoGuard& saved);
void frame_rethrow(JNIEnv* env, const Where& where, PyRef record, ExcInfoGuard& saved);
}  // namespace detail

// Runs `body` (returning Outcome<R>) with the interpreter lock held and
// returns its value, or `zero` after making a Java exception pending.
template <typename R, typename Body>
R native_frame(JNIEnv* env, Where where, R zero, Body&& body) {
  GilGuard gil;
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

// The same for methods without a result.
template <typename Body>
void native_frame_void(JNIEnv* env, Where where, Body&& body) {
  native_frame<Void>(env, where, Void{}, std::forward<Body>(body));
}

// Catches the pending exception as the one being handled, as an `except`
// clause of the body does, and makes a record of it that names the Java
// class `java_cls_name` (a dotted name). The handled-exception state is
// what it was before when it returns. NULL with an error set on failure.
PyRef record_pending_as(PyObject* java_cls_name, const Where& where);

// The body's way out through a narrower handler.
template <typename R>
Outcome<R> rethrow_as(PyObject* java_cls_name, Where where) {
  PyRef record = record_pending_as(java_cls_name, where);
  if (!record) return Failed{};
  return Rethrow{std::move(record)};
}

}  // namespace pelsor
