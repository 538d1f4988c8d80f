// The digits of a Python int in the form java.math.BigInteger reads, shared
// by the extension's conversion of BigInteger.
#pragma once

#include <Python.h>

#include "pelsor/pyref.h"

namespace pelsor {

// The hexadecimal digits of int `v` with their sign, as BigInteger(String,
// 16) takes them: "1f" or "-1f" where Python writes "0x1f" or "-0x1f". A
// power-of-two base is exempt from the limit on decimal digits of 3.11 and
// later, so an int of any size converts.
inline PyRef signed_hex_digits(PyObject* v) {
  PyRef hex = PyRef::steal(PyNumber_ToBase(v, 16));
  if (!hex) return PyRef();
  Py_ssize_t length = PyUnicode_GetLength(hex.get());
  bool negative = PyUnicode_ReadChar(hex.get(), 0) == '-';
  PyRef digits = PyRef::steal(PyUnicode_Substring(hex.get(), negative ? 3 : 2, length));
  return digits && negative ? PyRef::steal(PyUnicode_FromFormat("-%U", digits.get())) : std::move(digits);
}

}  // namespace pelsor
