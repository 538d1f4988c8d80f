// Calls from Python into Java: method and field descriptors of proxy
// classes, overload choice by Java's rules, and the calls themselves, made
// with the interpreter lock released.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "ext.h"

namespace pelsor::ext {
namespace {

// Which overloads of a group a call may use.
enum Mode { kAll, kStaticOnly, kInstanceOnly };

struct Candidate {
  const Overload* ov;
  bool spread;
  std::vector<int> fits;
};

JavaType* param_at(const Overload* ov, bool spread, Py_ssize_t i) {
  size_t np = ov->params.size();
  if (spread && static_cast<size_t>(i) + 1 >= np) return ov->params[np - 1]->component;
  return ov->params[i];
}

// Whether `a` is at least as good as `b` at every argument.
bool at_least(JNIEnv* env, const Candidate& a, const Candidate& b, Py_ssize_t n) {
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (a.fits[i] != b.fits[i]) {
      if (a.fits[i] < b.fits[i]) return false;
      continue;
    }
    JavaType* ta = param_at(a.ov, a.spread, i);
    JavaType* tb = param_at(b.ov, b.spread, i);
    if (ta != tb && !assignable(env, ta, tb)) return false;
  }
  return true;
}

bool accepts_mode(const Overload* ov, Mode mode) { return mode == kAll || (mode == kStaticOnly) == ov->is_static; }

// Collects the overloads that take the arguments with every fit at least
// `threshold`, fixed arity first, then with a varargs array.
std::vector<Candidate> applicable(JNIEnv* env, const MethodGroup* g, Mode mode, PyObject* const* args, Py_ssize_t n,
                                  int threshold) {
  std::vector<Candidate> out;
  for (int spread = 0; spread < 2 && out.empty(); ++spread) {
    for (const Overload* ov : g->overloads) {
      if (!accepts_mode(ov, mode)) continue;
      Py_ssize_t np = static_cast<Py_ssize_t>(ov->params.size());
      if (spread ? !ov->varargs || n < np - 1 : n != np) continue;
      Candidate c{ov, spread != 0, std::vector<int>(static_cast<size_t>(n))};
      bool ok = true;
      for (Py_ssize_t i = 0; i < n && ok; ++i) {
        c.fits[i] = fit(env, args[i], param_at(ov, c.spread, i));
        ok = c.fits[i] >= threshold;
      }
      if (ok) out.push_back(std::move(c));
    }
  }
  return out;
}

enum class Outcome { kChosen, kNone, kAmbiguous };

Outcome pick(JNIEnv* env, const MethodGroup* g, Mode mode, PyObject* const* args, Py_ssize_t n, const Overload** chosen,
             bool* spread, std::vector<const Overload*>* tied) {
  for (int threshold : {static_cast<int>(kFitStrict), static_cast<int>(kFitWrap)}) {
    std::vector<Candidate> cands = applicable(env, g, mode, args, n, threshold);
    if (PyErr_Occurred()) return Outcome::kNone;
    if (cands.empty()) continue;
    std::vector<size_t> best;
    for (size_t i = 0; i < cands.size(); ++i) {
      bool beaten = false;
      for (size_t j = 0; j < cands.size() && !beaten; ++j) {
        beaten = j != i && at_least(env, cands[j], cands[i], n) && !at_least(env, cands[i], cands[j], n);
      }
      if (!beaten) best.push_back(i);
    }
    // Equally good overloads that take the same types are one choice.
    for (size_t k = 1; k < best.size(); ++k) {
      if (!at_least(env, cands[best[0]], cands[best[k]], n)) {
        for (size_t b : best) tied->push_back(cands[b].ov);
        return Outcome::kAmbiguous;
      }
    }
    *chosen = cands[best[0]].ov;
    *spread = cands[best[0]].spread;
    return Outcome::kChosen;
  }
  return Outcome::kNone;
}

PyObject* describe_args(PyObject* const* args, Py_ssize_t n) {
  PyRef parts = PyRef::steal(PyList_New(0));
  if (!parts) return nullptr;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* v = args[i];
    PyRef part = proxy_ref(v) ? PyRef::steal(PyUnicode_FromString(display_name(proxy_jtype(v)).c_str()))
                              : PyRef::steal(PyUnicode_FromString(Py_TYPE(v)->tp_name));
    if (!part || PyList_Append(parts.get(), part.get()) < 0) return nullptr;
  }
  PyRef sep = PyRef::steal(PyUnicode_FromString(", "));
  return sep ? PyUnicode_Join(sep.get(), parts.get()) : nullptr;
}

void raise_no_choice(const MethodGroup* g, PyObject* const* args, Py_ssize_t n, Outcome outcome,
                     const std::vector<const Overload*>& tied) {
  PyRef given = PyRef::steal(describe_args(args, n));
  if (!given) return;
  std::string list;
  const std::vector<Overload*>& all = g->overloads;
  if (outcome == Outcome::kAmbiguous) {
    for (const Overload* o : tied) list += "\n  " + o->text;
  } else {
    for (const Overload* o : all) list += "\n  " + o->text;
  }
  std::string owner = display_name(g->owner);
  const char* what = g->name == g->owner->name ? "constructor" : "method";
  if (outcome == Outcome::kAmbiguous) {
    PyErr_Format(PyExc_TypeError, "ambiguous call of %s %s.%s with (%U); these fit equally well:%s", what,
                 owner.c_str(), g->name.c_str(), given.get(), list.c_str());
  } else if (all.empty()) {
    PyErr_Format(PyExc_TypeError, "%s has no public %s", owner.c_str(), what);
  } else {
    PyErr_Format(PyExc_TypeError, "no %s %s.%s takes (%U); the candidates are:%s", what, owner.c_str(), g->name.c_str(),
                 given.get(), list.c_str());
  }
}

// The cached choice for these arguments, if any.
const ChoiceCache::Entry* cached(const ChoiceCache& cache, Mode mode, PyObject* const* args, Py_ssize_t n,
                                 uintptr_t* keys, bool* cacheable) {
  *cacheable = n <= ChoiceCache::kMaxArgs;
  if (!*cacheable) return nullptr;
  for (Py_ssize_t i = 0; i < n; ++i) {
    keys[i] = fit_key(args[i]);
    if (!keys[i]) *cacheable = false;
  }
  if (!*cacheable) return nullptr;
  for (const ChoiceCache::Entry& e : cache.entries) {
    if (e.n == n && e.mode == mode && std::equal(keys, keys + n, e.keys)) return &e;
  }
  return nullptr;
}

// Chooses an overload, through the cache when the arguments allow.
// Returns kNone or kAmbiguous without raising, unless an error occurred.
Outcome choose(JNIEnv* env, const MethodGroup* g, ChoiceCache* cache, Mode mode, PyObject* const* args, Py_ssize_t n,
               const Overload** chosen, bool* spread, std::vector<const Overload*>* tied) {
  uintptr_t keys[ChoiceCache::kMaxArgs];
  bool cacheable;
  if (const ChoiceCache::Entry* e = cached(*cache, mode, args, n, keys, &cacheable)) {
    *chosen = e->chosen;
    *spread = e->spread;
    return Outcome::kChosen;
  }
  Outcome o = pick(env, g, mode, args, n, chosen, spread, tied);
  if (o == Outcome::kChosen && cacheable) {
    ChoiceCache::Entry& e = cache->entries[cache->next];
    cache->next = (cache->next + 1) % ChoiceCache::kEntries;
    e.n = static_cast<int>(n);
    e.mode = mode;
    std::copy(keys, keys + n, e.keys);
    e.chosen = *chosen;
    e.spread = *spread;
  }
  return o;
}

// Runs a chosen overload. `self` is the Java object of an instance call,
// NULL for a static call or a constructor.
PyObject* invoke(JNIEnv* env, const Overload* ov, bool spread, jobject self, PyObject* const* args, Py_ssize_t n,
                 PyObject* ctor_args = nullptr) {
  constexpr size_t kInline = 8;
  size_t np = ov->params.size();
  jvalue inline_vals[kInline];
  std::vector<jvalue> more;
  jvalue* vals = inline_vals;
  if (np > kInline) {
    more.resize(np);
    vals = more.data();
  }
  LocalRefs refs(env);
  size_t fixed = spread ? np - 1 : np;
  for (size_t i = 0; i < fixed; ++i) {
    if (!p2j_value(env, args[i], ov->params[i], &vals[i], &refs)) return nullptr;
  }
  if (spread) {
    vals[np - 1].l =
        refs.add(items_to_array(env, args + fixed, n - static_cast<Py_ssize_t>(fixed), ov->params[np - 1]));
    if (!vals[np - 1].l) return nullptr;
  }
  if (!ov->ret) {
    jobject obj;
    {
      GilRelease unlocked;
      obj = env->NewObjectA(ov->declaring->cls, ov->id, vals);
    }
    if (java_failed(env)) return nullptr;
    // A new String or box comes back as the Python value, as from methods.
    JavaType* t = ov->declaring;
    bool value = t->special != Special::kNone && t->special != Special::kObject;
    PyObject* proxy = value ? j2p_object(env, obj, t) : new_proxy(env, t, obj, ctor_args);
    env->DeleteLocalRef(obj);
    return proxy;
  }
  jvalue r;
  r.j = 0;
  jmethodID id = ov->id;
  {
    GilRelease unlocked;
    if (self) {
      switch (ov->ret->prim) {
        case 'V':
          env->CallVoidMethodA(self, id, vals);
          break;
        case 'Z':
          r.z = env->CallBooleanMethodA(self, id, vals);
          break;
        case 'B':
          r.b = env->CallByteMethodA(self, id, vals);
          break;
        case 'C':
          r.c = env->CallCharMethodA(self, id, vals);
          break;
        case 'S':
          r.s = env->CallShortMethodA(self, id, vals);
          break;
        case 'I':
          r.i = env->CallIntMethodA(self, id, vals);
          break;
        case 'J':
          r.j = env->CallLongMethodA(self, id, vals);
          break;
        case 'F':
          r.f = env->CallFloatMethodA(self, id, vals);
          break;
        case 'D':
          r.d = env->CallDoubleMethodA(self, id, vals);
          break;
        default:
          r.l = env->CallObjectMethodA(self, id, vals);
          break;
      }
    } else {
      jclass cls = ov->declaring->cls;
      switch (ov->ret->prim) {
        case 'V':
          env->CallStaticVoidMethodA(cls, id, vals);
          break;
        case 'Z':
          r.z = env->CallStaticBooleanMethodA(cls, id, vals);
          break;
        case 'B':
          r.b = env->CallStaticByteMethodA(cls, id, vals);
          break;
        case 'C':
          r.c = env->CallStaticCharMethodA(cls, id, vals);
          break;
        case 'S':
          r.s = env->CallStaticShortMethodA(cls, id, vals);
          break;
        case 'I':
          r.i = env->CallStaticIntMethodA(cls, id, vals);
          break;
        case 'J':
          r.j = env->CallStaticLongMethodA(cls, id, vals);
          break;
        case 'F':
          r.f = env->CallStaticFloatMethodA(cls, id, vals);
          break;
        case 'D':
          r.d = env->CallStaticDoubleMethodA(cls, id, vals);
          break;
        default:
          r.l = env->CallStaticObjectMethodA(cls, id, vals);
          break;
      }
    }
  }
  if (java_failed(env)) return nullptr;
  if (ov->ret->is_primitive()) return j2p_value(env, r, ov->ret);
  PyObject* result = j2p_object(env, r.l, ov->ret);
  if (r.l) env->DeleteLocalRef(r.l);
  return result;
}

// ------------------------------------------------- method descriptors

// The descriptor in a proxy class's dict (called with the instance first),
// and its companion that access through the class gives.
struct MethodObject {
  PyObject_HEAD
  vectorcallfunc vectorcall;
  MethodGroup* group;
  PyObject* companion;  // of the descriptor: the class-form callable
  ChoiceCache cache;
};

bool no_keywords(const MethodGroup* g, PyObject* kwnames) {
  if (kwnames && PyTuple_GET_SIZE(kwnames)) {
    PyErr_Format(PyExc_TypeError, "%s() takes no keyword arguments", g->name.c_str());
    return false;
  }
  return true;
}

// Whether `v` is a proxy of a non-null object that instance methods of `g`
// may run on.
jobject instance_of(JNIEnv* env, const MethodGroup* g, PyObject* v) {
  jobject obj = proxy_obj(v);
  if (!obj) return nullptr;
  if ((g->owner->proxy && PyType_IsSubtype(Py_TYPE(v), g->owner->proxy)) || env->IsInstanceOf(obj, g->owner->cls)) {
    return obj;
  }
  return nullptr;
}

PyObject* method_vectorcall(PyObject* callable, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
  auto* self = reinterpret_cast<MethodObject*>(callable);
  const MethodGroup* g = self->group;
  if (!no_keywords(g, kwnames)) return nullptr;
  Py_ssize_t n = PyVectorcall_NARGS(nargsf);
  JNIEnv* env = thread_env();
  if (!env) return nullptr;
  jobject obj = n > 0 ? instance_of(env, g, args[0]) : nullptr;
  if (!obj) {
    std::string owner = display_name(g->owner);
    PyErr_Format(PyExc_TypeError, "%s.%s() needs a %s object as its first argument", owner.c_str(), g->name.c_str(),
                 owner.c_str());
    return nullptr;
  }
  const Overload* ov;
  bool spread;
  std::vector<const Overload*> tied;
  Outcome o = choose(env, g, &self->cache, kAll, args + 1, n - 1, &ov, &spread, &tied);
  if (o != Outcome::kChosen) {
    if (!PyErr_Occurred()) raise_no_choice(g, args + 1, n - 1, o, tied);
    return nullptr;
  }
  return invoke(env, ov, spread, ov->is_static ? nullptr : obj, args + 1, n - 1);
}

PyObject* static_vectorcall(PyObject* callable, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
  auto* self = reinterpret_cast<MethodObject*>(callable);
  const MethodGroup* g = self->group;
  if (!no_keywords(g, kwnames)) return nullptr;
  Py_ssize_t n = PyVectorcall_NARGS(nargsf);
  JNIEnv* env = thread_env();
  if (!env) return nullptr;
  const Overload* ov;
  bool spread;
  std::vector<const Overload*> tied;
  Outcome o = Outcome::kNone;
  if (g->has_static) {
    o = choose(env, g, &self->cache, kStaticOnly, args, n, &ov, &spread, &tied);
    if (o == Outcome::kChosen) return invoke(env, ov, spread, nullptr, args, n);
    if (PyErr_Occurred()) return nullptr;
  }
  // An instance method through its class takes the instance first: a
  // proxy, or a value that converts to the class, as a str to String.
  jobject obj = g->has_instance && n > 0 ? instance_of(env, g, args[0]) : nullptr;
  LocalRefs refs(env);
  if (!obj && g->has_instance && n > 0 && !proxy_ref(args[0]) && fit(env, args[0], g->owner) >= kFitStrict) {
    jvalue converted;
    if (!p2j_value(env, args[0], g->owner, &converted, &refs)) return nullptr;
    obj = converted.l;
  }
  if (obj && o == Outcome::kNone) {
    o = choose(env, g, &self->cache, kInstanceOnly, args + 1, n - 1, &ov, &spread, &tied);
    if (o == Outcome::kChosen) return invoke(env, ov, spread, obj, args + 1, n - 1);
    if (PyErr_Occurred()) return nullptr;
    raise_no_choice(g, args + 1, n - 1, o, tied);
    return nullptr;
  }
  raise_no_choice(g, args, n, o, tied);
  return nullptr;
}

void method_dealloc(PyObject* self) {
  Py_XDECREF(reinterpret_cast<MethodObject*>(self)->companion);
  Py_TYPE(self)->tp_free(self);
}

PyObject* method_get(PyObject* self, PyObject* obj, PyObject*) {
  if (!obj || obj == Py_None) {
    PyObject* companion = reinterpret_cast<MethodObject*>(self)->companion;
    Py_INCREF(companion);
    return companion;
  }
  return PyMethod_New(self, obj);
}

PyObject* method_repr(PyObject* self) {
  const MethodGroup* g = reinterpret_cast<MethodObject*>(self)->group;
  return PyUnicode_FromFormat("<java method %s.%s>", display_name(g->owner).c_str(), g->name.c_str());
}

PyObject* method_doc(PyObject* self, void*) {
  const MethodGroup* g = reinterpret_cast<MethodObject*>(self)->group;
  std::string text;
  for (const Overload* o : g->overloads) {
    if (!text.empty()) text += "\n";
    text += (o->is_static ? "static " : "") + display_name(o->ret) + " " + o->text;
  }
  return PyUnicode_FromString(text.c_str());
}

PyObject* method_name(PyObject* self, void*) {
  return PyUnicode_FromString(reinterpret_cast<MethodObject*>(self)->group->name.c_str());
}

PyGetSetDef method_getset[] = {
    {"__doc__", method_doc, nullptr, nullptr, nullptr},
    {"__name__", method_name, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyTypeObject make_method_type(const char* name, bool descriptor) {
  PyTypeObject t{PyVarObject_HEAD_INIT(nullptr, 0)};
  t.tp_name = name;
  t.tp_basicsize = sizeof(MethodObject);
  t.tp_dealloc = method_dealloc;
  t.tp_vectorcall_offset = offsetof(MethodObject, vectorcall);
  t.tp_call = PyVectorcall_Call;
  t.tp_repr = method_repr;
  t.tp_flags = Py_TPFLAGS_DEFAULT | _Py_TPFLAGS_HAVE_VECTORCALL;
  t.tp_getset = method_getset;
  if (descriptor) {
    t.tp_flags |= Py_TPFLAGS_METHOD_DESCRIPTOR;
    t.tp_descr_get = method_get;
  }
  return t;
}

// -------------------------------------------------- field descriptors

struct FieldObject {
  PyObject_HEAD
  Field* field;
};

PyObject* read_field(JNIEnv* env, const Field* f, jobject obj) {
  jvalue v;
  jclass cls = f->declaring->cls;
  jfieldID id = f->id;
  switch (f->type->prim) {
    case 'Z':
      v.z = obj ? env->GetBooleanField(obj, id) : env->GetStaticBooleanField(cls, id);
      break;
    case 'B':
      v.b = obj ? env->GetByteField(obj, id) : env->GetStaticByteField(cls, id);
      break;
    case 'C':
      v.c = obj ? env->GetCharField(obj, id) : env->GetStaticCharField(cls, id);
      break;
    case 'S':
      v.s = obj ? env->GetShortField(obj, id) : env->GetStaticShortField(cls, id);
      break;
    case 'I':
      v.i = obj ? env->GetIntField(obj, id) : env->GetStaticIntField(cls, id);
      break;
    case 'J':
      v.j = obj ? env->GetLongField(obj, id) : env->GetStaticLongField(cls, id);
      break;
    case 'F':
      v.f = obj ? env->GetFloatField(obj, id) : env->GetStaticFloatField(cls, id);
      break;
    case 'D':
      v.d = obj ? env->GetDoubleField(obj, id) : env->GetStaticDoubleField(cls, id);
      break;
    default:
      v.l = obj ? env->GetObjectField(obj, id) : env->GetStaticObjectField(cls, id);
      break;
  }
  if (java_failed(env)) return nullptr;
  if (f->type->is_primitive()) return j2p_value(env, v, f->type);
  PyObject* result = j2p_object(env, v.l, f->type);
  if (v.l) env->DeleteLocalRef(v.l);
  return result;
}

int write_field(JNIEnv* env, const Field* f, jobject obj, PyObject* value) {
  std::string owner = display_name(f->declaring);
  if (!value) {
    PyErr_Format(PyExc_AttributeError, "cannot delete the Java field %s.%s", owner.c_str(), f->name.c_str());
    return -1;
  }
  if (f->is_final) {
    PyErr_Format(PyExc_AttributeError, "cannot assign to the final Java field %s.%s", owner.c_str(), f->name.c_str());
    return -1;
  }
  jvalue v;
  LocalRefs refs(env);
  if (!p2j_value(env, value, f->type, &v, &refs)) return -1;
  jclass cls = f->declaring->cls;
  jfieldID id = f->id;
  switch (f->type->prim) {
    case 'Z':
      obj ? env->SetBooleanField(obj, id, v.z) : env->SetStaticBooleanField(cls, id, v.z);
      break;
    case 'B':
      obj ? env->SetByteField(obj, id, v.b) : env->SetStaticByteField(cls, id, v.b);
      break;
    case 'C':
      obj ? env->SetCharField(obj, id, v.c) : env->SetStaticCharField(cls, id, v.c);
      break;
    case 'S':
      obj ? env->SetShortField(obj, id, v.s) : env->SetStaticShortField(cls, id, v.s);
      break;
    case 'I':
      obj ? env->SetIntField(obj, id, v.i) : env->SetStaticIntField(cls, id, v.i);
      break;
    case 'J':
      obj ? env->SetLongField(obj, id, v.j) : env->SetStaticLongField(cls, id, v.j);
      break;
    case 'F':
      obj ? env->SetFloatField(obj, id, v.f) : env->SetStaticFloatField(cls, id, v.f);
      break;
    case 'D':
      obj ? env->SetDoubleField(obj, id, v.d) : env->SetStaticDoubleField(cls, id, v.d);
      break;
    default:
      obj ? env->SetObjectField(obj, id, v.l) : env->SetStaticObjectField(cls, id, v.l);
      break;
  }
  return java_failed(env) ? -1 : 0;
}

PyObject* field_get(PyObject* self, PyObject* obj, PyObject*) {
  const Field* f = reinterpret_cast<FieldObject*>(self)->field;
  jobject target = nullptr;
  if (!f->is_static) {
    if (!obj || obj == Py_None) {
      Py_INCREF(self);
      return self;
    }
    target = proxy_obj(obj);
    if (!target) {
      PyErr_SetString(PyExc_AttributeError, "a proxy of null has no fields");
      return nullptr;
    }
  }
  JNIEnv* env = thread_env();
  return env ? read_field(env, f, target) : nullptr;
}

int field_set(PyObject* self, PyObject* obj, PyObject* value) {
  const Field* f = reinterpret_cast<FieldObject*>(self)->field;
  jobject target = f->is_static ? nullptr : proxy_obj(obj);
  if (!f->is_static && !target) {
    PyErr_SetString(PyExc_AttributeError, "a proxy of null has no fields");
    return -1;
  }
  JNIEnv* env = thread_env();
  return env ? write_field(env, f, target, value) : -1;
}

PyObject* field_repr(PyObject* self) {
  const Field* f = reinterpret_cast<FieldObject*>(self)->field;
  return PyUnicode_FromFormat("<java field %s %s.%s>", display_name(f->type).c_str(),
                              display_name(f->declaring).c_str(), f->name.c_str());
}

PyTypeObject make_field_type() {
  PyTypeObject t{PyVarObject_HEAD_INIT(nullptr, 0)};
  t.tp_name = "java.pelsor.JavaField";
  t.tp_basicsize = sizeof(FieldObject);
  t.tp_flags = Py_TPFLAGS_DEFAULT;
  t.tp_repr = field_repr;
  t.tp_descr_get = field_get;
  t.tp_descr_set = field_set;
  return t;
}

// --------------------------------------------- member class descriptors

struct NestedObject {
  PyObject_HEAD
  JavaType* outer;
  std::string* name;
  PyObject* resolved;
};

PyObject* nested_get(PyObject* self, PyObject*, PyObject*) {
  auto* n = reinterpret_cast<NestedObject*>(self);
  if (!n->resolved) {
    std::string full = n->outer->name + "$" + *n->name;
    PyRef name = PyRef::steal(PyUnicode_FromString(full.c_str()));
    if (!name) return nullptr;
    n->resolved = find_proxy_class(name.get());
    if (!n->resolved) return nullptr;
  }
  Py_INCREF(n->resolved);
  return n->resolved;
}

void nested_dealloc(PyObject* self) {
  auto* n = reinterpret_cast<NestedObject*>(self);
  delete n->name;
  Py_XDECREF(n->resolved);
  Py_TYPE(self)->tp_free(self);
}

PyTypeObject make_nested_type() {
  PyTypeObject t{PyVarObject_HEAD_INIT(nullptr, 0)};
  t.tp_name = "java.pelsor.JavaMemberClass";
  t.tp_basicsize = sizeof(NestedObject);
  t.tp_flags = Py_TPFLAGS_DEFAULT;
  t.tp_dealloc = nested_dealloc;
  t.tp_descr_get = nested_get;
  return t;
}

}  // namespace

PyTypeObject JavaMethodType = make_method_type("java.pelsor.JavaMethod", true);
PyTypeObject JavaStaticMethodType = make_method_type("java.pelsor.JavaClassMethod", false);
PyTypeObject JavaFieldType = make_field_type();
PyTypeObject JavaNestedType = make_nested_type();

namespace {

MethodObject* new_method_object(PyTypeObject* type, MethodGroup* group, vectorcallfunc call) {
  auto* m = PyObject_New(MethodObject, type);
  if (!m) return nullptr;
  m->vectorcall = call;
  m->group = group;
  m->companion = nullptr;
  new (&m->cache) ChoiceCache();
  return m;
}

}  // namespace

PyObject* new_method_descriptor(MethodGroup* group) {
  MethodObject* d = new_method_object(&JavaMethodType, group, method_vectorcall);
  if (!d) return nullptr;
  MethodObject* c = new_method_object(&JavaStaticMethodType, group, static_vectorcall);
  if (!c) {
    Py_DECREF(d);
    return nullptr;
  }
  d->companion = reinterpret_cast<PyObject*>(c);
  return reinterpret_cast<PyObject*>(d);
}

PyObject* new_field_descriptor(Field* field) {
  auto* f = PyObject_New(FieldObject, &JavaFieldType);
  if (f) f->field = field;
  return reinterpret_cast<PyObject*>(f);
}

PyObject* new_nested_descriptor(JavaType* outer, const std::string& name) {
  auto* n = PyObject_New(NestedObject, &JavaNestedType);
  if (!n) return nullptr;
  n->outer = outer;
  n->name = new std::string(name);
  n->resolved = nullptr;
  return reinterpret_cast<PyObject*>(n);
}

int set_static_field(PyObject* cls, PyObject* name, PyObject* value) {
  PyObject* d = _PyType_Lookup(reinterpret_cast<PyTypeObject*>(cls), name);
  if (!d || Py_TYPE(d) != &JavaFieldType) return 0;
  const Field* f = reinterpret_cast<FieldObject*>(d)->field;
  if (!f->is_static) {
    PyErr_Format(PyExc_AttributeError, "%s.%s is an instance field", display_name(f->declaring).c_str(),
                 f->name.c_str());
    return -1;
  }
  JNIEnv* env = thread_env();
  if (!env) return -1;
  return write_field(env, f, nullptr, value) < 0 ? -1 : 1;
}

PyObject* construct(JNIEnv* env, JavaType* t, PyObject* args) {
  if (t->is_interface || t->is_abstract) {
    PyErr_Format(PyExc_TypeError, "cannot instantiate the %s %s", t->is_interface ? "interface" : "abstract class",
                 display_name(t).c_str());
    return nullptr;
  }
  Members* m = build_members(env, t);
  if (!m) return nullptr;
  PyObject* const* items = &PyTuple_GET_ITEM(args, 0);
  Py_ssize_t n = PyTuple_GET_SIZE(args);
  const Overload* ov;
  bool spread;
  std::vector<const Overload*> tied;
  Outcome o = choose(env, &m->constructors, &m->constructor_cache, kAll, items, n, &ov, &spread, &tied);
  if (o != Outcome::kChosen) {
    if (!PyErr_Occurred()) raise_no_choice(&m->constructors, items, n, o, tied);
    return nullptr;
  }
  return invoke(env, ov, spread, nullptr, items, n, t->is_throwable ? args : nullptr);
}

bool ready_member_types(PyObject* module) {
  for (PyTypeObject* t : {&JavaMethodType, &JavaStaticMethodType, &JavaFieldType, &JavaNestedType}) {
    if (PyType_Ready(t) < 0) return false;
    const char* dot = std::strrchr(t->tp_name, '.');
    Py_INCREF(t);
    if (PyModule_AddObject(module, dot + 1, reinterpret_cast<PyObject*>(t)) < 0) return false;
  }
  return true;
}

}  // namespace pelsor::ext
