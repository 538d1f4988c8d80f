// The integer narrowing of JNI results, with the messages of C integer
// conversion: results of equals, hashCode and the primitive conversions.
#include <climits>

#include "pelsor/python_compat.h"
#include "pyobject/objects.h"

namespace pelsor {

namespace {

bool too_large(const char* c_type) {
  PyErr_Format(PyExc_OverflowError, "value too large to convert to %s", c_type);
  return false;
}

// A C long of the given range, for the members whose range is smaller.
bool narrow_long(PyObject* value, long lo, long hi, const char* c_type, long* out) {
  PyRef number = as_int(value);
  if (!number) return false;
  long v = PyLong_AsLong(number.get());
  if (v == -1 && PyErr_Occurred()) return false;
  if (v < lo || v > hi) return too_large(c_type);
  *out = v;
  return true;
}

}  // namespace

PyRef as_int(PyObject* value) {
  if (PyLong_Check(value)) return PyRef::borrow(value);
  PyNumberMethods* number = Py_TYPE(value)->tp_as_number;
  if (!number || !number->nb_int) {
    PyErr_SetString(PyExc_TypeError, "an integer is required");
    return PyRef();
  }
  PyRef result = PyRef::steal(number->nb_int(value));
  if (!result || PyLong_CheckExact(result.get())) return result;
  if (!PyLong_Check(result.get())) {
    PyErr_Format(PyExc_TypeError, "__%.4s__ returned non-%.4s (type %.200s)", "int", "int",
                 Py_TYPE(result.get())->tp_name);
    return PyRef();
  }
  if (PyErr_WarnFormat(PyExc_DeprecationWarning, 1,
                       "__int__ returned non-int (type %.200s).  The ability to return an instance of a strict "
                       "subclass of int is deprecated, and may be removed in a future version of Python.",
                       Py_TYPE(result.get())->tp_name) < 0) {
    return PyRef();
  }
  return result;
}

bool narrow_uint8(PyObject* value, uint8_t* out) {
  PyRef number = as_int(value);
  if (!number) return false;
  if (compat::long_is_negative(number.get())) {
    PyErr_SetString(PyExc_OverflowError, "can't convert negative value to uint8_t");
    return false;
  }
  unsigned long v = PyLong_AsUnsignedLong(number.get());
  if (v == static_cast<unsigned long>(-1) && PyErr_Occurred()) return false;
  if (v > UINT8_MAX) return too_large("uint8_t");
  *out = static_cast<uint8_t>(v);
  return true;
}

bool narrow_int8(PyObject* value, int8_t* out) {
  long v;
  if (!narrow_long(value, INT8_MIN, INT8_MAX, "int8_t", &v)) return false;
  *out = static_cast<int8_t>(v);
  return true;
}

bool narrow_int16(PyObject* value, int16_t* out) {
  long v;
  if (!narrow_long(value, INT16_MIN, INT16_MAX, "int16_t", &v)) return false;
  *out = static_cast<int16_t>(v);
  return true;
}

bool narrow_int32(PyObject* value, int32_t* out) {
  PyRef number = as_int(value);
  if (!number) return false;
  long v = PyLong_AsLong(number.get());
  if (v == -1 && PyErr_Occurred()) return false;
  // Where a C long is wider than 32 bits, report what PyLong_AsLong reports
  // where it is not, so that every platform refuses the same values.
  if (v < INT32_MIN || v > INT32_MAX) {
    PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to C long");
    return false;
  }
  *out = static_cast<int32_t>(v);
  return true;
}

bool narrow_int64(PyObject* value, int64_t* out) {
  PyRef number = as_int(value);
  if (!number) return false;
  long long v = PyLong_AsLongLong(number.get());
  if (v == -1 && PyErr_Occurred()) return false;
  *out = static_cast<int64_t>(v);
  return true;
}

}  // namespace pelsor
