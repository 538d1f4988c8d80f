// The registry of Java types: one record per primitive, class, interface
// and array type, found by name, by signature or by Class object.
#include <algorithm>
#include <iterator>
#include <memory>
#include <unordered_map>

#include "conversions/registry.h"
#include "members.h"
#include "pelsor/primitives.h"
#include "reflection.h"
#include "state.h"
#include "types.h"

namespace pelsor::ext {
namespace {

JavaType* primitive_by_name(const std::string& name) {
  for (const PrimitiveInfo& p : kPrimitives) {
    if (name == p.name) return primitive_type(p.letter);
  }
  return name == "void" ? primitive_type('V') : nullptr;
}

bool find_superclass(JNIEnv* env, JavaType* t) {
  if (!t->is_interface && t->prim == 'L') {
    auto super =
        jni::Local<jclass>::adopt(env, static_cast<jclass>(env->CallObjectMethod(t->cls, core.Class_getSuperclass)));
    if (java_failed(env)) return false;
    if (super) {
      t->superclass = type_for_class(env, super.get());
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
// is found as it is, as a cycle back to it must find it, but it has no
// superclass yet: completed_type() refuses it.
JavaType* complete(JNIEnv* env, JavaType* t) {
  if (t->lookup != JavaType::Lookup::kPending) return t;
  t->lookup = JavaType::Lookup::kRunning;
  bool found = find_superclass(env, t);
  t->lookup = found ? JavaType::Lookup::kDone : JavaType::Lookup::kPending;
  return found ? t : nullptr;
}

std::string slashed(std::string name) {
  std::replace(name.begin(), name.end(), '.', '/');
  return name;
}

// The name, signature and (of an array type) component of `cls`.
bool read_shape(JNIEnv* env, jclass cls, const std::string& name, JavaType* t) {
  t->name = name;
  if (name[0] != '[') {
    t->prim = 'L';
    t->sig = slashed("L" + name + ";");
    return true;
  }
  t->prim = '[';
  t->sig = slashed(name);
  auto comp =
      jni::Local<jclass>::adopt(env, static_cast<jclass>(env->CallObjectMethod(cls, core.Class_getComponentType)));
  if (java_failed(env)) return false;
  t->component = type_for_class(env, comp.get());
  return t->component != nullptr;
}

bool read_modifiers(JNIEnv* env, jclass cls, JavaType* t) {
  bool ok = true;
  jint mods = call_int(env, cls, core.Class_getModifiers, &ok);
  if (!ok) return false;
  t->is_interface = (mods & kInterface) != 0;
  t->is_abstract = (mods & kAbstract) != 0;
  t->is_final = (mods & kFinal) != 0;
  t->is_throwable = env->IsAssignableFrom(cls, core.Throwable);
  t->is_java_proxy = env->CallStaticBooleanMethod(core.Proxy, core.Proxy_isProxyClass, cls);
  return !java_failed(env);
}

// Which of the common classes `cls` is, and which it can stand for.
void classify(JNIEnv* env, jclass cls, JavaType* t) {
  struct Known {
    jclass cls;
    uint32_t bit;
    Special special;
    char unboxed;
  };
  const Known known[] = {
#define PELSOR_KNOWN_BOX(L, T, M, J, B, N) {core.B, kAccept##B, Special::k##B, L},
      PELSOR_PRIMITIVES(PELSOR_KNOWN_BOX)
#undef PELSOR_KNOWN_BOX
          {core.String, kAcceptString, Special::kString, 0},
      {core.PyObject, kAcceptPyObject, Special::kPyObject, 0},
      {core.Class, kAcceptClass, Special::kClass, 0},
  };
  for (const Known& k : known) {
    if (env->IsAssignableFrom(k.cls, cls)) t->accepts |= k.bit;
    if (env->IsSameObject(k.cls, cls)) {
      t->special = k.special;
      t->unboxed = k.unboxed;
    }
  }
  classify_conversions(env, cls, t);
  if (env->IsSameObject(core.Object, cls)) t->special = Special::kObject;
  // Subclasses of PyObject still stand for Python objects.
  if (t->special == Special::kNone && env->IsAssignableFrom(cls, core.PyObject)) t->special = Special::kPyObject;
}

JavaType* new_type_record(JNIEnv* env, jclass cls, jint hash) {
  jni::LocalFrame frame(env);
  if (!opened(env, frame)) return nullptr;
  bool ok = true;
  std::string name = class_name(env, cls, &ok);
  if (!ok) return nullptr;
  if (call_bool(env, cls, core.Class_isPrimitive, &ok)) return primitive_by_name(name);
  if (!ok) return nullptr;
  auto t = std::make_unique<JavaType>();
  if (!read_shape(env, cls, name, t.get()) || !read_modifiers(env, cls, t.get())) return nullptr;
  classify(env, cls, t.get());
  t->cls_owner = jni::Global<jclass>::make(env, cls);
  if (!t->cls_owner) {
    PyErr_NoMemory();
    return nullptr;
  }
  t->cls = t->cls_owner.get();
  // Registered before the superclass is looked up, so a cycle through
  // member types finds this record.
  JavaType* record = t.get();
  State& s = st();
  record->state = &s;
  s.registry.records.push_back(std::move(t));
  s.registry.by_identity.emplace(hash, record);
  s.registry.by_name.emplace(name, record);
  record->lookup = JavaType::Lookup::kPending;
  return complete(env, record);
}

}  // namespace

JavaType* primitive_type(char letter) {
  size_t n = std::size(kPrimitives);
  size_t i = 0;
  while (i < n && kPrimitives[i].letter != letter) ++i;
  if (i == n && letter != 'V') return nullptr;
  State& s = st();
  JavaType& t = s.registry.primitives[i];
  if (!t.prim) {
    t.state = &s;
    t.prim = letter;
    t.name = i < n ? kPrimitives[i].name : "void";
    t.sig = std::string(1, letter);
    t.is_final = true;
  }
  return &t;
}

JavaType* completed_type(JNIEnv* env, JavaType* t) {
  if (!complete(env, t)) return nullptr;
  if (t->lookup == JavaType::Lookup::kRunning) {
    PyErr_Format(PyExc_RuntimeError, "the Java type %s is still being registered", t->name.c_str());
    return nullptr;
  }
  return t;
}

JavaType* type_for_class(JNIEnv* env, jclass cls) {
  Registry& r = st().registry;
  JavaType** recent = r.recent;
  for (size_t i = 0; i < std::size(r.recent) && recent[i]; ++i) {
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
  auto range = r.by_identity.equal_range(hash);
  for (auto it = range.first; it != range.second; ++it) {
    if (env->IsSameObject(it->second->cls, cls)) {
      found = it->second;
      break;
    }
  }
  if (!found) return new_type_record(env, cls, hash);
  std::copy_backward(recent, recent + std::size(r.recent) - 1, recent + std::size(r.recent));
  recent[0] = found;
  return complete(env, found);
}

JavaType* type_of_object(JNIEnv* env, jobject obj) {
  // An instance of a final class is of that class exactly: one call instead
  // of fetching, comparing and deleting the object's class. Array classes
  // are final too, but their instanceof follows the component types.
  JavaType* last = st().registry.recent[0];
  if (last && last->is_final && last->prim == 'L' && env->IsInstanceOf(obj, last->cls)) return complete(env, last);
  auto cls = jni::Local<jclass>::adopt(env, env->GetObjectClass(obj));
  return type_for_class(env, cls.get());
}

JavaType* type_of_object_unless(JNIEnv* env, jobject obj, jclass skip) {
  Registry& r = st().registry;
  if (skip != r.skip_cls) {
    r.skip_type = type_for_class(env, skip);
    if (!r.skip_type) return nullptr;
    r.skip_cls = skip;
  }
  JavaType* skip_type = r.skip_type;
  // Of a final class, the last class answers alone; else (or if it is not
  // the class) `skip` is asked first.
  JavaType* last = r.recent[0];
  if (skip_type->is_final && last && last->is_final && last->prim == 'L' && env->IsInstanceOf(obj, last->cls)) {
    return last == skip_type ? nullptr : complete(env, last);
  }
  if (env->IsInstanceOf(obj, skip)) return nullptr;
  auto cls = jni::Local<jclass>::adopt(env, env->GetObjectClass(obj));
  return type_for_class(env, cls.get());
}

JavaType* type_for_name(JNIEnv* env, const std::string& binary_name) {
  Registry& r = st().registry;
  auto it = r.by_name.find(binary_name);
  if (it != r.by_name.end()) return complete(env, it->second);
  if (JavaType* p = primitive_by_name(binary_name)) return p;
  auto cls = jni::Local<jclass>::adopt(env, find_class(env, binary_name.c_str()));
  if (!cls) return nullptr;
  return type_for_class(env, cls.get());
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
  Registry& r = st().registry;
  auto it = r.by_name.find(name);
  if (it != r.by_name.end()) return complete(env, it->second);
  JavaType* t = type_for_name(env, name);
  if (t || !PyErr_ExceptionMatches(PyExc_Exception)) return t;
  FetchedError first;
  for (size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0; dot = name.rfind('.', dot - 1)) {
    std::string nested = name;
    for (size_t i = dot; i < nested.size(); ++i) {
      if (nested[i] == '.') nested[i] = '$';
    }
    t = type_for_name(env, nested);
    if (t) break;
    PyErr_Clear();
  }
  if (!t) first.restore();
  return t;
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
