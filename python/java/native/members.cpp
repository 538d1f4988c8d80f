// The public members of a Java type, read once by reflection when its proxy
// class is made: methods grouped by name, fields, constructors and member
// classes.
#include "members.h"

#include <algorithm>
#include <unordered_map>

#include "reflection.h"

namespace pelsor::ext {
namespace {

// The element `i` of a Java array of classes, as its type.
JavaType* type_at(JNIEnv* env, jobjectArray array, jsize i) {
  // adopt puts the new local reference in an owner that drops it at the end of the scope, so a
  // walk over a long parameter list doesn't pile up references.
  auto cls = jni::Local<jclass>::adopt(env, static_cast<jclass>(env->GetObjectArrayElement(array, i)));
  if (java_failed(env)) return nullptr;
  return type_for_class(env, cls.get());
}

// Appends the parameter types to `o` in declaration order, which overload choice and the duplicate
// test in add_overload both rely on. On false an error is set and `o` may be half filled, so the
// callers discard it.
bool read_params(JNIEnv* env, jobject member, jmethodID getter, Overload* o) {
  auto array = jni::Local<jobjectArray>::adopt(env, static_cast<jobjectArray>(env->CallObjectMethod(member, getter)));
  if (java_failed(env)) return false;
  jsize n = env->GetArrayLength(array.get());
  for (jsize i = 0; i < n; ++i) {
    JavaType* t = type_at(env, array.get(), i);
    if (!t) return false;
    o->params.push_back(t);
  }
  return true;
}

// The class that a reflective getter of `member` returns, as its type.
JavaType* class_of(JNIEnv* env, jobject member, jmethodID getter) {
  auto cls = jni::Local<jclass>::adopt(env, static_cast<jclass>(env->CallObjectMethod(member, getter)));
  if (java_failed(env)) return nullptr;
  return type_for_class(env, cls.get());
}

// Leaves *ok alone on success, so a caller sets it to true first and can chain several reads on
// it. The empty string returned on failure is not a name, and *ok is what tells the two apart.
std::string member_name(JNIEnv* env, jobject member, jmethodID getter, bool* ok) {
  auto name = jni::Local<jstring>::adopt(env, static_cast<jstring>(env->CallObjectMethod(member, getter)));
  if (java_failed(env)) {
    *ok = false;
    return {};
  }
  return java_string(env, name.get(), ok);
}

// Builds the text that error messages list, so the parameters must be read and `varargs` set
// before it runs. The last parameter of a varargs member is an array and is shown by its
// component: a lone int[] gives "(int...)" instead of an array type.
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
void add_overload(JNIEnv* env, MethodGroup* g, std::unique_ptr<Overload> o, bool bridge) {
  for (std::unique_ptr<Overload>& old : g->overloads) {
    // Types are compared by pointer, which relies on one JavaType for each Java class. The return
    // type is left out: reflection can report several methods that differ in nothing else, as
    // StringBuilder.append(char) does with its bridges.
    if (old->params == o->params && old->is_static == o->is_static) {
      bool better = !bridge && (assignable(env, o->declaring, old->declaring) ||
                                (o->ret && old->ret && assignable(env, o->ret, old->ret)));
      if (better) {
        // The flag is only ever raised, never cleared when an overload is replaced, so it says
        // that a primitive_only overload may be present. The replacement takes the old one's slot,
        // which leaves the order of the group as it was.
        g->has_primitive_only = g->has_primitive_only || o->primitive_only;
        old = std::move(o);
      }
      return;
    }
  }
  (o->is_static ? g->has_static : g->has_instance) = true;
  g->has_primitive_only = g->has_primitive_only || o->primitive_only;
  g->overloads.push_back(std::move(o));
}

// One public method, read by reflection; NULL with an error set.
std::unique_ptr<Overload> read_method(JNIEnv* env, jobject method, const std::string& name, bool* bridge) {
  bool ok = true;
  // Each read is skipped once `ok` is false, so no further Java call is made while an error is
  // set. *bridge is written on every path, but means something only when the result is not NULL.
  jint mods = call_int(env, method, core.Method_getModifiers, &ok);
  *bridge = ok && call_bool(env, method, core.Method_isBridge, &ok);
  bool varargs = ok && call_bool(env, method, core.Method_isVarArgs, &ok);
  if (!ok) return nullptr;
  auto o = std::make_unique<Overload>();
  if (!read_params(env, method, core.Method_getParameterTypes, o.get())) return nullptr;
  o->ret = class_of(env, method, core.Method_getReturnType);
  o->declaring = o->ret ? class_of(env, method, core.Method_getDeclaringClass) : nullptr;
  // This one test covers both reads above it, since a return type that failed leaves `declaring`
  // null as well.
  if (!o->declaring) return nullptr;
  o->id = env->FromReflectedMethod(method);
  o->is_static = (mods & kStatic) != 0;
  o->is_abstract = (mods & kAbstract) != 0;
  o->varargs = varargs;
  // With no parameters the all_of test is true, so `int size()` counts, and so does `int max(int,
  // int)`. `Object get(int)` does not, because its result is a reference.
  o->primitive_only =
      !varargs && o->ret->is_primitive() &&
      std::all_of(o->params.begin(), o->params.end(), [](const JavaType* p) { return p->is_primitive(); });
  describe(o.get(), name);
  return o;
}

// Calls `read(element)` for each element of the Java array that `getter`
// of `t`'s class returns, each inside a local frame of its own.
template <typename Read>
bool for_each_member(JNIEnv* env, JavaType* t, jmethodID getter, Read read) {
  // The array is made outside the frames opened below, so it stays valid while each element's
  // references are released with its own frame. Without those frames, a class with hundreds of
  // members would gather local references until the loop ended.
  auto array = jni::Local<jobjectArray>::adopt(env, static_cast<jobjectArray>(env->CallObjectMethod(t->cls, getter)));
  if (java_failed(env)) return false;
  jsize n = env->GetArrayLength(array.get());
  for (jsize i = 0; i < n; ++i) {
    jni::LocalFrame frame(env, 16);
    if (!opened(env, frame)) return false;
    jobject member = env->GetObjectArrayElement(array.get(), i);
    // A callback returns false with an error set, and that ends the walk at once. What was read so
    // far stays in Members, which build_members then drops.
    if (java_failed(env) || !read(member)) return false;
  }
  return true;
}

bool read_methods(JNIEnv* env, JavaType* t, Members* m) {
  // The map is an index used while reading. Its raw pointers stay good when `methods` grows,
  // because the vector moves the unique_ptrs and not the groups they own.
  std::unordered_map<std::string, MethodGroup*> groups;
  return for_each_member(env, t, core.Class_getMethods, [&](jobject method) {
    bool ok = true;
    std::string name = member_name(env, method, core.Method_getName, &ok);
    bool bridge;
    std::unique_ptr<Overload> o = ok ? read_method(env, method, name, &bridge) : nullptr;
    if (!o) return false;
    // operator[] inserts a null pointer for a new name, and the reference lets the block below
    // fill that entry without a second lookup.
    MethodGroup*& g = groups[name];
    if (!g) {
      m->methods.push_back(std::make_unique<MethodGroup>());
      g = m->methods.back().get();
      g->name = name;
      g->owner = t;
    }
    add_overload(env, g, std::move(o), bridge);
    return true;
  });
}

// One public field, read by reflection; NULL with an error set.
std::unique_ptr<Field> read_field(JNIEnv* env, jobject field) {
  auto f = std::make_unique<Field>();
  bool ok = true;
  f->name = member_name(env, field, core.Field_getName, &ok);
  // A failed name read leaves 0 here and skips the Java call; the test below then returns before
  // the modifiers are used.
  jint mods = ok ? call_int(env, field, core.Field_getModifiers, &ok) : 0;
  if (!ok) return nullptr;
  f->type = class_of(env, field, core.Field_getType);
  f->declaring = f->type ? class_of(env, field, core.Field_getDeclaringClass) : nullptr;
  if (!f->declaring) return nullptr;
  f->id = env->FromReflectedField(field);
  f->is_static = (mods & kStatic) != 0;
  f->is_final = (mods & kFinal) != 0;
  return f;
}

// A field hides the fields of the same name that its class inherits.
void add_field(JNIEnv* env, Members* m, std::unique_ptr<Field> f) {
  for (std::unique_ptr<Field>& old : m->fields) {
    if (old->name == f->name) {
      // The order in which reflection lists the fields therefore doesn't matter between a class
      // and its supertypes. Where neither declaring type is assignable to the other, as with
      // constants of two unrelated interfaces, the first one read stays.
      if (assignable(env, f->declaring, old->declaring)) old = std::move(f);
      return;
    }
  }
  m->fields.push_back(std::move(f));
}

bool read_fields(JNIEnv* env, JavaType* t, Members* m) {
  return for_each_member(env, t, core.Class_getFields, [&](jobject field) {
    std::unique_ptr<Field> f = read_field(env, field);
    if (!f) return false;
    add_field(env, m, std::move(f));
    return true;
  });
}

bool read_constructors(JNIEnv* env, JavaType* t, Members* m) {
  // The group bears the full class name, and raise_no_choice recognizes a constructor by that
  // equality with the owner's name. Changing it would turn "constructor" into "method" in the
  // messages.
  m->constructors.name = t->name;
  m->constructors.owner = t;
  m->constructors.has_instance = true;
  size_t dot = t->name.rfind('.');
  // Only the part after the last dot goes into the text: "java.util.ArrayList" gives "ArrayList",
  // and "java.util.Map$Entry" gives "Map$Entry".
  std::string simple = dot == std::string::npos ? t->name : t->name.substr(dot + 1);
  return for_each_member(env, t, core.Class_getConstructors, [&](jobject ctor) {
    auto o = std::make_unique<Overload>();
    bool ok = read_params(env, ctor, core.Ctor_getParameterTypes, o.get());
    o->varargs = ok && call_bool(env, ctor, core.Ctor_isVarArgs, &ok);
    if (!ok) return false;
    // `ret` stays null and `primitive_only` false, so cached_primitive_call never hands out a
    // constructor, whose result is a new object.
    o->declaring = t;
    o->id = env->FromReflectedMethod(ctor);
    describe(o.get(), simple);
    m->constructors.overloads.push_back(std::move(o));
    return true;
  });
}

bool read_nested(JNIEnv* env, JavaType* t, Members* m) {
  // getClasses also returns inherited member classes. For java.util.HashMap the prefix is
  // "java.util.HashMap$", which java.util.AbstractMap$SimpleEntry lacks, so that one is left out.
  std::string prefix = t->name + "$";
  return for_each_member(env, t, core.Class_getClasses, [&](jobject cls) {
    bool ok = true;
    std::string name = class_name(env, static_cast<jclass>(cls), &ok);
    if (!ok) return false;
    // Inherited member classes are reached through their own outer class.
    if (name.compare(0, prefix.size(), prefix) == 0) m->nested.push_back(name.substr(prefix.size()));
    return true;
  });
}

bool restates_object_method(const MethodGroup& g, const Overload& o) {
  return (g.name == "equals" && o.params.size() == 1 && o.params[0]->special == Special::kObject) ||
         ((g.name == "hashCode" || g.name == "toString") && o.params.empty());
}

}  // namespace

// The members are attached to the type after all four reads succeed. A failure leaves `t->members`
// empty, so a later call starts again and nobody sees a partial set. A type whose `prim` is not
// 'L' gets an empty Members without reflection.
Members* build_members(JNIEnv* env, JavaType* t) {
  if (t->members) return t->members.get();
  auto m = std::make_unique<Members>();
  if (t->prim == 'L' && (!read_methods(env, t, m.get()) || !read_fields(env, t, m.get()) ||
                         !read_constructors(env, t, m.get()) || !read_nested(env, t, m.get()))) {
    return nullptr;
  }
  t->members = std::move(m);
  return t->members.get();
}

// Returns 1 or 0, or -1 with an error set. A negative `functional` means not yet known, so a
// failure is not remembered and the next call tries again. Comparator declares compare and
// restates equals(Object); the second is not counted, which leaves one abstract method and the
// answer 1.
int is_functional(JNIEnv* env, JavaType* t) {
  if (t->functional >= 0) return t->functional;
  if (!t->is_interface) return 0;
  Members* m = build_members(env, t);
  if (!m) return -1;
  int abstract = 0;
  for (const std::unique_ptr<MethodGroup>& g : m->methods) {
    for (const std::unique_ptr<Overload>& o : g->overloads) {
      // An interface may restate the public methods of Object.
      if (o->is_abstract && !restates_object_method(*g, *o)) ++abstract;
    }
  }
  t->functional = abstract == 1;
  return t->functional;
}

}  // namespace pelsor::ext
