// The library's side of the native-method frame: the narrower handlers
// that a body may use. The frame itself is shared with java.pelsor.
#pragma once

#include "pelsor/native_frame.h"
#include "pelsor_java.h"

namespace pelsor {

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

// Lends the frame's steps to java.pelsor (the module object), for its
// callbacks from Java.
bool lend_frame(PyObject* java_pelsor);

}  // namespace pelsor
