// The registry of Java types: one record per primitive, class, interface
// and array type, found by name, by signature or by Class object.
#include <algorithm>
#include <iterator>
#include <unordered_map>

#include "reflection.h"
#include "types.h"

namespace pelsor::ext {
namespace {

struct PrimitiveSlot {
  char letter;
  const char* name;
  JavaType type;
};

PrimitiveSlot primitives[] = {
    {'Z', "boolean", {}}, {'B', "byte", {}},  {'C', "char", {}},   {'S', "short", {}}, {'I', "int", {}},
    {'J', "long", {}},    {'F', "float", {}}, {'D', "double", {}}, {'V', "void", {}},
};

std::unordered_map<std::string, JavaType*> by_name;
std::unordered_multimap<jint, JavaType*> by_identity;
// Conversions meet few classes over and over (Integer, String); a look-up by
// identity hash is an up-call into Java, several times dearer than comparing
// with the classes seen last, most recent first.
JavaType* recent[4];

JavaType* primitive_by_name(const std::string& name) {
  for (PrimitiveSlot& p : primitives) {
    if (name == p.name) return primitive_type(p.letter);
  }
  return nullptr;
}

bool find_superclass(JNIEnv* env, JavaType* t) {
  if (!t->is_interface && t->prim == 'L') {
    auto super = static_cast<jclass>(env->CallObjectMethod(t->cls, core.Class_getSuperclass));
    if (java_failed(env)) return false;
    if (super) {
      t->superclass = type_for_class(env, super);
      env->DeleteLocalRef(super);
      if (!t->superclass) return false;
    }
  } else if (t->prim == '[') {
    t->superclass = type_for_class(env, core.Object);
    if (!t->superclass) return false;
  }
  return true;
}

// A record stays registered when its superclass lookup fails (a Java error
// such as StackOverflowError on the way), since other records may already
// point to it; its next use completes it. While the lookup runs the record
// counts as complete, as a cycle back to it must find it.
JavaType* complete(JNIEnv* env, JavaType* t) {
  if (!t->incomplete) return t;
  t->incomplete = false;
  if (find_superclass(env, t)) return t;
  t->incomplete = true;
  return nullptr;
}

JavaType* new_type_record(JNIEnv* env, jclass cls, jint hash) {
  jni::LocalFrame frame(env);
  if (!opened(env, frame)) return nullptr;
  bool ok = true;
  std::string name = class_name(env, cls, &ok);
  if (!ok) return nullptr;
  if (call_bool(env, cls, core.Class_isPrimitive, &ok)) return primitive_by_name(name);
  if (!ok) return nullptr;

  auto* t = new JavaType;
  t->name = name;
  if (name[0] == '[') {
    t->prim = '[';
    t->sig = name;
    for (char& c : t->sig) {
      if (c == '.') c = '/';
    }
    auto comp = static_cast<jclass>(env->CallObjectMethod(cls, core.Class_getComponentType));
    if (java_failed(env)) return nullptr;
    t->component = type_for_class(env, comp);
    if (!t->component) return nullptr;
  } else {
    t->prim = 'L';
    t->sig = "L" + name + ";";
    for (char& c : t->sig) {
      if (c == '.') c = '/';
    }
  }
  jint mods = call_int(env, cls, core.Class_getModifiers, &ok);
  if (!ok) return nullptr;
  t->is_interface = (mods & kInterface) != 0;
  t->is_abstract = (mods & kAbstract) != 0;
  t->is_final = (mods & kFinal) != 0;
  t->is_throwable = env->IsAssignableFrom(cls, core.Throwable);
  t->is_java_proxy = env->CallStaticBooleanMethod(core.Proxy, core.Proxy_isProxyClass, cls);
  if (java_failed(env)) return nullptr;

  struct Known {
    jclass cls;
    uint16_t bit;
    Special special;
  };
  const Known known[] = {
      {core.String, kAcceptString, Special::kString}, {core.Boolean, kAcceptBoolean, Special::kBoolean},
      {core.Byte, kAcceptByte, Special::kByte},       {core.Character, kAcceptCharacter, Special::kCharacter},
      {core.Short, kAcceptShort, Special::kShort},    {core.Integer, kAcceptInteger, Special::kInteger},
      {core.Long, kAcceptLong, Special::kLong},       {core.Float, kAcceptFloat, Special::kFloat},
      {core.Double, kAcceptDouble, Special::kDouble}, {core.PyObject, kAcceptPyObject, Special::kPyObject},
      {core.Class, kAcceptClass, Special::kClass},
  };
  for (const Known& k : known) {
    if (env->IsAssignableFrom(k.cls, cls)) t->accepts |= k.bit;
    if (env->IsSameObject(k.cls, cls)) t->special = k.special;
  }
  if (env->IsSameObject(core.Object, cls)) t->special = Special::kObject;
  // Subclasses of PyObject still stand for Python objects.
  if (t->special == Special::kNone && env->IsAssignableFrom(cls, core.PyObject)) t->special = Special::kPyObject;

  t->cls = static_cast<jclass>(env->NewGlobalRef(cls));
  if (!t->cls) {
    PyErr_NoMemory();
    return nullptr;
  }
  // Registered before the superclass is looked up, so a cycle through
  // member types finds this record.
  by_identity.emplace(hash, t);
  by_name.emplace(name, t);

  t->incomplete = true;
  return complete(env, t);
}

}  // namespace

JavaType* primitive_type(char letter) {
  for (PrimitiveSlot& p : primitives) {
    if (p.letter == letter) {
      if (!p.type.prim) {
        p.type.prim = p.letter;
        p.type.name = p.name;
        p.type.sig = std::string(1, p.letter);
        p.type.is_final = true;
      }
      return &p.type;
    }
  }
  return nullptr;
}

JavaType* completed_type(JNIEnv* env, JavaType* t) { return complete(env, t); }

JavaType* type_for_class(JNIEnv* env, jclass cls) {
  for (size_t i = 0; i < std::size(recent) && recent[i]; ++i) {
    JavaType* t = recent[i];
    if (env->IsSameObject(t->cls, cls)) {
      std::copy_backward(recent, recent + i, recent + i + 1);
      recent[0] = t;
      return complete(env, t);
    }
  }
  bool ok = true;
  jint hash = identity(env, cls, &ok);
  if (!ok) return nullptr;
  JavaType* found = nullptr;
  auto range = by_identity.equal_range(hash);
  for (auto it = range.first; it != range.second; ++it) {
    if (env->IsSameObject(it->second->cls, cls)) {
      found = it->second;
      break;
    }
  }
  if (!found) return new_type_record(env, cls, hash);
  std::copy_backward(recent, recent + std::size(recent) - 1, recent + std::size(recent));
  recent[0] = found;
  return complete(env, found);
}

JavaType* type_of_object(JNIEnv* env, jobject obj) {
  // An instance of a final class is of that class exactly: one call instead
  // of fetching, comparing and deleting the object's class. Array classes
  // are final too, but their instanceof follows the component types.
  JavaType* last = recent[0];
  if (last && last->is_final && last->prim == 'L' && env->IsInstanceOf(obj, last->cls)) return complete(env, last);
  jclass cls = env->GetObjectClass(obj);
  JavaType* t = type_for_class(env, cls);
  env->DeleteLocalRef(cls);
  return t;
}

JavaType* type_for_name(JNIEnv* env, const std::string& binary_name) {
  auto it = by_name.find(binary_name);
  if (it != by_name.end()) return complete(env, it->second);
  if (JavaType* p = primitive_by_name(binary_name)) return p;
  jclass cls = find_class(env, binary_name.c_str());
  if (!cls) return nullptr;
  JavaType* t = type_for_class(env, cls);
  env->DeleteLocalRef(cls);
  return t;
}

JavaType* array_of(JNIEnv* env, JavaType* component) {
  std::string name;
  if (component->is_primitive()) {
    name = "[" + component->sig;
  } else if (component->is_array()) {
    name = "[" + component->name;
  } else {
    name = "[L" + component->name + ";";
  }
  return type_for_name(env, name);
}

namespace {

// "java/util/Map$Entry" or "java.util.Map.Entry": tries the dotted form,
// then turns trailing dots into '$' one at a time for nested classes.
JavaType* type_for_dotted(JNIEnv* env, std::string name) {
  for (char& c : name) {
    if (c == '/') c = '.';
  }
  auto it = by_name.find(name);
  if (it != by_name.end()) return complete(env, it->second);
  JavaType* t = type_for_name(env, name);
  if (t || !PyErr_ExceptionMatches(PyExc_Exception)) return t;
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  for (size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0; dot = name.rfind('.', dot - 1)) {
    std::string nested = name;
    for (size_t i = dot; i < nested.size(); ++i) {
      if (nested[i] == '.') nested[i] = '$';
    }
    t = type_for_name(env, nested);
    if (t) break;
    PyErr_Clear();
  }
  if (t) {
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
    return t;
  }
  PyErr_Restore(type, value, tb);
  return nullptr;
}

JavaType* type_for_sig(JNIEnv* env, const std::string& sig) {
  if (sig.size() == 1) {
    if (JavaType* p = primitive_type(sig[0])) return p;
  }
  if (sig[0] == '[') return type_for_dotted(env, sig);
  if (sig.size() > 2 && sig[0] == 'L' && sig.back() == ';') return type_for_dotted(env, sig.substr(1, sig.size() - 2));
  return nullptr;
}

}  // namespace

JavaType* type_for_any_name(JNIEnv* env, PyObject* name) {
  if (!PyUnicode_Check(name)) {
    PyErr_Format(PyExc_TypeError, "a Java class name must be a str, not %.200s", Py_TYPE(name)->tp_name);
    return nullptr;
  }
  const char* utf8 = PyUnicode_AsUTF8(name);
  if (!utf8) return nullptr;
  std::string s(utf8);
  if (s.empty()) {
    PyErr_SetString(PyExc_ValueError, "empty Java class name");
    return nullptr;
  }
  if (s[0] == '[') return type_for_dotted(env, s);
  if (JavaType* p = primitive_by_name(s)) return p;
  return type_for_dotted(env, s);
}

JavaType* type_for_signature(JNIEnv* env, PyObject* sig) {
  if (!PyUnicode_Check(sig)) {
    PyErr_Format(PyExc_TypeError, "a Java type signature must be a str, not %.200s", Py_TYPE(sig)->tp_name);
    return nullptr;
  }
  const char* utf8 = PyUnicode_AsUTF8(sig);
  if (!utf8) return nullptr;
  std::string s(utf8);
  if (s.empty()) {
    PyErr_SetString(PyExc_ValueError, "empty Java type signature");
    return nullptr;
  }
  JavaType* t = type_for_sig(env, s);
  if (t || PyErr_Occurred()) return t;
  return type_for_any_name(env, sig);
}

bool assignable(JNIEnv* env, JavaType* from, JavaType* to) {
  if (from == to) return true;
  if (from->is_primitive() || to->is_primitive()) {
    if (!from->is_primitive() || !to->is_primitive()) return false;
    // Java's widening primitive conversions.
    static const char* const widening[] = {"BSIJFD", "SIJFD", "CIJFD", "IJFD", "JFD", "FD"};
    for (const char* chain : widening) {
      if (chain[0] == from->prim) {
        for (const char* c = chain; *c; ++c) {
          if (*c == to->prim) return true;
        }
      }
    }
    return false;
  }
  return env->IsAssignableFrom(from->cls, to->cls);
}

std::string display_name(const JavaType* t) {
  if (t->is_array()) return display_name(t->component) + "[]";
  return t->name;
}

}  // namespace pelsor::ext
