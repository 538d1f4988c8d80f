// Java strings and Python str: both ways in UTF-16 units, so characters
// outside the BMP cross as surrogate pairs and lone surrogates survive.
#include "text.h"

#include <memory>

#include "pelsor/java_lengths.h"
#include "pelsor/utf16.h"
#include "vm.h"

namespace pelsor::ext {

namespace {

struct PyMemFree {
  void operator()(jchar* p) const noexcept { PyMem_Free(p); }
};
// UTF-16 units beyond what fits on the stack; NULL when out of memory.
using UnitBuffer = std::unique_ptr<jchar[], PyMemFree>;
UnitBuffer unit_buffer(size_t n) { return UnitBuffer(static_cast<jchar*>(PyMem_Malloc(n * sizeof(jchar)))); }

}  // namespace

PyObject* j2p_string_obj(JNIEnv* env, jstring s) {
  jsize n = env->GetStringLength(s);
  jchar small[256];
  UnitBuffer big;
  jchar* units = small;
  if (n > static_cast<jsize>(sizeof small / sizeof small[0])) {
    big = unit_buffer(static_cast<size_t>(n));
    if (!big) return PyErr_NoMemory();
    units = big.get();
  }
  // The region is the whole of an immutable String: GetStringRegion has
  // nothing to throw.
  env->GetStringRegion(s, 0, n, units);
  bool surrogates = false;
  for (jsize i = 0; i < n; ++i) {
    if ((units[i] & 0xF800) == 0xD800) {
      surrogates = true;
      break;
    }
  }
  if (!surrogates) return PyUnicode_FromKindAndData(PyUnicode_2BYTE_KIND, units, n);
  // Pairs become one character; a unit without its partner stays a lone
  // surrogate, as "surrogatepass" decodes it.
  int order = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? -1 : 1;  // the order of jchar in memory
  return PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(units), static_cast<Py_ssize_t>(n) * 2, "surrogatepass",
                               &order);
}

Py_ssize_t utf16_length(PyObject* s, jchar* single) {
  if (PyUnicode_READY(s) < 0) return -1;
  Py_ssize_t n = PyUnicode_GET_LENGTH(s);
  int kind = PyUnicode_KIND(s);
  const void* data = PyUnicode_DATA(s);
  Py_ssize_t units = utf16::length(kind, data, n);
  if (single && units == 1) *single = static_cast<jchar>(PyUnicode_READ(kind, data, 0));
  return units;
}

bool utf16_units(PyObject* s, std::vector<jchar>* out) {
  Py_ssize_t units = utf16_length(s, nullptr);
  if (units < 0) return false;
  out->resize(static_cast<size_t>(units));
  utf16::encode(PyUnicode_KIND(s), PyUnicode_DATA(s), PyUnicode_GET_LENGTH(s), out->data());
  return true;
}

namespace {

jstring new_string_of_units(JNIEnv* env, int kind, const void* data, Py_ssize_t n, Py_ssize_t units) {
  jsize length;
  if (!java_lengths::string(units, kind != PyUnicode_1BYTE_KIND, &length)) return nullptr;
  jchar small[256];
  UnitBuffer big;
  jchar* out = small;
  if (units > static_cast<Py_ssize_t>(sizeof small / sizeof small[0])) {
    big = unit_buffer(static_cast<size_t>(units));
    if (!big) {
      PyErr_NoMemory();
      return nullptr;
    }
    out = big.get();
  }
  utf16::encode(kind, data, n, out);
  jstring result = env->NewString(out, length);
  if (!result) raise_java_exception(env);
  return result;
}

}  // namespace

jstring p2j_string_obj(JNIEnv* env, PyObject* s) {
  if (PyUnicode_READY(s) < 0) return nullptr;
  Py_ssize_t n = PyUnicode_GET_LENGTH(s);
  int kind = PyUnicode_KIND(s);
  const void* data = PyUnicode_DATA(s);
  if (kind != PyUnicode_2BYTE_KIND) {
    return new_string_of_units(env, kind, data, n, utf16::length(kind, data, n));
  }
  jsize length;
  if (!java_lengths::string(n, true, &length)) return nullptr;
  jstring result = env->NewString(static_cast<const jchar*>(data), length);
  if (!result) raise_java_exception(env);
  return result;
}

}  // namespace pelsor::ext
