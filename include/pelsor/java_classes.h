// The Java classes and members that the library and java.pelsor use, in one
// table that both binaries include.
//
// A class is stated as data, never looked up by hand: a `java::Class` holds
// the class's JNI name and the list of its members (kind, name, JNI
// signature), and resolves them all at its first `ready(env)`. After that a
// use is a plain load of a cached ID:
//
//   // java.time.Duration, in the file that converts it:
//   namespace duration { enum : int { kOfSeconds, kGetSeconds, kGetNano }; }
//   java::Class Duration{"java/time/Duration",
//                        {{java::kStaticMethod, "ofSeconds", "(JJ)Ljava/time/Duration;"},
//                         {java::kMethod, "getSeconds", "()J"},
//                         {java::kMethod, "getNano", "()I"}}};
//   ...
//   if (!Duration.ready(env)) ...  // a Java exception is pending
//   env->CallStaticObjectMethod(Duration.cls(), Duration.method(duration::kOfSeconds), s, n);
//
// The enum names the members by their place in the list. A member marked
// kOptional may be missing from the running Java (its ID is then null)
// without failing the class. The classes every part shares are declared
// below; a class only one file needs is declared in that file the same way.
//
// Each binary has its own copy of these (the header's inline variables are
// private to each shared object), filled in that binary by this same code.
// The classes of com.kavreen.python come through the class loader that
// loaded com.kavreen.python.PyObject once `set_own_loader` has given it
// (java.pelsor does, as its threads may have another loader); without it,
// and for every other class, FindClass finds them, as it does in a native
// method that Java called.
#pragma once

#include <jni.h>

#include <atomic>
#include <cstring>
#include <initializer_list>
#include <mutex>

#include "pelsor/contract.h"

namespace pelsor::java {

enum MemberKind : unsigned char { kMethod, kStaticMethod, kField, kStaticField };
enum Presence : unsigned char { kRequired, kOptional };

struct Member {
  MemberKind kind;
  const char* name;
  const char* signature;
  Presence presence = kRequired;
};

namespace detail {

// The loader of com.kavreen.python and Class.forName, when set_own_loader
// gave them; read under the resolving mutex only.
struct OwnLoader {
  jobject loader = nullptr;  // a global reference, kept
  ::jclass class_class = nullptr;
  jmethodID for_name = nullptr;
  bool set = false;
};
inline OwnLoader own_loader;
inline std::recursive_mutex resolving;

inline bool is_own(const char* name) { return std::strncmp(name, "com/kavreen/python/", 19) == 0; }

// A local reference to the class of JNI name `name`, or NULL with a Java
// exception pending.
inline ::jclass find(JNIEnv* env, const char* name) {
  if (!own_loader.set || !is_own(name)) return env->FindClass(name);
  char dotted[128];
  size_t n = std::strlen(name);
  if (n >= sizeof(dotted)) return env->FindClass(name);
  for (size_t i = 0; i <= n; ++i) dotted[i] = name[i] == '/' ? '.' : name[i];
  jstring text = env->NewStringUTF(dotted);
  if (!text) return nullptr;
  jobject cls =
      env->CallStaticObjectMethod(own_loader.class_class, own_loader.for_name, text, JNI_FALSE, own_loader.loader);
  if (env->ExceptionCheck()) cls = nullptr;
  env->DeleteLocalRef(text);
  return static_cast<::jclass>(cls);
}

}  // namespace detail

// The loader that loaded com.kavreen.python.PyObject (null for the bootstrap
// loader), for the classes of that package. Before any of them resolves.
inline bool set_own_loader(JNIEnv* env, jobject loader) {
  std::lock_guard<std::recursive_mutex> lock(detail::resolving);
  detail::OwnLoader& own = detail::own_loader;
  if (own.set) return true;
  ::jclass local = env->FindClass("java/lang/Class");
  if (!local) return false;
  own.for_name =
      env->GetStaticMethodID(local, "forName", "(Ljava/lang/String;ZLjava/lang/ClassLoader;)Ljava/lang/Class;");
  own.class_class = own.for_name ? static_cast<::jclass>(env->NewGlobalRef(local)) : nullptr;
  env->DeleteLocalRef(local);
  own.loader = loader ? env->NewGlobalRef(loader) : nullptr;
  own.set = own.class_class && (own.loader || !loader);
  return own.set;
}

class Class {
 public:
  static constexpr int kMaxMembers = 16;

  template <int N>
  constexpr Class(const char* name, const Member (&members)[N]) : name_(name) {
    static_assert(N <= kMaxMembers, "raise kMaxMembers");
    for (const Member& m : members) members_[count_++] = m;
  }
  explicit constexpr Class(const char* name) : name_(name) {}
  Class(const Class&) = delete;
  Class& operator=(const Class&) = delete;

  // True once the class and its members are resolved (they stay so for the
  // life of the process); else false with the Java exception pending that
  // the missing class or member gave, and a later call tries again.
  bool ready(JNIEnv* env) { return ready_.load(std::memory_order_acquire) || resolve(env); }

  const char* name() const { return name_; }
  // A global reference, kept for the life of the process.
  ::jclass cls() const { return cls_; }
  jmethodID method(int i) const { return ids_[i].method; }
  jfieldID field(int i) const { return ids_[i].field; }

 private:
  union Id {
    jmethodID method;
    jfieldID field;
  };

  bool resolve(JNIEnv* env) {
    std::lock_guard<std::recursive_mutex> lock(detail::resolving);
    if (ready_.load(std::memory_order_relaxed)) return true;
    ::jclass local = detail::find(env, name_);
    if (!local) return false;
    bool ok = true;
    for (int i = 0; ok && i < count_; ++i) ok = resolve_member(env, local, i);
    if (ok) {
      cls_ = static_cast<::jclass>(env->NewGlobalRef(local));
      ok = cls_ != nullptr;
    }
    env->DeleteLocalRef(local);
    if (ok) ready_.store(true, std::memory_order_release);
    return ok;
  }

  bool resolve_member(JNIEnv* env, ::jclass local, int i) {
    const Member& m = members_[i];
    Id& id = ids_[i];
    switch (m.kind) {
      case kMethod:
        id.method = env->GetMethodID(local, m.name, m.signature);
        break;
      case kStaticMethod:
        id.method = env->GetStaticMethodID(local, m.name, m.signature);
        break;
      case kField:
        id.field = env->GetFieldID(local, m.name, m.signature);
        break;
      case kStaticField:
        id.field = env->GetStaticFieldID(local, m.name, m.signature);
        break;
    }
    bool found = m.kind == kField || m.kind == kStaticField ? id.field != nullptr : id.method != nullptr;
    if (found || m.presence == kRequired) return found;
    env->ExceptionClear();
    return true;
  }

  const char* name_;
  Member members_[kMaxMembers]{};
  int count_ = 0;
  Id ids_[kMaxMembers]{};
  ::jclass cls_ = nullptr;
  std::atomic<bool> ready_{false};
};

// The classes that more than one part uses. The enums name their members.

namespace object {
enum : int { kEquals, kHashCode, kToString };
}
inline Class ObjectClass{"java/lang/Object",
                         {{kMethod, "equals", "(Ljava/lang/Object;)Z"},
                          {kMethod, "hashCode", "()I"},
                          {kMethod, "toString", "()Ljava/lang/String;"}}};

namespace throwable {
enum : int { kGetStackTrace, kGetLocalizedMessage };
}
inline Class ThrowableClass{"java/lang/Throwable",
                            {{kMethod, "getStackTrace", "()[Ljava/lang/StackTraceElement;"},
                             {kMethod, "getLocalizedMessage", "()Ljava/lang/String;"}}};
inline Class StringClass{"java/lang/String"};

namespace py_object {
enum : int { kHandle, kWrap };
}
// wrap(long): every PyObject is made there.
inline Class PyObjectClass{
    contract::kPyObjectClass,
    {{kField, contract::kHandleField, "J"}, {kStaticMethod, "wrap", "(J)Lcom/kavreen/python/PyObject;"}}};

namespace py_exception {
enum : int { kInit, kAddPythonFrames, kAttachPython, kGetPythonException };
}
inline Class PyExceptionClass{contract::kPyExceptionClass,
                              {{kMethod, "<init>", "(Ljava/lang/String;)V"},
                               {kMethod, "addPythonFrames", "([Ljava/lang/StackTraceElement;)V"},
                               {kMethod, "attachPython", "(JLjava/lang/Throwable;)V"},
                               {kMethod, "getPythonException", "()Lcom/kavreen/python/PyObject;"}}};

namespace kwarg {
enum : int { kKey, kValue };
}
inline Class KwargClass{"com/kavreen/python/Kwarg",
                        {{kField, "key", "Ljava/lang/String;"}, {kField, "value", "Ljava/lang/Object;"}}};

// The fields are read where the VM's class has them: one JNI call less
// each than the getter.
namespace element {
enum : int {
  kInit,
  kGetClassName,
  kGetMethodName,
  kGetFileName,
  kGetLineNumber,
  kDeclaringClass,
  kMethodName,
  kFileName,
  kLineNumber
};
}
inline Class ElementClass{"java/lang/StackTraceElement",
                          {{kMethod, "<init>", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;I)V"},
                           {kMethod, "getClassName", "()Ljava/lang/String;"},
                           {kMethod, "getMethodName", "()Ljava/lang/String;"},
                           {kMethod, "getFileName", "()Ljava/lang/String;"},
                           {kMethod, "getLineNumber", "()I"},
                           {kField, "declaringClass", "Ljava/lang/String;", kOptional},
                           {kField, "methodName", "Ljava/lang/String;", kOptional},
                           {kField, "fileName", "Ljava/lang/String;", kOptional},
                           {kField, "lineNumber", "I", kOptional}}};

inline Class LongClass{"java/lang/Long", {{kStaticMethod, "valueOf", "(J)Ljava/lang/Long;"}}};
inline Class DoubleClass{"java/lang/Double", {{kStaticMethod, "valueOf", "(D)Ljava/lang/Double;"}}};
inline Class BooleanClass{"java/lang/Boolean", {{kStaticMethod, "valueOf", "(Z)Ljava/lang/Boolean;"}}};
// The static valueOf of the three boxes above.
inline constexpr int kValueOf = 0;

namespace big_integer {
enum : int { kInit, kToString };
}
inline Class BigIntegerClass{
    "java/math/BigInteger",
    {{kMethod, "<init>", "(Ljava/lang/String;I)V"}, {kMethod, "toString", "(I)Ljava/lang/String;"}}};

namespace system {
enum : int { kIdentityHashCode };
}
inline Class SystemClass{"java/lang/System", {{kStaticMethod, "identityHashCode", "(Ljava/lang/Object;)I"}}};

// The collections that copies of Python containers are made as: each one's
// constructor (int capacity).
inline constexpr int kInitCapacity = 0;
inline Class LinkedHashMapClass{"java/util/LinkedHashMap", {{kMethod, "<init>", "(I)V"}}};
inline Class ArrayListClass{"java/util/ArrayList", {{kMethod, "<init>", "(I)V"}}};
inline Class LinkedHashSetClass{"java/util/LinkedHashSet", {{kMethod, "<init>", "(I)V"}}};

namespace map {
enum : int { kPut, kEntrySet };
}
inline Class MapClass{"java/util/Map",
                      {{kMethod, "put", "(Ljava/lang/Object;Ljava/lang/Object;)Ljava/lang/Object;"},
                       {kMethod, "entrySet", "()Ljava/util/Set;"}}};

namespace collection {
enum : int { kAdd, kIterator, kSize };
}
inline Class CollectionClass{"java/util/Collection",
                             {{kMethod, "add", "(Ljava/lang/Object;)Z"},
                              {kMethod, "iterator", "()Ljava/util/Iterator;"},
                              {kMethod, "size", "()I"}}};
inline Class SetClass{"java/util/Set"};

namespace iterator {
enum : int { kHasNext, kNext };
}
inline Class IteratorClass{"java/util/Iterator",
                           {{kMethod, "hasNext", "()Z"}, {kMethod, "next", "()Ljava/lang/Object;"}}};

namespace map_entry {
enum : int { kGetKey, kGetValue };
}
inline Class MapEntryClass{
    "java/util/Map$Entry",
    {{kMethod, "getKey", "()Ljava/lang/Object;"}, {kMethod, "getValue", "()Ljava/lang/Object;"}}};

inline Class ObjectArrayClass{"[Ljava/lang/Object;"};
inline Class ByteArrayClass{"[B"};

// Whether every class given is ready; false with the first one's Java
// exception pending.
inline bool all_ready(JNIEnv* env, std::initializer_list<Class*> classes) {
  for (Class* c : classes) {
    if (!c->ready(env)) return false;
  }
  return true;
}

}  // namespace pelsor::java
