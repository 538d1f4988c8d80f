// Shared declarations of java.pelsor: the Java VM and its threads, the
// cached Java types and their members, the proxy types and the conversions
// between Python values and Java values.
//
// Every function here runs with the interpreter lock held. A function that
// can fail returns NULL, false or -1 with a Python exception set; a Java
// exception is never left pending in the VM when control goes back to
// Python.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "companions/contract.h"
#include "pyref.h"

namespace pelsor::ext {

using contract::GlobalRef;
using contract::JNIRef;
using contract::LocalRef;
using contract::WeakRef;

// ---------------------------------------------------------------- the VM

// The VM given by set_jvm or made by start_jvm; NULL before either.
extern JavaVM* vm;

// The JNIEnv of this thread, attaching the thread to the VM on first use
// (it is detached again when the thread ends). Starts the VM with default
// options when none runs yet.
JNIEnv* thread_env();

// When a Java exception is pending: clears it, raises it as its Python
// proxy and returns true. Call after every JNI call that can throw.
bool java_failed(JNIEnv* env);

// Raises the pending Java exception (one must be pending).
void raise_java_exception(JNIEnv* env);

// Java classes and members that every part uses, looked up once.
struct Core {
  bool ready = false;
  jobject loader = nullptr;  // the class loader of com.kavreen.python
  jclass Object, Class, String, Boolean, Byte, Character, Short, Integer, Long, Float, Double, Number, Throwable,
      PyObject, System, Proxy, Handler, Modifier;
  jmethodID Class_forName, Class_getName, Class_isInterface, Class_isArray, Class_isPrimitive, Class_getComponentType,
      Class_getSuperclass, Class_getModifiers, Class_getMethods, Class_getFields, Class_getConstructors,
      Class_getClasses, Class_getSimpleName;
  jmethodID Method_getName, Method_getParameterTypes, Method_getReturnType, Method_getModifiers, Method_isVarArgs,
      Method_isBridge, Method_getDeclaringClass;
  jmethodID Ctor_getParameterTypes, Ctor_getModifiers, Ctor_isVarArgs;
  jmethodID Field_getName, Field_getType, Field_getModifiers, Field_getDeclaringClass;
  jmethodID System_identityHashCode;
  jmethodID Object_equals, Object_hashCode, Object_toString;
  jmethodID Throwable_getLocalizedMessage;
  jmethodID Boolean_valueOf, Byte_valueOf, Character_valueOf, Short_valueOf, Integer_valueOf, Long_valueOf,
      Float_valueOf, Double_valueOf;
  jfieldID Boolean_value, Byte_value, Character_value, Short_value, Integer_value, Long_value, Float_value,
      Double_value;
  jmethodID PyObject_wrap;  // static PyObject wrap(long): every PyObject is made there
  jfieldID PyObject_handle;
  jmethodID Proxy_newProxyInstance, Proxy_isProxyClass, Proxy_getInvocationHandler;
  jmethodID Handler_init, Handler_target;
};
extern Core core;

// Fills `core` on first use; false with a Python error when a class or
// member is missing.
bool ensure_core(JNIEnv* env);
inline bool core_ready(JNIEnv* env) { return core.ready || ensure_core(env); }

// Finds a class by binary name ("java.util.Map$Entry", "[I") through the
// class loader of com.kavreen.python. Returns a local reference, or NULL
// with the Java exception raised in Python.
jclass find_class(JNIEnv* env, const char* binary_name);

// Deletes local references when the scope ends; used where one native
// stretch makes several.
class LocalRefs {
 public:
  explicit LocalRefs(JNIEnv* env) noexcept : env_(env) {}
  ~LocalRefs() {
    for (int i = 0; i < n_; ++i) env_->DeleteLocalRef(refs_[i]);
    for (jobject o : more_) env_->DeleteLocalRef(o);
  }
  LocalRefs(const LocalRefs&) = delete;
  LocalRefs& operator=(const LocalRefs&) = delete;
  jobject add(jobject o) {
    if (!o) return o;
    if (n_ < kInline) {
      refs_[n_++] = o;
    } else {
      more_.push_back(o);
    }
    return o;
  }

 private:
  static constexpr int kInline = 8;
  JNIEnv* env_;
  jobject refs_[kInline];
  int n_ = 0;
  std::vector<jobject> more_;
};

// ---------------------------------------------------------- holder types

extern PyTypeObject JNIRefType, GlobalRefType, LocalRefType, WeakRefType;
bool ready_holder_types(PyObject* module);

// A new GlobalRef holding a new global reference to `obj` (null allowed).
PyObject* new_global_ref(JNIEnv* env, jobject obj);
// A new LocalRef that deletes `obj` when it dies (owned) or borrows it.
PyObject* new_local_ref(JNIEnv* env, jobject obj, bool owned);
// A new WeakRef holding a new weak global reference to `obj`.
PyObject* new_weak_ref(JNIEnv* env, jobject obj);
inline bool is_jniref(PyObject* o) { return PyObject_TypeCheck(o, &JNIRefType); }

// ------------------------------------------------------------------- text

// Java String (not null) to str, every UTF-16 unit kept: pairs join into
// one character, lone surrogates stay as they are.
PyObject* j2p_string_obj(JNIEnv* env, jstring s);
// str to a new local Java String, characters outside the BMP as pairs.
jstring p2j_string_obj(JNIEnv* env, PyObject* s);
// The UTF-16 units of `s`.
bool utf16_units(PyObject* s, std::vector<jchar>* out);
// Length of `s` in UTF-16 units, and its one unit when that length is 1.
Py_ssize_t utf16_length(PyObject* s, jchar* single);

// ---------------------------------------------------------------- types

struct Members;
struct JavaType;

// Which of the common classes a reference type can hold (bits), and which
// one it is (`special`).
enum Accepts : uint16_t {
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
// and never freed.
struct JavaType {
  char prim = 0;         // 'Z' 'B' 'C' 'S' 'I' 'J' 'F' 'D' 'V', or 'L' / '['
  std::string name;      // Class.getName(): "int", "java.lang.String", "[I"
  std::string sig;       // "I", "Ljava/lang/String;", "[I"
  jclass cls = nullptr;  // global; null for primitives
  bool is_interface = false, is_abstract = false, is_final = false, is_throwable = false;
  bool is_java_proxy = false;  // a java.lang.reflect.Proxy class
  Special special = Special::kNone;
  uint16_t accepts = 0;
  JavaType* component = nullptr;  // of an array type
  JavaType* superclass = nullptr;
  // Its superclass lookup failed; see complete() in types.cpp.
  bool incomplete = false;
  Members* members = nullptr;     // built with the proxy type
  PyTypeObject* proxy = nullptr;  // the proxy class, a strong reference
  int functional = -1;            // -1 unknown, 0 no, 1 a functional interface

  bool is_primitive() const { return prim != 'L' && prim != '['; }
  bool is_array() const { return prim == '['; }
};

// The type of a primitive letter, or NULL.
JavaType* primitive_type(char letter);
// The type of a class by binary name or signature; NULL with an error set.
JavaType* type_for_name(JNIEnv* env, const std::string& binary_name);
// The type of a Class object (a local or global reference).
JavaType* type_for_class(JNIEnv* env, jclass cls);
// The runtime type of a Java object (not null).
JavaType* type_of_object(JNIEnv* env, jobject obj);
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
// Whether an interface has exactly one abstract method.
bool is_functional(JNIEnv* env, JavaType* t);
// The name as Java source writes it: "int[]", "java.util.Map$Entry".
std::string display_name(const JavaType* t);

// ------------------------------------------------------- members of types

struct Overload {
  jmethodID id = nullptr;
  JavaType* declaring = nullptr;
  std::vector<JavaType*> params;
  JavaType* ret = nullptr;  // null for constructors
  bool is_static = false;
  bool is_abstract = false;
  bool varargs = false;
  std::string text;  // "max(int, int)" for messages
};

// One cached choice of an overload for the types of the arguments.
struct ChoiceCache {
  static constexpr int kEntries = 4;
  static constexpr int kMaxArgs = 6;
  struct Entry {
    int n = -1;
    uintptr_t keys[kMaxArgs];
    int mode;
    const Overload* chosen;
    bool spread;  // the trailing arguments fill a varargs array
  };
  Entry entries[kEntries];
  int next = 0;
};

struct MethodGroup {
  std::string name;
  JavaType* owner = nullptr;
  std::vector<Overload*> overloads;
  bool has_static = false, has_instance = false;
};

struct Field {
  std::string name;
  jfieldID id = nullptr;
  JavaType* type = nullptr;
  JavaType* declaring = nullptr;
  bool is_static = false, is_final = false;
};

struct Members {
  std::vector<MethodGroup*> methods;
  std::vector<Field*> fields;
  MethodGroup constructors;
  ChoiceCache constructor_cache;
  std::vector<std::string> nested;  // simple names of public member classes
};

// Reads the public members of a type by reflection.
Members* build_members(JNIEnv* env, JavaType* t);

// ------------------------------------------------------------- proxies

// Metaclass of every proxy class.
struct JavaClassObject {
  PyHeapTypeObject ht;
  JavaType* jtype;
};
extern PyTypeObject JavaClassType;
// Base of proxies of objects and of arrays (JavaArrayType derives from it).
struct JavaObject {
  PyObject_HEAD
  PyObject* ref;  // a GlobalRef
  PyObject* weaklist;
};
extern PyTypeObject JavaObjectType;
// Base of proxies of java.lang.Throwable and its subclasses.
struct JavaThrowable {
  PyBaseExceptionObject base;
  PyObject* ref;
};
extern PyTypeObject JavaThrowableType;
struct JavaArray {
  JavaObject base;
  jsize length;
};
extern PyTypeObject JavaArrayType;

bool ready_proxy_types(PyObject* module);

inline bool is_java_class(PyObject* o) { return Py_TYPE(o) == &JavaClassType; }
inline JavaType* class_jtype(PyObject* cls) { return reinterpret_cast<JavaClassObject*>(cls)->jtype; }
// The holder of a proxy instance, or NULL when `o` is none.
inline PyObject* proxy_ref(PyObject* o) {
  PyTypeObject* t = Py_TYPE(o);
  if (Py_TYPE(t) != &JavaClassType) return nullptr;
  if (PyType_FastSubclass(t, Py_TPFLAGS_BASE_EXC_SUBCLASS)) return reinterpret_cast<JavaThrowable*>(o)->ref;
  return reinterpret_cast<JavaObject*>(o)->ref;
}
// The Java object of a proxy instance, or NULL when `o` is none (or holds
// null).
inline jobject proxy_obj(PyObject* o) {
  PyObject* ref = proxy_ref(o);
  return ref ? reinterpret_cast<JNIRef*>(ref)->obj : nullptr;
}
inline JavaType* proxy_jtype(PyObject* o) { return class_jtype(reinterpret_cast<PyObject*>(Py_TYPE(o))); }

// The proxy class of a type, made on first use (borrowed reference).
PyTypeObject* proxy_class(JNIEnv* env, JavaType* t);
// A new proxy of `obj` of type `t` (its runtime type).
PyObject* new_proxy(JNIEnv* env, JavaType* t, jobject obj, PyObject* args = nullptr);
// find_proxy_class(name): the cached proxy class.
PyObject* find_proxy_class(PyObject* name);

// The proxy class cached in `cache` under `key`, or on a miss the one that
// `make(env)` gives (borrowed, NULL with an error set), cached from then on.
// A new reference, or NULL with an error set.
template <typename Make>
PyObject* cached_class(PyObject* cache, PyObject* key, Make make) {
  PyObject* hit = PyDict_GetItemWithError(cache, key);
  if (hit) {
    Py_INCREF(hit);
    return hit;
  }
  if (PyErr_Occurred()) return nullptr;
  JNIEnv* env = thread_env();
  if (!env) return nullptr;
  PyObject* cls = make(env);
  if (!cls || PyDict_SetItem(cache, key, cls) < 0) return nullptr;
  Py_INCREF(cls);
  return cls;
}
extern PyMethodDef jclass_def, jarray_def, implements_def, start_jvm_def, jvm_started_def, cast_def;

// -------------------------------------------------------------- methods

extern PyTypeObject JavaMethodType, JavaStaticMethodType, JavaFieldType, JavaNestedType;
bool ready_member_types(PyObject* module);
PyObject* new_method_descriptor(MethodGroup* group);
PyObject* new_field_descriptor(Field* field);
PyObject* new_nested_descriptor(JavaType* outer, const std::string& name);
// Metaclass __setattr__ help: sets a static field when `name` is one.
// Returns 1 when handled, 0 when `name` is no field, -1 on error.
int set_static_field(PyObject* cls, PyObject* name, PyObject* value);
// Calls the constructor of `t` that fits a tuple of arguments: a new proxy.
PyObject* construct(JNIEnv* env, JavaType* t, PyObject* args);
// Adds the Python protocols of the collection and resource interfaces that
// `t` implements (len, iteration, indexing, with) to a proxy class's dict.
bool add_protocols(JNIEnv* env, JavaType* t, PyObject* dict);

// -------------------------------------------------------------- arrays

// A new Java array of type `t` from a Python sequence, bytes included, or
// from items (local references).
jarray sequence_to_array(JNIEnv* env, PyObject* seq, JavaType* t);
jarray items_to_array(JNIEnv* env, PyObject* const* items, Py_ssize_t n, JavaType* t);
// Calling an array proxy class: from a sequence, a length or `instance=`.
PyObject* new_array(JNIEnv* env, JavaType* t, PyObject* args, PyObject* kwargs);
bool ready_array_types(PyObject* module);
// jarray(signature)
PyObject* find_array_class(PyObject* sig);

// ---------------------------------------------------------- conversion

// How well a Python value fits a Java type, best last. An overload is
// chosen first among those whose every argument fits at kFitStrict or
// better, as Java tries strict and boxing conversions before others.
enum Fit : int {
  kFitNone = 0,
  kFitWrap = 1,      // an opaque PyObject; a lossy double to float
  kFitLossy = 2,     // an int to a narrower or boxed floating type
  kFitStrict = 4,    // boxing then widening; null; a char from a str
  kFitBox = 5,       // boxing to the matching box
  kFitRefWiden = 6,  // reference widening
  kFitDouble = 7,    // an int to double
  kFitFloat = 8,     // an int to float
  kFitWiden = 9,     // an int to long
  kFitExact = 10,
};

int fit(JNIEnv* env, PyObject* v, JavaType* t);
// Python value to a Java value of `t`. A reference result is a new local
// reference, which the caller deletes (it is also added to `refs`).
bool p2j_value(JNIEnv* env, PyObject* v, JavaType* t, jvalue* out, LocalRefs* refs);
// Java reference (a local or global reference, null allowed) to Python: str,
// int, float, bool, None, the object of a Java PyObject, or a proxy.
PyObject* j2p_object(JNIEnv* env, jobject obj, JavaType* hint = nullptr);
PyObject* j2p_value(JNIEnv* env, const jvalue& v, JavaType* t);
// A Python object that is neither a proxy nor a common value as a new local
// com.kavreen.python.PyObject.
jobject wrap_pyobject(JNIEnv* env, PyObject* v);
// The object a Java PyObject holds (new reference).
PyObject* unwrap_pyobject(JNIEnv* env, jobject o);
// The cache key of an argument for overload choice: its type and the facts
// about its value that decide fit; 0 when the value decides more than that.
uintptr_t fit_key(PyObject* v);

// ----------------------------------------------------------- interfaces

// The Java object standing for a Python object that implements interfaces,
// as a new local reference; NULL with an error set.
jobject implementation_object(JNIEnv* env, PyObject* v, JavaType* t);
// The interfaces a Python object declares, borrowed; NULL when none.
PyObject* declared_interfaces(PyObject* v);
bool register_handler_natives(JNIEnv* env);

// ------------------------------------------------------------ C API

PyObject* capi_j2p(JNIEnv* env, JNIRef* ref);
PyObject* capi_j2p_string(JNIEnv* env, JNIRef* ref);
PyObject* capi_j2p_pyobject(JNIEnv* env, jobject obj);
PyObject* capi_p2j(JNIEnv* env, PyObject* target, PyObject* value, contract::P2jOptArgs* opt);
JNIRef* capi_p2j_string(JNIEnv* env, PyObject* value);
jlong capi_p2j_pyobject(JNIEnv* env, PyObject* value);
PyObject* capi_check_range_float32(PyObject* value, int skip_dispatch);
PyObject* capi_check_range_char(PyObject* value, int skip_dispatch);
PyObject* capi_box_sig(JNIEnv* env, JNIRef* ref);
PyObject* capi_set_jvm(JavaVM* jvm);

extern PyMethodDef check_range_float32_def, check_range_char_def;

// Interned names used on hot paths.
struct Names {
  PyObject* pelsor_interfaces;  // "_pelsor_interfaces"
  PyObject* pelsor_proxy;       // "_pelsor_proxy"
  PyObject* start_default;      // "_start_default"
  PyObject* java;               // "java"
  PyObject* instance;           // "instance"
};
extern Names names;

}  // namespace pelsor::ext
