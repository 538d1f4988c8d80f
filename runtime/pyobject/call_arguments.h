// The call arguments as Java passes them to the call natives.
#pragma once

#include <jni.h>

#include <algorithm>

#include "pelsor/protocol.h"

namespace pelsor {

// What the Java side saw of a call's arguments (PyObject.kinds), in the
// array that it passes, which is its own: `kinds` holds their kinds as
// protocol.h lays them out, for at most kMax elements (else 0). The boxes'
// values, positional or a Kwarg's, in order, are `first`, `second`, then
// the elements of `more` (NULL when there are two boxes or fewer), each as
// the 64 bits of a primitive result (integers widened, float and double as
// the bits of a double). The steps below that do not run the direct path
// read only the array.
struct KnownArguments {
  static constexpr jsize kMax = protocol::kMaxKnown;
  static constexpr int kWidth = protocol::kKindBits;
  static constexpr jlong kMask = protocol::kKindMask;
  static constexpr int kFirstBox = protocol::kFirstBox;
  static constexpr int kLastBox = protocol::kLastBox;
  static constexpr int kString = protocol::kStringKind;
  static constexpr int kKwarg = protocol::kKwargKind;

  static bool is_box(int kind) { return kind >= kFirstBox && kind <= kLastBox; }
  jlong kinds = 0;
  jlong first = 0;
  jlong second = 0;
  jlongArray more = nullptr;

  // The values of the boxes into `out` (kMax of them at most).
  void values(JNIEnv* env, jlong* out) const {
    out[0] = first;
    out[1] = second;
    if (!more) return;
    jsize n = std::min(env->GetArrayLength(more), kMax - 2);
    env->GetLongArrayRegion(more, 0, n, out + 2);
  }
};

// The lone argument of a call that Java passes as itself, not in an array,
// when it is a String or a box: its kind as KnownArguments tells it (never
// 0), and a box's value in `bits`.
struct OneArgument {
  jobject arg;
  jint kind;
  jlong bits;
};

}  // namespace pelsor
