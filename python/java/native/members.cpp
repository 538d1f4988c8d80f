// The public members of a Java type, read once by reflection when its proxy
// class is made: methods grouped by name, fields, constructors and member
// classes.
#include "members.h"

#include <algorithm>
#include <unordered_map>

#include "reflection.h"

namespace pelsor::ext {
namespace {

std::vector<JavaType*> param_types(JNIEnv* env, jobject member, jmethodID getter, bool* ok) {
  std::vector<JavaType*> out;
  auto array = static_cast<jobjectArray>(env->CallObjectMethod(member, getter));
  if (java_failed(env)) {
    *ok = false;
    return out;
  }
  jsize n = env->GetArrayLength(array);
  for (jsize i = 0; i < n && *ok; ++i) {
    auto cls = static_cast<jclass>(env->GetObjectArrayElement(array, i));
    JavaType* t = type_for_class(env, cls);
    env->DeleteLocalRef(cls);
    if (!t) *ok = false;
    out.push_back(t);
  }
  env->DeleteLocalRef(array);
  return out;
}

void describe(Overload* o, const std::string& name) {
  o->text = name + "(";
  for (size_t i = 0; i < o->params.size(); ++i) {
    if (i) o->text += ", ";
    if (o->varargs && i + 1 == o->params.size()) {
      o->text += display_name(o->params[i]->component) + "...";
    } else {
      o->text += display_name(o->params[i]);
    }
  }
  o->text += ")";
}

// Adds a method to its group, keeping one overload per parameter list: the
// one declared lowest in the hierarchy, and not a bridge.
void add_overload(JNIEnv* env, MethodGroup* g, Overload* o, bool bridge) {
  for (Overload*& old : g->overloads) {
    if (old->params == o->params && old->is_static == o->is_static) {
      bool better = !bridge && (assignable(env, o->declaring, old->declaring) ||
                                (o->ret && old->ret && assignable(env, o->ret, old->ret)));
      if (better) {
        delete old;
        old = o;
      } else {
        delete o;
      }
      return;
    }
  }
  g->overloads.push_back(o);
  if (o->is_static) {
    g->has_static = true;
  } else {
    g->has_instance = true;
  }
}

bool read_methods(JNIEnv* env, JavaType* t, Members* m) {
  auto array = static_cast<jobjectArray>(env->CallObjectMethod(t->cls, core.Class_getMethods));
  if (java_failed(env)) return false;
  auto hold = jni::Local<>::adopt(env, array);
  jsize n = env->GetArrayLength(array);
  std::unordered_map<std::string, MethodGroup*> groups;
  for (jsize i = 0; i < n; ++i) {
    jni::LocalFrame frame(env, 16);
    if (!opened(env, frame)) return false;
    jobject method = env->GetObjectArrayElement(array, i);
    bool ok = true;
    auto jname = static_cast<jstring>(env->CallObjectMethod(method, core.Method_getName));
    if (java_failed(env)) return false;
    std::string name = java_string(env, jname, &ok);
    jint mods = ok ? call_int(env, method, core.Method_getModifiers, &ok) : 0;
    bool bridge = ok && call_bool(env, method, core.Method_isBridge, &ok);
    bool varargs = ok && call_bool(env, method, core.Method_isVarArgs, &ok);
    auto ret_cls = ok ? static_cast<jclass>(env->CallObjectMethod(method, core.Method_getReturnType)) : nullptr;
    if (ok && java_failed(env)) ok = false;
    auto decl_cls = ok ? static_cast<jclass>(env->CallObjectMethod(method, core.Method_getDeclaringClass)) : nullptr;
    if (ok && java_failed(env)) ok = false;
    if (!ok) return false;
    auto* o = new Overload;
    o->params = param_types(env, method, core.Method_getParameterTypes, &ok);
    o->ret = ok ? type_for_class(env, ret_cls) : nullptr;
    o->declaring = o->ret ? type_for_class(env, decl_cls) : nullptr;
    if (!o->declaring) {
      delete o;
      return false;
    }
    o->id = env->FromReflectedMethod(method);
    o->is_static = (mods & kStatic) != 0;
    o->is_abstract = (mods & kAbstract) != 0;
    o->varargs = varargs;
    describe(o, name);
    MethodGroup*& g = groups[name];
    if (!g) {
      g = new MethodGroup;
      g->name = name;
      g->owner = t;
      m->methods.push_back(g);
    }
    add_overload(env, g, o, bridge);
  }
  return true;
}

bool read_fields(JNIEnv* env, JavaType* t, Members* m) {
  auto array = static_cast<jobjectArray>(env->CallObjectMethod(t->cls, core.Class_getFields));
  if (java_failed(env)) return false;
  auto hold = jni::Local<>::adopt(env, array);
  jsize n = env->GetArrayLength(array);
  for (jsize i = 0; i < n; ++i) {
    jni::LocalFrame frame(env, 16);
    if (!opened(env, frame)) return false;
    jobject field = env->GetObjectArrayElement(array, i);
    bool ok = true;
    auto jname = static_cast<jstring>(env->CallObjectMethod(field, core.Field_getName));
    if (java_failed(env)) return false;
    std::string name = java_string(env, jname, &ok);
    jint mods = ok ? call_int(env, field, core.Field_getModifiers, &ok) : 0;
    auto type_cls = ok ? static_cast<jclass>(env->CallObjectMethod(field, core.Field_getType)) : nullptr;
    if (ok && java_failed(env)) ok = false;
    auto decl_cls = ok ? static_cast<jclass>(env->CallObjectMethod(field, core.Field_getDeclaringClass)) : nullptr;
    if (ok && java_failed(env)) ok = false;
    if (!ok) return false;
    auto* f = new Field;
    f->name = name;
    f->type = type_for_class(env, type_cls);
    f->declaring = f->type ? type_for_class(env, decl_cls) : nullptr;
    if (!f->declaring) {
      delete f;
      return false;
    }
    f->id = env->FromReflectedField(field);
    f->is_static = (mods & kStatic) != 0;
    f->is_final = (mods & kFinal) != 0;
    // A field hides the fields of the same name that its class inherits.
    bool placed = false;
    for (Field*& old : m->fields) {
      if (old->name == f->name) {
        if (assignable(env, f->declaring, old->declaring)) {
          delete old;
          old = f;
        } else {
          delete f;
        }
        placed = true;
        break;
      }
    }
    if (!placed) m->fields.push_back(f);
  }
  return true;
}

bool read_constructors(JNIEnv* env, JavaType* t, Members* m) {
  m->constructors.name = t->name;
  m->constructors.owner = t;
  auto array = static_cast<jobjectArray>(env->CallObjectMethod(t->cls, core.Class_getConstructors));
  if (java_failed(env)) return false;
  auto hold = jni::Local<>::adopt(env, array);
  jsize n = env->GetArrayLength(array);
  size_t dot = t->name.rfind('.');
  std::string simple = dot == std::string::npos ? t->name : t->name.substr(dot + 1);
  for (jsize i = 0; i < n; ++i) {
    jni::LocalFrame frame(env, 16);
    if (!opened(env, frame)) return false;
    jobject ctor = env->GetObjectArrayElement(array, i);
    bool ok = true;
    auto* o = new Overload;
    o->params = param_types(env, ctor, core.Ctor_getParameterTypes, &ok);
    o->varargs = ok && call_bool(env, ctor, core.Ctor_isVarArgs, &ok);
    if (!ok) {
      delete o;
      return false;
    }
    o->declaring = t;
    o->id = env->FromReflectedMethod(ctor);
    describe(o, simple);
    m->constructors.overloads.push_back(o);
  }
  m->constructors.has_instance = true;
  return true;
}

bool read_nested(JNIEnv* env, JavaType* t, Members* m) {
  auto array = static_cast<jobjectArray>(env->CallObjectMethod(t->cls, core.Class_getClasses));
  if (java_failed(env)) return false;
  auto hold = jni::Local<>::adopt(env, array);
  jsize n = env->GetArrayLength(array);
  std::string prefix = t->name + "$";
  for (jsize i = 0; i < n; ++i) {
    jni::LocalFrame frame(env, 8);
    if (!opened(env, frame)) return false;
    auto cls = static_cast<jclass>(env->GetObjectArrayElement(array, i));
    bool ok = true;
    std::string name = class_name(env, cls, &ok);
    if (!ok) return false;
    // Inherited member classes are reached through their own outer class.
    if (name.compare(0, prefix.size(), prefix) == 0) m->nested.push_back(name.substr(prefix.size()));
  }
  return true;
}

}  // namespace

Members* build_members(JNIEnv* env, JavaType* t) {
  if (t->members) return t->members;
  auto* m = new Members;
  if (t->prim == 'L' && (!read_methods(env, t, m) || !read_fields(env, t, m) || !read_constructors(env, t, m) ||
                         !read_nested(env, t, m))) {
    delete m;
    return nullptr;
  }
  t->members = m;
  return m;
}

bool is_functional(JNIEnv* env, JavaType* t) {
  if (t->functional >= 0) return t->functional == 1;
  if (!t->is_interface) return false;
  Members* m = build_members(env, t);
  if (!m) {
    PyErr_Clear();
    return false;
  }
  int abstract = 0;
  for (MethodGroup* g : m->methods) {
    for (Overload* o : g->overloads) {
      if (!o->is_abstract) continue;
      // An interface may restate the public methods of Object.
      bool of_object = (g->name == "equals" && o->params.size() == 1 && o->params[0]->special == Special::kObject) ||
                       ((g->name == "hashCode" || g->name == "toString") && o->params.empty());
      if (!of_object) ++abstract;
    }
  }
  t->functional = abstract == 1;
  return t->functional == 1;
}

}  // namespace pelsor::ext
