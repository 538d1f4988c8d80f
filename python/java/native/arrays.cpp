// Proxies of Java arrays: Python sequences over the Java elements, made
// from Python sequences, from a length, or as a view of an existing array.
#include "arrays.h"

#include <cstring>

#include "buffers.h"
#include "conversions/registry.h"
#include "fit.h"
#include "holders.h"
#include "module.h"
#include "pelsor/java_lengths.h"
#include "pelsor/primitives.h"
#include "proxies.h"
#include "text.h"
#include "values.h"

namespace pelsor::ext {
namespace {

// Implements the Python behaviour of Java array proxies: indexing, slicing, iteration,
// concatenation, comparison, repr and construction. Element access goes through get_element and
// set_element, while whole-array work passes through a Python list built by to_list or a Java
// array built by items_to_array. Primitive elements are copied in blocks through JNI region calls
// and a byte buffer; object elements cross one at a time as local references. The component type,
// found through the proxy's class, decides between the two ways. ready_array_types must run first,
// since the iterator type and the class cache live in the module's State.
JavaArray* as_array(PyObject* o) { return reinterpret_cast<JavaArray*>(o); }
// Borrowed from the JNIRef that the proxy holds, so callers must not delete it.
jarray array_obj(PyObject* o) { return static_cast<jarray>(reinterpret_cast<JNIRef*>(as_array(o)->base.ref)->obj); }
JavaType* component_of(PyObject* o) { return proxy_jtype(o)->component; }
// Proxies of arrays are the instances of array types' proxy classes, which
// nothing may derive from.
bool is_array_proxy(PyObject* o) { return is_metaclass(Py_TYPE(Py_TYPE(o))) && proxy_jtype(o)->is_array(); }

size_t element_size(char prim) { return primitive_info(prim)->size; }

// Reads `n` primitive elements from `start` into `out` (element-sized).
void get_region(JNIEnv* env, jarray a, char prim, jsize start, jsize n, void* out) {
  // Only the type of `p` is used: it selects the element type and the JNI function that belong to
  // the letter.
  on_primitive(prim, [&](auto p) {
    using P = decltype(p);
    P::get_region(env, a, start, n, static_cast<typename P::type*>(out));
  });
}

// `in` must hold `n` elements packed at their natural size. A range outside the array leaves a
// Java exception pending and nothing is returned to tell, so callers check afterwards unless the
// range is the whole array.
void set_region(JNIEnv* env, jarray a, char prim, jsize start, jsize n, const void* in) {
  on_primitive(prim, [&](auto p) {
    using P = decltype(p);
    P::set_region(env, a, start, n, static_cast<const typename P::type*>(in));
  });
}

// Gives a local reference, or null with a Java exception pending, which the caller has to turn
// into a Python one.
jarray new_primitive_array(JNIEnv* env, char prim, jsize n) {
  return on_primitive(prim, [&](auto p) { return decltype(p)::new_array(env, n); });
}

// A jvalue's primitive member at its natural size, for array regions. The
// regions' buffers hold elements at any byte offset, so values are copied
// rather than read or written through a pointer of their type.
void store(char prim, const jvalue& v, void* out) {
  on_primitive(prim, [&](auto p) {
    auto value = decltype(p)::of(v);
    std::memcpy(out, &value, sizeof value);
  });
}

// The inverse of store. Only the member for `prim` is set in the result, so it must be read back
// under the same letter.
jvalue load(char prim, const void* in) {
  jvalue v;
  on_primitive(prim, [&](auto p) {
    using P = decltype(p);
    typename P::type value;
    std::memcpy(&value, in, sizeof value);
    P::of(v) = value;
  });
  return v;
}

PyObject* get_element(JNIEnv* env, PyObject* self, jsize i) {
  JavaType* comp = component_of(self);
  jarray a = array_obj(self);
  if (comp->is_primitive()) {
    // Eight bytes hold the widest primitives, long and double.
    unsigned char buf[8];
    get_region(env, a, comp->prim, i, 1, buf);
    if (java_failed(env)) return nullptr;
    return j2p_value(env, load(comp->prim, buf), comp);
  }
  auto o = jni::Local<>::adopt(env, env->GetObjectArrayElement(static_cast<jobjectArray>(a), i));
  if (java_failed(env)) return nullptr;
  return j2p_object(env, o.get(), comp);
}

int set_element(JNIEnv* env, PyObject* self, jsize i, PyObject* value) {
  JavaType* comp = component_of(self);
  jarray a = array_obj(self);
  jvalue v;
  // Passed to the conversion to hold the references it makes, and declared out here so that they
  // last until the element is stored.
  jni::Locals refs(env);
  if (!p2j_value(env, value, comp, &v, &refs)) return -1;
  if (comp->is_primitive()) {
    unsigned char buf[8];
    store(comp->prim, v, buf);
    set_region(env, a, comp->prim, i, 1, buf);
  } else {
    // Java checks the element against the array's real class, which can be narrower than the
    // proxy's: storing an Integer through an Object[] view of a String[] raises
    // ArrayStoreException, picked up below.
    env->SetObjectArrayElement(static_cast<jobjectArray>(a), i, v.l);
  }
  return java_failed(env) ? -1 : 0;
}

// Normalises `*i` in place, as Python does: with length 3, -1 becomes 2, while 3 and -4 raise
// IndexError. The length is the one kept in the proxy, which cannot go stale because a Java array
// never changes its length.
bool check_index(PyObject* self, Py_ssize_t* i) {
  jsize n = as_array(self)->length;
  if (*i < 0) *i += n;
  if (*i < 0 || *i >= n) {
    PyErr_SetString(PyExc_IndexError, "Java array index out of range");
    return false;
  }
  return true;
}

Py_ssize_t array_length(PyObject* self) { return as_array(self)->length; }

// Primitive elements are copied by value and make no local references, so their entry can do
// without a frame for them; an object element arrives as a local reference.
JavaEntry::Frame frame_for(PyObject* self) {
  return component_of(self)->is_primitive() ? JavaEntry::kNoLocals : JavaEntry::kFrame;
}

PyObject* array_item(PyObject* self, Py_ssize_t i) {
  if (!check_index(self, &i)) return nullptr;
  JavaEntry entry(frame_for(self));
  JNIEnv* env = entry.env();
  return env ? get_element(env, self, static_cast<jsize>(i)) : nullptr;
}

int array_ass_item(PyObject* self, Py_ssize_t i, PyObject* value) {
  // Python calls the same slot for `del a[i]`, with a null value.
  if (!value) {
    PyErr_SetString(PyExc_TypeError, "Java arrays have a fixed length: items cannot be deleted");
    return -1;
  }
  if (!check_index(self, &i)) return -1;
  JavaEntry entry(frame_for(self));
  JNIEnv* env = entry.env();
  return env ? set_element(env, self, static_cast<jsize>(i), value) : -1;
}

// All elements as a new list.
PyObject* to_list(JNIEnv* env, PyObject* self) {
  jsize n = as_array(self)->length;
  PyRef list = PyRef::steal(PyList_New(n));
  if (!list) return nullptr;
  JavaType* comp = component_of(self);
  jarray a = array_obj(self);
  if (comp->is_primitive()) {
    size_t size = element_size(comp->prim);
    // One region call fetches all the elements, instead of one JNI call for each.
    std::vector<unsigned char> buf(static_cast<size_t>(n) * size);
    get_region(env, a, comp->prim, 0, n, buf.data());
    if (java_failed(env)) return nullptr;
    for (jsize i = 0; i < n; ++i) {
      PyObject* v = j2p_value(env, load(comp->prim, buf.data() + i * size), comp);
      if (!v) return nullptr;
      // The list takes over the reference to `v`. Slots not filled yet are NULL, which a list's
      // deallocation accepts, so an early return needs no further cleanup.
      PyList_SET_ITEM(list.get(), i, v);
    }
    return list.release();
  }
  for (jsize i = 0; i < n; ++i) {
    PyObject* v = get_element(env, self, i);
    if (!v) return nullptr;
    PyList_SET_ITEM(list.get(), i, v);
  }
  return list.release();
}

PyObject* array_subscript(PyObject* self, PyObject* key) {
  if (PySlice_Check(key)) {
    JavaEntry entry;
    JNIEnv* env = entry.env();
    if (!env) return nullptr;
    // The whole array is copied and the list does the slicing, steps and negative bounds included.
    // The result is therefore a plain list, detached from the Java array: writing to it does not
    // change the array.
    PyRef all = PyRef::steal(to_list(env, self));
    return all ? PyObject_GetItem(all.get(), key) : nullptr;
  }
  // An int too large for Py_ssize_t raises IndexError here instead of being clipped. -1 is also a
  // valid index, so only a pending exception tells failure apart.
  Py_ssize_t i = PyNumber_AsSsize_t(key, PyExc_IndexError);
  if (i == -1 && PyErr_Occurred()) return nullptr;
  return array_item(self, i);
}

int assign_slice(PyObject* self, PyObject* key, PyObject* value) {
  Py_ssize_t start, stop, step, n = as_array(self)->length;
  if (PySlice_Unpack(key, &start, &stop, &step) < 0) return -1;
  // Clips the bounds to the array and counts the elements selected: for length 5, `[::2]` gives
  // start 0 and count 3, so the loop below writes 0, 2 and 4; for length 3, `[::-1]` gives start 2
  // and writes 2, 1, 0.
  Py_ssize_t count = PySlice_AdjustIndices(n, &start, &stop, step);
  // Deleting a slice raises the same TypeError as deleting an item. The index 0 is not looked at,
  // so this holds for an empty array too.
  if (!value) return array_ass_item(self, 0, nullptr);
  PyRef items = PyRef::steal(PySequence_Fast(value, "can only assign a sequence to a slice of a Java array"));
  if (!items) return -1;
  // The sizes must match even for a plain slice, where a list would grow or shrink, because the
  // array cannot.
  if (PySequence_Fast_GET_SIZE(items.get()) != count) {
    PyErr_Format(PyExc_ValueError, "cannot assign %zd items to a slice of %zd of a Java array",
                 PySequence_Fast_GET_SIZE(items.get()), count);
    return -1;
  }
  JavaEntry entry;
  JNIEnv* env = entry.env();
  if (!env) return -1;
  for (Py_ssize_t k = 0; k < count; ++k) {
    PyObject* item = PySequence_Fast_GET_ITEM(items.get(), k);
    // Elements are converted and stored one by one, so when one fails those before it stay
    // written.
    if (set_element(env, self, static_cast<jsize>(start + k * step), item) < 0) return -1;
  }
  return 0;
}

int array_ass_subscript(PyObject* self, PyObject* key, PyObject* value) {
  if (PySlice_Check(key)) return assign_slice(self, key, value);
  Py_ssize_t i = PyNumber_AsSsize_t(key, PyExc_IndexError);
  if (i == -1 && PyErr_Occurred()) return -1;
  return array_ass_item(self, i, value);
}

// Elements of a sequence (a Java array included) as a new list.
PyObject* as_list(PyObject* v) {
  if (is_array_proxy(v)) {
    JavaEntry entry;
    JNIEnv* env = entry.env();
    return env ? to_list(env, v) : nullptr;
  }
  return PySequence_List(v);
}

// Other sequences, such as str or range, are left out, so adding or comparing them with an array
// yields NotImplemented.
bool is_concat_operand(PyObject* v) { return PyList_Check(v) || PyTuple_Check(v) || is_array_proxy(v); }

// Python calls this with the array on either side, so `a` may be a list or tuple. Both operands
// are first copied into lists, and the operands themselves are not changed.
PyObject* array_add(PyObject* a, PyObject* b) {
  if (!is_concat_operand(a) || !is_concat_operand(b)) Py_RETURN_NOTIMPLEMENTED;
  PyRef left = PyRef::steal(as_list(a));
  PyRef right = left ? PyRef::steal(as_list(b)) : PyRef();
  if (!right) return nullptr;
  PyRef sum = PyRef::steal(PySequence_Concat(left.get(), right.get()));
  if (!sum) return nullptr;
  // The sum takes the kind of its left operand, as Python's + does.
  if (PyList_Check(a)) return sum.release();
  if (PyTuple_Check(a)) return PyList_AsTuple(sum.get());
  JavaEntry entry;
  JNIEnv* env = entry.env();
  if (!env) return nullptr;
  JavaType* t = proxy_jtype(a);
  // The joined elements are converted again to the left array's component type, so an element from
  // the right that does not fit makes the whole addition fail.
  auto arr = jni::Local<jarray>::adopt(env, sequence_to_array(env, sum.get(), t));
  if (!arr) return nullptr;
  return new_proxy(env, t, arr.get());
}

// Compares contents as lists, so an int[] of 1 and 2 equals both [1, 2] and (1, 2). For other
// operands Python falls back to identity, and for `<` and the like to a TypeError.
PyObject* array_richcompare(PyObject* self, PyObject* other, int op) {
  if ((op != Py_EQ && op != Py_NE) || !is_concat_operand(other)) Py_RETURN_NOTIMPLEMENTED;
  PyRef mine = PyRef::steal(as_list(self));
  PyRef theirs = mine ? PyRef::steal(as_list(other)) : PyRef();
  if (!theirs) return nullptr;
  return PyObject_RichCompare(mine.get(), theirs.get(), op);
}

PyObject* array_repr(PyObject* self) {
  JavaEntry entry;
  JNIEnv* env = entry.env();
  if (!env) return nullptr;
  PyRef items = PyRef::steal(to_list(env, self));
  if (!items) return nullptr;
  std::string sig = component_of(self)->sig;
  // An int[] of 1 and 2 reads jarray('I')([1, 2]), an expression that makes an equal array.
  return PyUnicode_FromFormat("jarray('%s')(%R)", sig.c_str(), items.get());
}

// ------------------------------------------------------------- iterator

struct ArrayIterator {
  PyObject_HEAD
  PyObject* array;
  // Index of the element to give next; the buffer below covers the indices from `buffered_from` up
  // to, not including, `buffered_from + buffered`.
  jsize next;
  jsize buffered_from, buffered;  // the chunk of primitive elements held
  // Room for 512 bytes, 128 ints or 64 longs. Object arrays leave it unused.
  unsigned char buffer[512];
};

void iterator_dealloc(PyObject* self) {
  // Null once the iterator is exhausted, since iterator_next drops the array then.
  Py_XDECREF(reinterpret_cast<ArrayIterator*>(self)->array);
  free_instance(self);
}

PyObject* iterator_next(PyObject* self) {
  auto* it = reinterpret_cast<ArrayIterator*>(self);
  // Null without an exception is how tp_iternext reports the end. Dropping the array here frees it
  // early and keeps an exhausted iterator exhausted.
  if (!it->array || it->next >= as_array(it->array)->length) {
    Py_CLEAR(it->array);
    return nullptr;
  }
  JavaEntry entry(frame_for(it->array));
  JNIEnv* env = entry.env();
  if (!env) return nullptr;
  JavaType* comp = component_of(it->array);
  jsize i = it->next++;
  if (!comp->is_primitive()) return get_element(env, it->array, i);
  // Primitive elements come a chunk at a time.
  size_t size = element_size(comp->prim);
  // For an int[] of 300 the first call finds 0 >= 0 + 0 and fetches 128 elements; index 128
  // fetches 128 more, and index 256 the last 44. A change made in Java to an element already in
  // the buffer is not seen by this iteration.
  if (i >= it->buffered_from + it->buffered) {
    jsize chunk = static_cast<jsize>(sizeof it->buffer / size);
    jsize left = as_array(it->array)->length - i;
    it->buffered_from = i;
    it->buffered = left < chunk ? left : chunk;
    get_region(env, array_obj(it->array), comp->prim, i, it->buffered, it->buffer);
    if (java_failed(env)) return nullptr;
  }
  return j2p_value(env, load(comp->prim, it->buffer + (i - it->buffered_from) * size), comp);
}

PyTypeObject make_iterator_type() {
  PyTypeObject t{PyVarObject_HEAD_INIT(nullptr, 0)};
  t.tp_name = "java.pelsor.JavaArrayIterator";
  t.tp_basicsize = sizeof(ArrayIterator);
  t.tp_flags = Py_TPFLAGS_DEFAULT;
  t.tp_dealloc = iterator_dealloc;
  t.tp_iter = PyObject_SelfIter;
  t.tp_iternext = iterator_next;
  return t;
}

// A template only: ready_array_types hands it to heap_type, and the type made from it is kept in
// State, where array_iter finds it.
const PyTypeObject iterator_written = make_iterator_type();

PyObject* array_iter(PyObject* self) {
  auto* it = PyObject_New(ArrayIterator, proxy_jtype(self)->state->ArrayIterator);
  if (!it) return nullptr;
  // The iterator keeps the array alive until it is exhausted or freed.
  Py_INCREF(self);
  it->array = self;
  it->next = 0;
  it->buffered_from = 0;
  // PyObject_New leaves the fields unset, so each one that is read must be given a value here. An
  // empty chunk makes the first step fetch, which is why the buffer itself can stay unset.
  it->buffered = 0;
  return reinterpret_cast<PyObject*>(it);
}

PySequenceMethods array_sequence = [] {
  PySequenceMethods m{};
  m.sq_length = array_length;
  m.sq_item = array_item;
  m.sq_ass_item = array_ass_item;
  return m;
}();

// Python's `a[key]` asks these slots before the sequence ones, so ints and slices both come here;
// the sequence slots serve callers of the PySequence functions.
PyMappingMethods array_mapping = [] {
  PyMappingMethods m{};
  m.mp_length = array_length;
  m.mp_subscript = array_subscript;
  m.mp_ass_subscript = array_ass_subscript;
  return m;
}();

PyNumberMethods array_number = [] {
  PyNumberMethods m{};
  // The number slot and not sq_concat, because only this one is also tried when the array is the
  // right operand, as in `[1] + a`.
  m.nb_add = array_add;
  return m;
}();

PyTypeObject make_array_type() {
  PyTypeObject t{PyVarObject_HEAD_INIT(nullptr, 0)};
  t.tp_name = "java.pelsor.JavaArray";
  t.tp_basicsize = sizeof(JavaArray);
  // BASETYPE lets the proxy classes of the single array types derive from this one.
  t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
  t.tp_doc = "Base of the proxies of Java arrays: fixed-length mutable sequences.";
  t.tp_as_sequence = &array_sequence;
  t.tp_as_mapping = &array_mapping;
  t.tp_as_number = &array_number;
  t.tp_as_buffer = &array_buffer_procs;
  t.tp_iter = array_iter;
  t.tp_richcompare = array_richcompare;
  // Equality goes by contents, which can change, so an array must not be hashable.
  t.tp_hash = PyObject_HashNotImplemented;
  t.tp_repr = array_repr;
  t.tp_str = array_repr;
  return t;
}

const PyTypeObject array_written = make_array_type();

}  // namespace

// Makes a Java array of type `t` from `n` borrowed items. Returns a local reference that the
// caller owns, or null with a Python exception set. A count that does not fit a jsize is refused
// before anything is allocated.
jarray items_to_array(JNIEnv* env, PyObject* const* items, Py_ssize_t n, JavaType* t) {
  JavaType* comp = t->component;
  jsize len;
  if (!java_lengths::array_named(
          n, [t] { return display_name(t); }, &len))
    return nullptr;
  if (comp->is_primitive()) {
    size_t size = element_size(comp->prim);
    std::vector<unsigned char> buf(static_cast<size_t>(len) * size);
    for (jsize i = 0; i < len; ++i) {
      jvalue v;
      // All items are converted before the Java array is made, so a bad item costs no Java
      // allocation. Primitives need no references, hence the null last argument.
      if (!p2j_value(env, items[i], comp, &v, nullptr)) return nullptr;
      store(comp->prim, v, buf.data() + i * size);
    }
    jarray a = new_primitive_array(env, comp->prim, len);
    if (!a) {
      raise_java_exception(env);
      return nullptr;
    }
    // The range is exactly the new array's, so no bounds exception can arise and none is checked
    // for.
    set_region(env, a, comp->prim, 0, len, buf.data());
    return a;
  }
  auto a = jni::Local<jobjectArray>::adopt(env, env->NewObjectArray(len, comp->cls, nullptr));
  if (!a) {
    raise_java_exception(env);
    return nullptr;
  }
  for (jsize i = 0; i < len; ++i) {
    jvalue v;
    if (!p2j_value(env, items[i], comp, &v, nullptr)) return nullptr;
    // No Locals were passed to the conversion, so the reference is owned here; releasing it in
    // each round keeps a long array from piling up local references.
    auto element = jni::Local<>::adopt(env, v.l);
    env->SetObjectArrayElement(a.get(), i, element.get());
    if (java_failed(env)) return nullptr;
  }
  return a.release();
}

namespace {

// A new char[] of the UTF-16 units of a str.
jarray char_array_of(JNIEnv* env, PyObject* s) {
  // Java counts UTF-16 units, not characters: a str of "a" and one character beyond U+FFFF has
  // length 2 in Python but needs a char[3]. The count is checked against Java's limit before the
  // units are built.
  Py_ssize_t n = utf16_length(s, nullptr);
  jsize len;
  if (n < 0 || !java_lengths::array(n, "char[]", &len)) return nullptr;
  std::vector<jchar> units;
  if (!utf16_units(s, &units)) return nullptr;
  jcharArray a = env->NewCharArray(len);
  if (!a) {
    raise_java_exception(env);
    return nullptr;
  }
  env->SetCharArrayRegion(a, 0, len, units.data());
  return a;
}

}  // namespace

jarray sequence_to_array(JNIEnv* env, PyObject* seq, JavaType* t) {
  // Any other buffer is copied as it is, or refused when its items differ.
  bool bytes = PyBytes_Check(seq) || PyByteArray_Check(seq);
  // Java array proxies offer a buffer as well, but are kept out of this path and converted element
  // by element below.
  if (!bytes && t->component->is_primitive() && PyObject_CheckBuffer(seq) && !proxy_ref(seq)) {
    return buffer_to_array(env, seq, t);
  }
  // Items of bytes run from 0 to 255 and a Java byte from -128 to 127, so byte[] has its own
  // converter. For other components bytes are an ordinary sequence: b"ab" gives an int[] the items
  // 97 and 98.
  if (bytes && t->component->prim == 'B') return static_cast<jarray>(kConvertByteArray.to_java(env, seq));
  // For other components a str is a sequence of its characters, so "ab" makes a String[] of "a"
  // and "b".
  if (PyUnicode_Check(seq) && t->component->prim == 'C') return char_array_of(env, seq);
  PyRef items = PyRef::steal(PySequence_Fast(seq, "a Java array is made from a sequence"));
  if (!items) return nullptr;
  return items_to_array(env, PySequence_Fast_ITEMS(items.get()), PySequence_Fast_GET_SIZE(items.get()), t);
}

namespace {

// A new array of type `t` of a length (an int) or from a sequence.
jarray array_from_arg(JNIEnv* env, JavaType* t, PyObject* arg) {
  // Decides between length and contents. bool derives from int, so True counts as length 1.
  if (!PyLong_Check(arg)) return sequence_to_array(env, arg, t);
  Py_ssize_t n = PyLong_AsSsize_t(arg);
  if (n == -1 && PyErr_Occurred()) return nullptr;
  // 2**31 is refused here with ValueError; an int beyond Py_ssize_t has already failed above with
  // OverflowError.
  if (n < 0 || n > INT32_MAX) {
    PyErr_SetString(PyExc_ValueError, "a Java array length lies between 0 and 2**31 - 1");
    return nullptr;
  }
  auto len = static_cast<jsize>(n);
  JavaType* comp = t->component;
  // Java fills the new array with zeros, false or null.
  jarray a =
      comp->is_primitive() ? new_primitive_array(env, comp->prim, len) : env->NewObjectArray(len, comp->cls, nullptr);
  if (!a) raise_java_exception(env);
  return a;
}

}  // namespace

PyObject* new_array(JNIEnv* env, JavaType* t, PyObject* args, PyObject* kwargs) {
  Py_ssize_t nargs = PyTuple_GET_SIZE(args);
  Py_ssize_t nkw = kwargs ? PyDict_GET_SIZE(kwargs) : 0;
  if (nkw) {
    PyObject* instance = PyDict_GetItem(kwargs, t->state->names.instance);
    if (nargs || nkw != 1 || !instance) {
      PyErr_SetString(PyExc_TypeError, "a Java array class takes one sequence or length, or instance= alone");
      return nullptr;
    }
    if (!is_jniref(instance)) {
      PyErr_Format(PyExc_TypeError, "instance= takes a JNIRef, not %.200s", Py_TYPE(instance)->tp_name);
      return nullptr;
    }
    jobject obj = reinterpret_cast<JNIRef*>(instance)->obj;
    // A null reference becomes None, as there is no array to view. This must precede the check
    // below, since JNI's IsInstanceOf answers true for null with any class.
    if (!obj) Py_RETURN_NONE;
    // Java's array covariance applies: a String[] is accepted by the class for Object[].
    if (!env->IsInstanceOf(obj, t->cls)) {
      PyErr_Format(PyExc_TypeError, "the Java object is not a %s", display_name(t).c_str());
      return nullptr;
    }
    return new_proxy(env, t, obj);
  }
  if (nargs != 1) {
    PyErr_SetString(PyExc_TypeError, "a Java array class takes one sequence or length, or instance= alone");
    return nullptr;
  }
  auto a = jni::Local<jarray>::adopt(env, array_from_arg(env, t, PyTuple_GET_ITEM(args, 0)));
  if (!a) return nullptr;
  return new_proxy(env, t, a.get());
}

// `sig` names the component and not the array: 'I' gives the class for int[], and '[I' the one for
// int[][].
PyObject* find_array_class(PyObject* sig, State& s) {
  return cached_class(s.array_cache, sig, [sig](JNIEnv* env) -> PyObject* {
    JavaType* comp = type_for_signature(env, sig);
    if (!comp) return nullptr;
    // Void has a signature letter and so gets this far, but Java has no such array.
    if (comp->prim == 'V') {
      PyErr_SetString(PyExc_TypeError, "there are no arrays of void");
      return nullptr;
    }
    JavaType* t = array_of(env, comp);
    return t ? reinterpret_cast<PyObject*>(proxy_class(env, t)) : nullptr;
  });
}

namespace {

PyObject* jarray_py(PyObject* module, PyObject* sig) { return find_array_class(sig, module_state(module)); }

}  // namespace

PyMethodDef jarray_def = {"jarray", jarray_py, METH_O,
                          "jarray(signature)\n--\n\nThe proxy class of Java arrays whose elements have the given "
                          "type: a letter ('I'), a signature ('Ljava/lang/String;', '[I') or a class name. Call it "
                          "with a sequence or a length for a new array, or with instance=<JNIRef> for a view of an "
                          "existing one."};

bool ready_array_types(PyObject* module, State& s) {
  s.array_cache = PyDict_New();
  if (!s.array_cache) return false;
  // s.JavaObject is the base and must be ready before this runs. The iterator type is kept in
  // State alone and not added to the module.
  s.JavaArray = heap_type(module, array_written, s.JavaObject);
  s.ArrayIterator = s.JavaArray ? heap_type(module, iterator_written, nullptr) : nullptr;
  return s.ArrayIterator && add_type(module, "JavaArray", s.JavaArray);
}

}  // namespace pelsor::ext
