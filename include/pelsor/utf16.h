// The text of a str as UTF-16 units, the one encoding of both binaries: a
// character outside the BMP becomes a surrogate pair and a lone surrogate
// stays itself. Both functions read a ready str's canonical data and
// nothing else, so they call no API and need no interpreter lock.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <jni.h>

#include <cstring>

namespace pelsor::utf16 {

// The number of units of the `n` characters of `kind` at `data`.
inline Py_ssize_t length(int kind, const void* data, Py_ssize_t n) {
  Py_ssize_t units = n;
  if (kind == PyUnicode_4BYTE_KIND) {
    const auto* chars = static_cast<const Py_UCS4*>(data);
    for (Py_ssize_t i = 0; i < n; ++i) units += chars[i] > 0xFFFF ? 1 : 0;
  }
  return units;
}

// Writes the units of those characters to `out`, which has room for
// length() of them.
inline void encode(int kind, const void* data, Py_ssize_t n, jchar* out) {
  if (n == 0) return;
  if (kind == PyUnicode_1BYTE_KIND) {
    // Latin-1 characters are their own units.
    const auto* chars = static_cast<const Py_UCS1*>(data);
    for (Py_ssize_t i = 0; i < n; ++i) out[i] = chars[i];
    return;
  }
  if (kind == PyUnicode_2BYTE_KIND) {
    std::memcpy(out, data, static_cast<size_t>(n) * sizeof(jchar));
    return;
  }
  const auto* chars = static_cast<const Py_UCS4*>(data);
  Py_ssize_t j = 0;
  for (Py_ssize_t i = 0; i < n; ++i) {
    Py_UCS4 c = chars[i];
    if (c > 0xFFFF) {
      c -= 0x10000;
      out[j++] = static_cast<jchar>(0xD800 | (c >> 10));
      out[j++] = static_cast<jchar>(0xDC00 | (c & 0x3FF));
    } else {
      out[j++] = static_cast<jchar>(c);
    }
  }
}

}  // namespace pelsor::utf16
