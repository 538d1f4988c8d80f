// The longest arrays and Strings that Java can hold, and the check of a
// Python length against them. Both are counted in jint, and the VM keeps
// the units of a String with a character beyond Latin-1 two bytes each in
// one byte array, whose length is a jint too.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <jni.h>

#include <cstdint>

namespace pelsor::java_lengths {

inline constexpr Py_ssize_t kMaxArray = INT32_MAX;
inline constexpr Py_ssize_t kMaxWideString = INT32_MAX / 2;

// `n` items as the length of a new Java `what` (an array type: "byte[]"),
// in *out; false with OverflowError set, naming `n`, beyond Java's range.
inline bool array(Py_ssize_t n, const char* what, jsize* out) {
  if (n > kMaxArray) {
    PyErr_Format(PyExc_OverflowError, "a Java %s holds at most %zd items, not %zd", what, kMaxArray, n);
    return false;
  }
  *out = static_cast<jsize>(n);
  return true;
}

// As array(), for a type whose name costs something to make: `name()`, a
// std::string, is made only for the error, never on the way of a length
// that fits.
template <typename Name>
inline bool array_named(Py_ssize_t n, Name&& name, jsize* out) {
  if (n <= kMaxArray) {
    *out = static_cast<jsize>(n);
    return true;
  }
  return array(n, name().c_str(), out);
}

// `units` UTF-16 units as the length of a new Java String, `wide` when one
// of its characters lies beyond Latin-1; as array() otherwise.
inline bool string(Py_ssize_t units, bool wide, jsize* out) {
  Py_ssize_t limit = wide ? kMaxWideString : kMaxArray;
  if (units > limit) {
    PyErr_Format(PyExc_OverflowError, "a Java String %sholds at most %zd UTF-16 units, not %zd",
                 wide ? "of characters beyond Latin-1 " : "", limit, units);
    return false;
  }
  *out = static_cast<jsize>(units);
  return true;
}

}  // namespace pelsor::java_lengths
