// What PyObject's call natives and their Java side tell each other beside
// the arguments themselves: the kind of each argument that the Java side
// saw. The result kinds of the primitive typed calls are the indices of
// PELSOR_PRIMITIVES. The Java side reads both from
// com.kavreen.python.Protocol, which the build writes from this file and
// primitives.h (cmake/Protocol.cmake reads their rows), so that neither
// side can drift from the other.
#pragma once

#include <jni.h>

#include <iterator>

#include "pelsor/primitives.h"

// Each row: the constant's name in C++, its name in Java and its value, a
// plain number (the build reads the row as written).
// - kMaxKnown arguments at most have their kinds passed, kKindBits bits
//   each, the first argument lowest;
// - a value's kind is 0 for any object, kFirstBox + the index of a
//   primitive type for a box of exactly that class, kStringKind for a
//   String;
// - an argument's kind is its value's, plus kKwargKind for a Kwarg holding
//   that value;
// - an item of a block of values that crosses at once (ItemBlocks) is a
//   reference, the bits of a Long, a Double or a Boolean, or a handle.
#define PELSOR_CALL_PROTOCOL(X)    \
  X(kMaxKnown, MAX_KNOWN, 12)      \
  X(kKindBits, KIND_BITS, 5)       \
  X(kFirstBox, FIRST_BOX, 1)       \
  X(kStringKind, STRING_KIND, 9)   \
  X(kKwargKind, KWARG_KIND, 10)    \
  X(kItemRef, ITEM_REF, 0)         \
  X(kItemLong, ITEM_LONG, 1)       \
  X(kItemDouble, ITEM_DOUBLE, 2)   \
  X(kItemBoolean, ITEM_BOOLEAN, 3) \
  X(kItemHandle, ITEM_HANDLE, 4)

namespace pelsor::protocol {

#define PELSOR_CONSTANT(NAME, JAVA_NAME, VALUE) inline constexpr int NAME = VALUE;
PELSOR_CALL_PROTOCOL(PELSOR_CONSTANT)
#undef PELSOR_CONSTANT

inline constexpr int kLastBox = kFirstBox + static_cast<int>(std::size(kPrimitives)) - 1;
inline constexpr jlong kKindMask = (jlong{1} << kKindBits) - 1;

static_assert(kFirstBox > 0, "kind 0 is any object");
static_assert(kStringKind == kLastBox + 1, "a box of each primitive type has a kind of its own");
static_assert(kKwargKind > kStringKind, "a Kwarg's kind is above every value's");
static_assert(kKwargKind + kStringKind <= kKindMask, "every kind fits its bits");
static_assert(kMaxKnown * kKindBits < 64, "the kinds fit a jlong, its sign bit unused");
static_assert(kMaxKnown >= 2, "the first two boxes' values cross on their own");

}  // namespace pelsor::protocol
