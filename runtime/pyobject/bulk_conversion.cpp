// Values that cross to Java many at a time. A block is packed as
// com.kavreen.python.ItemBlocks reads it: per value a kind (protocol.h), the
// bits of a Long, Double or Boolean, which Java boxes with their valueOf,
// and a reference for any other value. The plain copies of lists, tuples
// and sets, and the blocks that the views' iterators fetch by index, are
// made in that form, so that a value of a primitive type costs no JNI call.
#include "pyobject/bulk_conversion.h"

#include <cstring>
#include <vector>

#include "exceptions/python_ops.h"
#include "pelsor/java_classes.h"
#include "pelsor/java_lengths.h"
#include "pelsor/jni_refs.h"
#include "pelsor/python_compat.h"

using namespace pelsor;

namespace {

namespace item_blocks {
enum : int { kCollection, kPutAll };
}
java::Class ItemBlocksClass{"com/kavreen/python/ItemBlocks",
                            {{java::kStaticMethod, "collection", "([B[J[Ljava/lang/Object;IZ)Ljava/lang/Object;"},
                             {java::kStaticMethod, "putAll", "(Ljava/util/Map;[B[J[Ljava/lang/Object;I)V"}}};

jlong double_bits(double d) {
  jlong bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}

// The kind and bits of a value that toPlainJava makes a Boolean, Long or
// Double; false for any other value. Nothing is called: an int subclass is
// read as the int it is, as the general path reads it.
bool plain_scalar(PyObject* v, jbyte* kind, jlong* bits) {
  if (PyBool_Check(v)) {
    *kind = protocol::kItemBoolean;
    *bits = v == Py_True;
    return true;
  }
  if (PyLong_Check(v)) {
    int64_t small;
    if (PyLong_CheckExact(v) && compat::small_int_value(v, &small)) {
      *bits = small;
    } else {
      int overflow = 0;
      long long x = PyLong_AsLongLongAndOverflow(v, &overflow);
      if (overflow || (x == -1 && PyErr_Occurred())) {
        PyErr_Clear();  // the general path meets it again, as a BigInteger
        return false;
      }
      *bits = x;
    }
    *kind = protocol::kItemLong;
    return true;
  }
  if (PyFloat_Check(v)) {
    *kind = protocol::kItemDouble;
    *bits = double_bits(PyFloat_AS_DOUBLE(v));
    return true;
  }
  return false;
}

// The reference part of a block: a Java array made at its first non-null
// reference when it is the block's own, or the caller's.
class Refs {
 public:
  Refs(JNIEnv* env, jsize capacity) : env_(env), capacity_(capacity) {}
  Refs(JNIEnv* env, jobjectArray given) : env_(env), array_(given) {}

  // Stores `value`, a local reference that this releases; false with a
  // Python error set.
  bool store(jsize slot, jobject value) {
    jni::Local<> hold = jni::Local<>::adopt(env_, value);
    if (!value) {
      // The slot may hold what an earlier chunk stored there.
      if (array_) env_->SetObjectArrayElement(array_, slot, nullptr);
      return true;
    }
    if (!array_) {
      if (java::ObjectClass.ready(env_)) {
        own_ = jni::Local<jobjectArray>::adopt(env_, env_->NewObjectArray(capacity_, java::ObjectClass.cls(), nullptr));
      }
      array_ = own_.get();
      if (!array_) {
        java_failed(env_);
        return false;
      }
    }
    env_->SetObjectArrayElement(array_, slot, value);
    return !java_failed(env_);
  }
  jobjectArray get() const { return array_; }
  // The array, which the caller's frame releases from now on.
  jobjectArray release() {
    own_.release();
    return array_;
  }

 private:
  JNIEnv* env_;
  jsize capacity_ = 0;
  jobjectArray array_ = nullptr;
  jni::Local<jobjectArray> own_;
};

// Copies the kinds and bits of the first `n` values into Java arrays.
bool put_regions(JNIEnv* env, jbyteArray kinds, jlongArray bits, jsize n, const jbyte* k, const jlong* b) {
  env->SetByteArrayRegion(kinds, 0, n, k);
  env->SetLongArrayRegion(bits, 0, n, b);
  return !java_failed(env);
}

}  // namespace

namespace pelsor {

jobject plain_collection(JNIEnv* env, PyObject* v, const PlainOf& plain) {
  bool is_set = PyAnySet_Check(v);
  PyRef items = PyRef::steal(PySequence_Fast(v, "not a sequence"));
  if (!items) return nullptr;
  jsize size;
  if (!java_lengths::array(PySequence_Fast_GET_SIZE(items.get()), "Object[]", &size)) return nullptr;
  // The references of each level go with it, however deep the nesting.
  jni::LocalFrame frame(env);
  if (!frame.ok() || !ItemBlocksClass.ready(env)) {
    java_failed(env);
    return nullptr;
  }
  std::vector<jbyte> kinds(static_cast<size_t>(size));
  std::vector<jlong> bits(static_cast<size_t>(size));
  Refs refs(env, size);
  jsize done = 0;
  // Converting an item may run Python code that changes the list: each is
  // held while it converts, and a list that shrank ends the copy.
  for (; done < size && done < PySequence_Fast_GET_SIZE(items.get()); ++done) {
    PyRef item = PyRef::borrow(PySequence_Fast_GET_ITEM(items.get(), done));
    if (plain_scalar(item.get(), &kinds[done], &bits[done])) continue;
    kinds[done] = protocol::kItemRef;
    jobject value;
    if (!plain(item.get(), &value) || !refs.store(done, value)) return nullptr;
  }
  // Locals of the frame, released by it.
  jbyteArray k = env->NewByteArray(done);
  jlongArray b = k ? env->NewLongArray(done) : nullptr;
  if (!b) {
    java_failed(env);
    return nullptr;
  }
  if (!put_regions(env, k, b, done, kinds.data(), bits.data())) return nullptr;
  jobject result = env->CallStaticObjectMethod(ItemBlocksClass.cls(), ItemBlocksClass.method(item_blocks::kCollection),
                                               k, b, refs.release(), done, static_cast<jboolean>(is_set));
  if (java_failed(env)) return nullptr;
  return frame.keep(result);
}

bool plain_entries(JNIEnv* env, PyObject* dict, jobject map, const PlainOf& plain) {
  // Converting may run Python code that changes the dict, so its size is
  // no bound: the entries go to Java a chunk at a time.
  constexpr jsize kChunk = 256;  // slots: a key and a value each
  if (!ItemBlocksClass.ready(env)) {
    java_failed(env);
    return false;
  }
  jbyte kinds[kChunk];
  jlong bits[kChunk];
  jni::Local<jbyteArray> k = jni::Local<jbyteArray>::adopt(env, env->NewByteArray(kChunk));
  jni::Local<jlongArray> b = jni::Local<jlongArray>::adopt(env, k ? env->NewLongArray(kChunk) : nullptr);
  if (!b) {
    java_failed(env);
    return false;
  }
  Refs refs(env, kChunk);
  jsize filled = 0;
  auto flush = [&] {
    if (!put_regions(env, k.get(), b.get(), filled, kinds, bits)) return false;
    env->CallStaticVoidMethod(ItemBlocksClass.cls(), ItemBlocksClass.method(item_blocks::kPutAll), map, k.get(),
                              b.get(), refs.get(), filled);
    filled = 0;
    return !java_failed(env);
  };
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  while (PyDict_Next(dict, &pos, &key, &value)) {
    PyRef pair[2] = {PyRef::borrow(key), PyRef::borrow(value)};
    for (const PyRef& item : pair) {
      if (plain_scalar(item.get(), &kinds[filled], &bits[filled])) {
        ++filled;  // Java reads no reference for it
        continue;
      }
      kinds[filled] = protocol::kItemRef;
      jobject converted;
      if (!plain(item.get(), &converted) || !refs.store(filled++, converted)) return false;
    }
    if (filled == kChunk && !flush()) return false;
  }
  return filled == 0 || flush();
}

}  // namespace pelsor

namespace {

// How one slot of a block converts its value: to a handle, to the plain
// value of toPlainJava, or as toJava converts to `cls`.
struct SlotClass {
  ::jclass cls;     // null for a handle
  bool plain;       // cls is Object: toPlainJava's copy
  bool exact_long;  // cls is Long: an exact int within a long as its bits
  bool exact_double;
};

SlotClass slot_class(JNIEnv* env, ::jclass cls) {
  SlotClass s{cls, false, false, false};
  if (!cls) return s;
  if (java::ObjectClass.ready(env)) s.plain = env->IsSameObject(cls, java::ObjectClass.cls());
  if (java::LongClass.ready(env)) s.exact_long = env->IsSameObject(cls, java::LongClass.cls());
  if (java::DoubleClass.ready(env)) s.exact_double = env->IsSameObject(cls, java::DoubleClass.cls());
  env->ExceptionClear();  // a class not found only leaves its shortcut out
  return s;
}

// The block being filled: its Java arrays and the count of slots filled,
// which the caller finds in stored[0] even when a later slot failed.
class Block {
 public:
  Block(JNIEnv* env, jbyteArray kinds, jlongArray bits, jobjectArray refs, jsize slots)
      : env_(env),
        kinds_(kinds),
        bits_(bits),
        refs_(env, refs),
        k_(static_cast<size_t>(slots)),
        b_(static_cast<size_t>(slots)) {}

  // Converts `value` into the next slot; false with a Python error set, or
  // a record in *rethrow.
  bool put(PyObject* value, const SlotClass& as, const Where& where, PyRef* rethrow) {
    jsize slot = filled_;
    jbyte& kind = k_[static_cast<size_t>(slot)];
    jlong& bits = b_[static_cast<size_t>(slot)];
    kind = protocol::kItemRef;
    bits = 0;
    if (!as.cls) {
      kind = protocol::kItemHandle;
      bits = capi.p2j_pyobject(env_, value);
      if (bits == 0 && PyErr_Occurred()) return false;
    } else if (value == Py_None) {
      // null, as toJava and toPlainJava give it
    } else if (as.plain) {
      jbyte scalar_kind;
      if (plain_scalar(value, &scalar_kind, &bits)) {
        kind = scalar_kind;
      } else {
        jobject out;
        if (!plain_value(env_, value, &out) || !refs_.store(slot, out)) return false;
      }
    } else if (as.exact_long && PyLong_CheckExact(value) && plain_scalar(value, &kind, &bits)) {
    } else if (as.exact_double && PyFloat_CheckExact(value)) {
      kind = protocol::kItemDouble;
      bits = double_bits(PyFloat_AS_DOUBLE(value));
    } else {
      Outcome<jobject> converted = java_value(env_, value, as.cls, where);
      if (auto* failed = std::get_if<Rethrow>(&converted)) {
        *rethrow = std::move(failed->record);
        return false;
      }
      if (std::holds_alternative<Failed>(converted)) return false;
      if (!refs_.store(slot, std::get<jobject>(converted))) return false;
    }
    ++filled_;
    return true;
  }

  jsize filled() const { return filled_; }

  // Hands the kinds and bits to Java, and the count to stored[0].
  bool flush(jintArray stored) {
    env_->SetIntArrayRegion(stored, 0, 1, &filled_);
    return put_regions(env_, kinds_, bits_, filled_, k_.data(), b_.data());
  }

 private:
  JNIEnv* env_;
  jbyteArray kinds_;
  jlongArray bits_;
  Refs refs_;
  std::vector<jbyte> k_;
  std::vector<jlong> b_;
  jsize filled_ = 0;
};

// How reading a block ended: the items read, whether all went well, and
// whether the failing item was read and failed to convert.
struct BlockRead {
  jint read = 0;
  bool ok = true;
  jint converting = 0;
};

// Reads up to `max` items of `seq` from `index` on into `block`, each as
// one slot or, for a `pair`, as the two items it holds.
BlockRead read_block(PyObject* seq, jint index, jint max, bool pair, const SlotClass* classes, Block* block,
                     const Where& where, PyRef* rethrow) {
  BlockRead r;
  for (; r.read < max; ++r.read) {
    Py_ssize_t size = PyObject_Length(seq);
    if (size < 0 || index + r.read >= size) {
      r.ok = size >= 0;
      return r;
    }
    PyRef item = PyRef::steal(PySequence_GetItem(seq, index + r.read));
    if (!item) {
      r.ok = false;
      return r;
    }
    PyRef two[2];
    bool converted = !pair || unpack(item.get(), two, 2);
    PyObject* values[2] = {pair ? two[0].get() : item.get(), pair ? two[1].get() : nullptr};
    for (int s = 0; converted && s < (pair ? 2 : 1); ++s) converted = block->put(values[s], classes[s], where, rethrow);
    if (!converted) {
      r.ok = false;
      r.converting = 1;
      return r;
    }
  }
  return r;
}

}  // namespace

#define BLOCKS_WHERE(name) "pelsor_java.Java_com_kavreen_python_ItemBlocks_" name

extern "C" {

// Up to `max` items of a sequence from `index` on, read by index as a list
// iterator reads them, into the block's arrays: one slot each or, for a
// `pair`, two (the items of each item, as a dict's items() gives them),
// each slot converted by its class (null: a handle). Returns the items
// read, 0 at the end. stored[0] is the slots filled, also when an item
// fails; stored[1] is 1 when the failing item was read and its conversion
// failed, so that the iteration goes on past it.
JNIEXPORT jint JNICALL Java_com_kavreen_python_ItemBlocks_indexBlockNative(JNIEnv* env, ::jclass, jobject self,
                                                                           jint index, jint max, jboolean pair,
                                                                           ::jclass first, ::jclass second,
                                                                           jbyteArray kinds, jlongArray bits,
                                                                           jobjectArray refs, jintArray stored) {
  static constexpr const char* kWhere = BLOCKS_WHERE("indexBlockNative");
  return native_frame<jint>(env, receiver(env, self), kWhere, 0, [&]() -> Outcome<jint> {
    PyRef seq = this_object(env, self);
    if (!seq) return Failed{};
    SlotClass classes[2] = {slot_class(env, first), slot_class(env, second)};
    Block block(env, kinds, bits, refs, max * (pair ? 2 : 1));
    PyRef rethrow;
    BlockRead r = read_block(seq.get(), index, max, pair, classes, &block, kWhere, &rethrow);
    {
      FetchedError pending;  // the block reaches Java before the error does
      if (!block.flush(stored)) return Failed{};
      env->SetIntArrayRegion(stored, 1, 1, &r.converting);
      pending.restore();
    }
    if (rethrow) return Rethrow{std::move(rethrow)};
    if (!r.ok) return Failed{};
    return r.read;
  });
}

}  // extern "C"
