// Many Python values crossing to Java at once: the packed form of a block of
// values (the bits of each Long, Double and Boolean, references for the
// rest), which com.kavreen.python.ItemBlocks boxes and reads, and the plain
// copies of lists, tuples and sets made in that form.
#pragma once

#include <functional>

#include "pelsor/protocol.h"  // before python_ops.h, whose jclass() hides the type
#include "pyobject/objects.h"

namespace pelsor {

// The plain Java value of one item (null for None) as a new local reference
// in *out; false with a Python error set.
using PlainOf = std::function<bool(PyObject* item, jobject* out)>;

// The plain copy of a list, tuple, set or frozenset: an ArrayList (a
// LinkedHashSet for the sets) of its items in order, those that are bools,
// ints within a long and floats boxed by Java from their bits, the others
// converted by `plain`. NULL with a Python error set.
jobject plain_collection(JNIEnv* env, PyObject* v, const PlainOf& plain);

// Puts the items of a dict into `map`, a new Java Map, in the dict's order,
// their keys and values packed as plain_collection packs items, a chunk of
// them per call into Java. False with a Python error set.
bool plain_entries(JNIEnv* env, PyObject* dict, jobject map, const PlainOf& plain);

// The plain Java value of any Python value, as toPlainJava copies it.
bool plain_value(JNIEnv* env, PyObject* v, jobject* out);

}  // namespace pelsor
