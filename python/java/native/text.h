// Java strings and Python str, every UTF-16 unit kept.
#pragma once

#include <vector>

#include "pelsor/pyref.h"

namespace pelsor::ext {

// Java String (not null) to str, every UTF-16 unit kept: pairs join into
// one character, lone surrogates stay as they are.
PyObject* j2p_string_obj(JNIEnv* env, jstring s);
// str to a new local Java String, characters outside the BMP as pairs.
jstring p2j_string_obj(JNIEnv* env, PyObject* s);
// The UTF-16 units of `s`.
bool utf16_units(PyObject* s, std::vector<jchar>* out);
// Length of `s` in UTF-16 units, and its one unit when that length is 1.
Py_ssize_t utf16_length(PyObject* s, jchar* single);

}  // namespace pelsor::ext
