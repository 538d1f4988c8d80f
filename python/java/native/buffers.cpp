// Buffers of Java primitive arrays. A buffer holds the array's elements as
// Get<Type>ArrayElements lends them: the array's own memory where the VM
// allows it, else a copy (HotSpot always copies). A buffer asked for
// writable (struct.pack_into, readinto, ctypes' from_buffer, numpy) writes
// back, on release, the items that changed and only those, so Java's own
// writes to the others meanwhile stay; any other (memoryview, bytes(),
// hashlib, struct.unpack_from) is read-only and writes nothing back.
#include "buffers.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "pelsor/java_lengths.h"
#include "proxies.h"
#include "vm.h"

namespace pelsor::ext {
namespace {

// The eight element types: signature letter, JNI type, the JNI function
// infix, and the buffer format of the item.
#define PELSOR_ARRAY_ELEMENTS(X) \
  X('Z', jboolean, Boolean, "?") \
  X('B', jbyte, Byte, "b")       \
  X('C', jchar, Char, "H")       \
  X('S', jshort, Short, "h")     \
  X('I', jint, Int, "i")         \
  X('J', jlong, Long, "q")       \
  X('F', jfloat, Float, "f")     \
  X('D', jdouble, Double, "d")

struct Element {
  char prim;
  Py_ssize_t size;
  const char* format;
  void* (*get)(JNIEnv*, jarray, jboolean*);
  void (*release)(JNIEnv*, jarray, void*, jint);
  jarray (*make)(JNIEnv*, jsize);
  void (*set)(JNIEnv*, jarray, jsize, jsize, const void*);
};

#define PELSOR_ELEMENT(letter, type, infix, fmt)                                                        \
  {letter,                                                                                              \
   sizeof(type),                                                                                        \
   fmt,                                                                                                 \
   [](JNIEnv* env, jarray a, jboolean* copied) -> void* {                                               \
     return env->Get##infix##ArrayElements(static_cast<type##Array>(a), copied);                        \
   },                                                                                                   \
   [](JNIEnv* env, jarray a, void* elems, jint mode) {                                                  \
     env->Release##infix##ArrayElements(static_cast<type##Array>(a), static_cast<type*>(elems), mode);  \
   },                                                                                                   \
   [](JNIEnv* env, jsize n) -> jarray { return env->New##infix##Array(n); },                            \
   [](JNIEnv* env, jarray a, jsize start, jsize n, const void* in) {                                    \
     env->Set##infix##ArrayRegion(static_cast<type##Array>(a), start, n, static_cast<const type*>(in)); \
   }},

const Element elements[] = {PELSOR_ARRAY_ELEMENTS(PELSOR_ELEMENT)};
#undef PELSOR_ELEMENT

const Element* element_of(const JavaType* component) {
  for (const Element& e : elements) {
    if (e.prim == component->prim) return &e;
  }
  return nullptr;
}

// One snapshot memory kept from the last release for the next export:
// large ones would otherwise come fresh from the system each time, their
// pages faulted in again. The raw allocator is the process's, so every
// interpreter shares it, under its own lock.
std::mutex spare_lock;
void* spare = nullptr;
size_t spare_size = 0;

void* take_snapshot_memory(size_t size) {
  {
    std::lock_guard<std::mutex> hold(spare_lock);
    if (spare && spare_size >= size) return std::exchange(spare, nullptr);
  }
  return PyMem_RawMalloc(size);
}

void give_back_snapshot_memory(void* p, size_t size) {
  if (!p) return;
  void* dropped = p;
  {
    std::lock_guard<std::mutex> hold(spare_lock);
    if (!spare || spare_size < size) {
      dropped = std::exchange(spare, p);
      spare_size = size;
    }
  }
  PyMem_RawFree(dropped);
}

// What a buffer export keeps until its release.
struct Export {
  jobject array;   // a global reference
  void* elements;  // as the VM lent them
  void* snapshot;  // the items as lent, when they are a copy to write back
  bool writable;
  const Element* element;
  Py_ssize_t shape, stride;
};

int array_getbuffer(PyObject* self, Py_buffer* view, int flags) {
  JavaType* comp = proxy_jtype(self)->component;
  const Element* e = element_of(comp);
  if (!e) {
    PyErr_Format(PyExc_TypeError, "a Java %s[] array has no buffer: only arrays of primitives have one",
                 display_name(comp).c_str());
    return -1;
  }
  JNIEnv* env = thread_env();
  if (!env) return -1;
  jobject obj = proxy_obj(self);
  jsize n = reinterpret_cast<JavaArray*>(self)->length;
  auto* x = static_cast<Export*>(PyMem_Calloc(1, sizeof(Export)));
  if (!x) {
    PyErr_NoMemory();
    return -1;
  }
  jboolean copied = JNI_FALSE;
  x->array = jni::Global<>::make(env, obj).release();
  x->elements = x->array ? e->get(env, static_cast<jarray>(obj), &copied) : nullptr;
  Py_ssize_t len = static_cast<Py_ssize_t>(n) * e->size;
  x->writable = (flags & PyBUF_WRITABLE) == PyBUF_WRITABLE;
  bool snapshot = x->writable && copied && len;
  if (x->elements && snapshot) {
    x->snapshot = take_snapshot_memory(static_cast<size_t>(len));
    if (x->snapshot) std::memcpy(x->snapshot, x->elements, static_cast<size_t>(len));
  }
  if (!x->elements || (snapshot && !x->snapshot)) {
    if (x->elements) e->release(env, static_cast<jarray>(obj), x->elements, JNI_ABORT);
    give_back_snapshot_memory(x->snapshot, static_cast<size_t>(len));
    jni::Global<>::drop(env, x->array);
    PyMem_Free(x);
    if (env->ExceptionCheck()) {
      raise_java_exception(env);
    } else {
      PyErr_NoMemory();
    }
    return -1;
  }
  x->element = e;
  x->shape = n;
  x->stride = e->size;
  view->buf = x->elements;
  view->obj = self;
  Py_INCREF(self);
  view->len = len;
  view->readonly = !x->writable;
  view->itemsize = e->size;
  view->format = (flags & PyBUF_FORMAT) ? const_cast<char*>(e->format) : nullptr;
  view->ndim = 1;
  view->shape = (flags & PyBUF_ND) ? &x->shape : nullptr;
  view->strides = (flags & PyBUF_STRIDES) == PyBUF_STRIDES ? &x->stride : nullptr;
  view->suboffsets = nullptr;
  view->internal = x;
  return 0;
}

// Narrows [*first, *last) to the items of `now` that differ from `was`
// (items of `size` bytes); empty when none does.
void changed_items(const unsigned char* now, const unsigned char* was, Py_ssize_t size, Py_ssize_t* first,
                   Py_ssize_t* last) {
  if (!std::memcmp(now, was, static_cast<size_t>((*last - *first) * size))) {
    *last = *first;
    return;
  }
  // Whole blocks first: a memcmp per item would cost more than the copy.
  constexpr Py_ssize_t kBlock = 256;
  Py_ssize_t f = *first, l = *last;
  while (f + kBlock <= l && !std::memcmp(now + f * size, was + f * size, kBlock * size)) f += kBlock;
  while (l - kBlock >= f && !std::memcmp(now + (l - kBlock) * size, was + (l - kBlock) * size, kBlock * size)) {
    l -= kBlock;
  }
  while (f < l && !std::memcmp(now + f * size, was + f * size, size)) ++f;
  while (l > f && !std::memcmp(now + (l - 1) * size, was + (l - 1) * size, size)) --l;
  *first = f;
  *last = l;
}

void array_releasebuffer(PyObject*, Py_buffer* view) {
  auto* x = static_cast<Export*>(view->internal);
  if (!x) return;
  JNIEnv* env = thread_env();
  if (!env) {
    // The elements stay lent: better than writing where the VM is gone.
    PyErr_WriteUnraisable(nullptr);
    give_back_snapshot_memory(x->snapshot, static_cast<size_t>(x->shape * x->element->size));
    PyMem_Free(x);
    return;
  }
  auto array = static_cast<jarray>(x->array);
  const Element* e = x->element;
  if (x->snapshot) {
    // Only the changed stretch goes back, then the copy is dropped.
    const auto* now = static_cast<const unsigned char*>(x->elements);
    const auto* was = static_cast<const unsigned char*>(x->snapshot);
    Py_ssize_t first = 0, last = x->shape;
    changed_items(now, was, e->size, &first, &last);
    if (first < last) {
      e->set(env, array, static_cast<jsize>(first), static_cast<jsize>(last - first), now + first * e->size);
    }
    e->release(env, array, x->elements, JNI_ABORT);
  } else {
    e->release(env, array, x->elements, x->writable ? 0 : JNI_ABORT);
  }
  if (env->ExceptionCheck()) {
    raise_java_exception(env);
    PyErr_WriteUnraisable(nullptr);
  }
  jni::Global<>::drop(env, x->array);
  give_back_snapshot_memory(x->snapshot, static_cast<size_t>(x->shape * e->size));
  PyMem_Free(x);
}

// The item kind of a buffer format: 'i' integer, 'f' floating point,
// '?' bool, with its native size; false for formats of another byte order
// or of several items.
bool item_kind(const char* format, char* kind) {
  if (!format) format = "B";
  if (*format == '@' || *format == '=') ++format;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (*format == '<') ++format;
#endif
  if (!format[0] || format[1]) return false;
  if (std::strchr("bBhHiIlLqQnNc", format[0])) {
    *kind = 'i';
  } else if (format[0] == 'f' || format[0] == 'd') {
    *kind = 'f';
  } else if (format[0] == '?') {
    *kind = '?';
  } else {
    return false;
  }
  return true;
}

bool matches(const Py_buffer& view, const Element* e) {
  char kind;
  if (!item_kind(view.format, &kind) || view.itemsize != e->size) return false;
  switch (e->prim) {
    case 'Z':
      return kind == '?';
    case 'F':
    case 'D':
      return kind == 'f';
    default:
      return kind == 'i';
  }
}

}  // namespace

PyBufferProcs array_buffer_procs = {array_getbuffer, array_releasebuffer};

bool buffer_fits(PyObject* v, JavaType* t) {
  const Element* e = t->is_array() ? element_of(t->component) : nullptr;
  if (!e || !PyObject_CheckBuffer(v) || proxy_ref(v)) return false;
  Py_buffer view;
  if (PyObject_GetBuffer(v, &view, PyBUF_FULL_RO) < 0) {
    PyErr_Clear();
    return false;
  }
  bool ok = matches(view, e);
  PyBuffer_Release(&view);
  return ok;
}

jarray buffer_to_array(JNIEnv* env, PyObject* v, JavaType* t) {
  const Element* e = element_of(t->component);
  Py_buffer view;
  if (!e || PyObject_GetBuffer(v, &view, PyBUF_FULL_RO) < 0) return nullptr;
  struct Release {
    Py_buffer* view;
    ~Release() { PyBuffer_Release(view); }
  } release{&view};
  if (!matches(view, e)) {
    PyErr_Format(PyExc_TypeError, "a buffer of %zd-byte items ('%s') cannot fill a Java %s (%zd-byte %s items)",
                 view.itemsize, view.format ? view.format : "B", display_name(t).c_str(), e->size,
                 t->component->name.c_str());
    return nullptr;
  }
  jsize n;
  if (!java_lengths::array_named(
          view.len / e->size, [t] { return display_name(t); }, &n))
    return nullptr;
  jni::Local<jarray> array = jni::Local<jarray>::adopt(env, e->make(env, n));
  if (!array) {
    raise_java_exception(env);
    return nullptr;
  }
  if (PyBuffer_IsContiguous(&view, 'C')) {
    e->set(env, array.get(), 0, n, view.buf);
  } else {
    void* flat = PyMem_Malloc(static_cast<size_t>(view.len));
    if (!flat) {
      PyErr_NoMemory();
      return nullptr;
    }
    int copied = PyBuffer_ToContiguous(flat, &view, view.len, 'C');
    if (copied == 0) e->set(env, array.get(), 0, n, flat);
    PyMem_Free(flat);
    if (copied < 0) return nullptr;
  }
  if (java_failed(env)) return nullptr;
  return array.release();
}

}  // namespace pelsor::ext
