// Java types: one record per primitive, class, interface and array type.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pelsor/jni_refs.h"
#include "pelsor/pyref.h"

namespace pelsor::ext {

struct Members;
struct JavaType;
struct State;

// Which of the common classes a reference type can hold (bits), and which
// one it is (`special`).
enum Accepts : uint32_t {
  kAcceptString = 1 << 0,
  kAcceptBoolean = 1 << 1,
  kAcceptByte = 1 << 2,
  kAcceptCharacter = 1 << 3,
  kAcceptShort = 1 << 4,
  kAcceptInteger = 1 << 5,
  kAcceptLong = 1 << 6,
  kAcceptFloat = 1 << 7,
  kAcceptDouble = 1 << 8,
  kAcceptPyObject = 1 << 9,
  kAcceptClass = 1 << 10,
  // The converted types (conversions/registry.h), one bit per row from
  // here; row 0 is BigInteger.
  kAcceptConverted = 1 << 11,
  kAcceptBigInteger = kAcceptConverted,
};

enum class Special : uint8_t {
  kNone,
  kObject,
  kString,
  kBoolean,
  kByte,
  kCharacter,
  kShort,
  kInteger,
  kLong,
  kFloat,
  kDouble,
  kPyObject,
  kClass,
};

// One Java type: a primitive or a class, interface or array type. Made once
// per interpreter and kept with its state.
struct JavaType {
  State* state = nullptr;  // of the interpreter whose registry holds it
  char prim = 0;           // 'Z' 'B' 'C' 'S' 'I' 'J' 'F' 'D' 'V', or 'L' / '['
  std::string name;        // Class.getName(): "int", "java.lang.String", "[I"
  std::string sig;         // "I", "Ljava/lang/String;", "[I"
  jclass cls = nullptr;    // global, owned by cls_owner; null for primitives
  jni::Global<jclass> cls_owner;
  bool is_interface = false, is_abstract = false, is_final = false, is_throwable = false;
  bool is_java_proxy = false;  // a java.lang.reflect.Proxy class
  Special special = Special::kNone;
  char unboxed = 0;  // of a box class: the letter of the primitive it holds
  uint32_t accepts = 0;
  int8_t conversion = -1;         // the converted type's row it is assignable to, or -1
  JavaType* component = nullptr;  // of an array type
  JavaType* superclass = nullptr;
  // Its superclass lookup is still to be done (it failed before) or is
  // running; see complete() in type_registry.cpp.
  enum class Lookup : uint8_t { kDone, kPending, kRunning } lookup = Lookup::kDone;
  std::unique_ptr<Members> members;  // built with the proxy type
  PyTypeObject* proxy = nullptr;     // the proxy class, a strong reference
  int functional = -1;               // -1 unknown, 0 no, 1 a functional interface
  int8_t container = -1;             // -1 unknown, else the copy it takes of a Python container

  bool is_primitive() const { return prim != 'L' && prim != '['; }
  bool is_array() const { return prim == '['; }
};

// The type of a primitive letter, or NULL.
JavaType* primitive_type(char letter);
// The type of a class by binary name or signature; NULL with an error set.
JavaType* type_for_name(JNIEnv* env, const std::string& binary_name);
// The type of a Class object (a local or global reference).
JavaType* type_for_class(JNIEnv* env, jclass cls);
// The record with its superclass looked up: a record that other records
// point to may have been left incomplete by a failed lookup. NULL with an
// error set when the lookup fails again, or when it is still running (code
// that the lookup runs, such as the conversion of a Java error thrown on the
// way, asks for the record).
JavaType* completed_type(JNIEnv* env, JavaType* t);
// The runtime type of a Java object (not null).
JavaType* type_of_object(JNIEnv* env, jobject obj);
// The same, unless `obj` is an instance of `skip`: then NULL with no error
// set. One test of the class seen last answers both questions for most
// objects; `skip` is a global reference, the same at nearly every call.
JavaType* type_of_object_unless(JNIEnv* env, jobject obj, jclass skip);
// Name forms: "java.util.Map.Entry", "java/util/Map$Entry", "[I",
// "Ljava/lang/String;", "int".
JavaType* type_for_any_name(JNIEnv* env, PyObject* name);
// A signature letter or text as jarray takes it: "I", "Ljava/lang/String;",
// "[I", or a class name.
JavaType* type_for_signature(JNIEnv* env, PyObject* sig);
// The array type whose elements are `component`.
JavaType* array_of(JNIEnv* env, JavaType* component);
// True when a value of `from` can be assigned to `to` (Java rules).
bool assignable(JNIEnv* env, JavaType* from, JavaType* to);
// Whether an interface has exactly one abstract method: 1 or 0, or -1 with
// an error set when its members could not be read.
int is_functional(JNIEnv* env, JavaType* t);
// The name as Java source writes it: "int[]", "java.util.Map$Entry".
std::string display_name(const JavaType* t);

}  // namespace pelsor::ext
