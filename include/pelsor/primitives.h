// The eight primitive types of Java, listed once. Every switch over
// primitive letters, every table of box classes and every index of a
// primitive type, in both binaries and in the Java classes (Protocol, which
// the build writes from this list), is made from it, so a conversion is one
// line here, not one edit per file.
#pragma once

#include <jni.h>

#include <cstddef>

// Each row: the signature letter, the JNI type, its member of jvalue, the
// infix of its JNI functions (CallIntMethodA, NewIntArray), the simple name
// of its box class and its name in Java. The index of a primitive type,
// wherever one crosses between the binaries or from Java, is its row's place.
#define PELSOR_PRIMITIVES(X)                       \
  X('Z', jboolean, z, Boolean, Boolean, "boolean") \
  X('B', jbyte, b, Byte, Byte, "byte")             \
  X('C', jchar, c, Char, Character, "char")        \
  X('S', jshort, s, Short, Short, "short")         \
  X('I', jint, i, Int, Integer, "int")             \
  X('J', jlong, j, Long, Long, "long")             \
  X('F', jfloat, f, Float, Float, "float")         \
  X('D', jdouble, d, Double, Double, "double")

namespace pelsor {

// What the conversions need to know of a primitive type by its letter.
struct PrimitiveInfo {
  char letter;
  const char* name;      // "int"
  const char* box_name;  // "java.lang.Integer"
  const char* box_sig;   // "Ljava/lang/Integer;"
  size_t size;
};

inline constexpr PrimitiveInfo kPrimitives[] = {
#define PELSOR_INFO(L, T, M, J, B, N) {L, N, "java.lang." #B, "Ljava/lang/" #B ";", sizeof(T)},
    PELSOR_PRIMITIVES(PELSOR_INFO)
#undef PELSOR_INFO
};

// The row of a primitive letter, or NULL for 'V', 'L', '[' and the rest.
inline const PrimitiveInfo* primitive_info(char letter) {
  for (const PrimitiveInfo& p : kPrimitives) {
    if (p.letter == letter) return &p;
  }
  return nullptr;
}

// The JNI functions of one primitive type, by its C type.
template <class T>
struct PrimitiveJni;

#define PELSOR_JNI(L, T, M, J, B, N)                                                                           \
  template <>                                                                                                  \
  struct PrimitiveJni<T> {                                                                                     \
    using type = T;                                                                                            \
    using array = T##Array;                                                                                    \
    static constexpr char letter = L;                                                                          \
    static T& of(jvalue& v) { return v.M; }                                                                    \
    static T of(const jvalue& v) { return v.M; }                                                               \
    static T call(JNIEnv* e, jobject o, jmethodID m, const jvalue* a) { return e->Call##J##MethodA(o, m, a); } \
    static T call_static(JNIEnv* e, jclass c, jmethodID m, const jvalue* a) {                                  \
      return e->CallStatic##J##MethodA(c, m, a);                                                               \
    }                                                                                                          \
    static T get(JNIEnv* e, jobject o, jfieldID f) { return e->Get##J##Field(o, f); }                          \
    static T get_static(JNIEnv* e, jclass c, jfieldID f) { return e->GetStatic##J##Field(c, f); }              \
    static void set(JNIEnv* e, jobject o, jfieldID f, T v) { e->Set##J##Field(o, f, v); }                      \
    static void set_static(JNIEnv* e, jclass c, jfieldID f, T v) { e->SetStatic##J##Field(c, f, v); }          \
    static jarray new_array(JNIEnv* e, jsize n) { return e->New##J##Array(n); }                                \
    static void get_region(JNIEnv* e, jarray a, jsize s, jsize n, T* out) {                                    \
      e->Get##J##ArrayRegion(static_cast<array>(a), s, n, out);                                                \
    }                                                                                                          \
    static void set_region(JNIEnv* e, jarray a, jsize s, jsize n, const T* in) {                               \
      e->Set##J##ArrayRegion(static_cast<array>(a), s, n, in);                                                 \
    }                                                                                                          \
  };
PELSOR_PRIMITIVES(PELSOR_JNI)
#undef PELSOR_JNI

// Calls `f` with the PrimitiveJni of a primitive letter. The callers have
// ruled out every letter but the eight; any other runs the double row.
template <class F>
decltype(auto) on_primitive(char letter, F&& f) {
  switch (letter) {
#define PELSOR_CASE(L, T, M, J, B, N) \
  case L:                             \
    return f(PrimitiveJni<T>{});
    PELSOR_PRIMITIVES(PELSOR_CASE)
#undef PELSOR_CASE
    default:
      return f(PrimitiveJni<jdouble>{});
  }
}

}  // namespace pelsor
