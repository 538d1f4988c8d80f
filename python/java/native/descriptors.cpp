// The descriptors of proxy classes: methods (with their class-form
// companions), fields and member classes.
#include "descriptors.h"

#include <cstddef>
#include <cstring>

#include "fit.h"
#include "invocation.h"
#include "overloads.h"
#include "pelsor/primitives.h"
#include "proxies.h"
#include "values.h"

namespace pelsor::ext {
namespace {

// The descriptor in a proxy class's dict (called with the instance first),
// and its companion that access through the class gives.
struct MethodObject {
  PyObject_HEAD
  vectorcallfunc vectorcall;
  // Not owned: method_dealloc() does not release it, so the group must outlive the object.
  MethodGroup* group;
  PyObject* companion;  // of the descriptor: the class-form callable
  // The descriptor and its companion each have their own cache, as they choose overloads under
  // different modes.
  ChoiceCache cache;
};

// Sets the TypeError itself, so callers just return NULL on false. An empty tuple of names counts
// as no keywords.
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
  // The Python subtype test comes first because it can spare a JNI call; IsInstanceOf decides when
  // the owner has no proxy class yet or the Python type does not show the relation.
  if ((g->owner->proxy && PyType_IsSubtype(Py_TYPE(v), g->owner->proxy)) || env->IsInstanceOf(obj, g->owner->cls)) {
    return obj;
  }
  return nullptr;
}

// A call whose overload the cache holds and that takes and returns only
// primitive values makes no local reference: it runs without the entry's
// frame, which would cost as much as the rest of such a call. For any
// other call `*called` is false and nothing is set: the caller opens the
// frame and goes on.
PyObject* call_primitive_cached(JNIEnv* env, const MethodObject* self, CallMode mode, jobject obj,
                                PyObject* const* args, Py_ssize_t n, bool* called) {
  const MethodGroup* g = self->group;
  // A group without any primitive-only overload skips the cache lookup altogether.
  const Overload* ov = g->has_primitive_only ? cached_primitive_call(self->cache, mode, args, n) : nullptr;
  *called = ov != nullptr;
  // A static overload may be called on an instance, which is then dropped. The result may be NULL
  // with an error set, so callers must look at `*called` and not at the result.
  return ov ? invoke_overload(env, ov, false, ov->is_static ? nullptr : obj, args, n) : nullptr;
}

// Runs `obj.method(...)` with the instance in args[0] and the Java arguments after it. The cached
// primitive path is tried first, without a local frame; the full choice of an overload follows
// only once the frame is open.
PyObject* method_vectorcall(PyObject* callable, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
  auto* self = reinterpret_cast<MethodObject*>(callable);
  const MethodGroup* g = self->group;
  if (!no_keywords(g, kwnames)) return nullptr;
  Py_ssize_t n = PyVectorcall_NARGS(nargsf);
  JavaEntry entry(JavaEntry::kNoLocals);
  JNIEnv* env = entry.env();
  if (!env) return nullptr;
  jobject obj = n > 0 ? instance_of(env, g, args[0]) : nullptr;
  bool called = false;
  PyObject* r = obj ? call_primitive_cached(env, self, kAll, obj, args + 1, n - 1, &called) : nullptr;
  // After a cached call `r` is final, even when it is NULL with an error. Otherwise `r` is still
  // NULL here, which is also the right result when the frame cannot be opened.
  if (called || !entry.open_frame()) return r;
  if (!obj) {
    std::string owner = display_name(g->owner);
    PyErr_Format(PyExc_TypeError, "%s.%s() needs a %s object as its first argument", owner.c_str(), g->name.c_str(),
                 owner.c_str());
    return nullptr;
  }
  return call_group(env, g, &self->cache, kAll, obj, args + 1, n - 1);
}

// A call through the class: a static method, else an instance method with
// the instance first. Runs inside the entry's frame.
PyObject* call_class_form(JNIEnv* env, MethodObject* self, PyObject* const* args, Py_ssize_t n) {
  // Static overloads get all the arguments and are tried first. Only if none applies is args[0]
  // taken as the receiver: for String.length("abc"), the str is converted to a Java String and the
  // method is chosen with n - 1 = 0 arguments.
  const MethodGroup* g = self->group;
  const Overload* ov;
  bool spread;
  std::vector<const Overload*> tied;
  Choice o = Choice::kNone;
  if (g->has_static) {
    o = choose_overload(env, g, &self->cache, kStaticOnly, args, n, &ov, &spread, &tied);
    if (o == Choice::kChosen) return invoke_overload(env, ov, spread, nullptr, args, n);
    // Finding no overload and failing while looking are different outcomes: an error already set
    // must not be replaced by the instance attempt or by raise_no_choice().
    if (PyErr_Occurred()) return nullptr;
  }
  // An instance method through its class takes the instance first: a
  // proxy, or a value that converts to the class, as a str to String.
  jobject obj = g->has_instance && n > 0 ? instance_of(env, g, args[0]) : nullptr;
  // Handed to p2j_value() for the references that a converted receiver needs, so it is declared at
  // function level to last until the overload has run.
  jni::Locals refs(env);
  // A value that proxy_ref() recognises is never converted: if instance_of() turned it down, it
  // cannot be the receiver.
  if (!obj && g->has_instance && n > 0 && !proxy_ref(args[0])) {
    int f = fit(env, args[0], g->owner);
    if (f == kFitError) return nullptr;
    jvalue converted;
    // Fits below kFitStrict leave `obj` null, so a loosely matching first argument is not turned
    // into a receiver.
    if (f >= kFitStrict && !p2j_value(env, args[0], g->owner, &converted, &refs)) return nullptr;
    if (f >= kFitStrict) obj = converted.l;
  }
  // Any static outcome other than kNone, such as a tie, skips the instance attempt and is reported
  // below with the arguments as they were given.
  if (obj && o == Choice::kNone) {
    o = choose_overload(env, g, &self->cache, kInstanceOnly, args + 1, n - 1, &ov, &spread, &tied);
    if (o == Choice::kChosen) return invoke_overload(env, ov, spread, obj, args + 1, n - 1);
    if (PyErr_Occurred()) return nullptr;
    // The receiver is left out here, so the error is about the arguments that the instance
    // overloads were matched against.
    raise_no_choice(env, g, args + 1, n - 1, o, tied);
    return nullptr;
  }
  raise_no_choice(env, g, args, n, o, tied);
  return nullptr;
}

PyObject* static_vectorcall(PyObject* callable, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
  auto* self = reinterpret_cast<MethodObject*>(callable);
  if (!no_keywords(self->group, kwnames)) return nullptr;
  Py_ssize_t n = PyVectorcall_NARGS(nargsf);
  JavaEntry entry(JavaEntry::kNoLocals);
  JNIEnv* env = entry.env();
  if (!env) return nullptr;
  bool called;
  // Only static overloads may take this path, because there is no receiver to pass: args[0] is an
  // ordinary argument here.
  PyObject* r = call_primitive_cached(env, self, kStaticOnly, nullptr, args, n, &called);
  if (called || !entry.open_frame()) return r;
  return call_class_form(env, self, args, n);
}

// Descriptors are collected objects: a proxy class holds them in its dict,
// and through their types they hold the module that holds the class.
void method_dealloc(PyObject* self) {
  // Untracked before anything is released, so that the collector cannot visit a half-destroyed
  // object.
  PyObject_GC_UnTrack(self);
  // May be NULL: a companion has none of its own, and new_method_descriptor() can drop a
  // descriptor before giving it one.
  Py_XDECREF(reinterpret_cast<MethodObject*>(self)->companion);
  free_instance(self);
}

int method_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(reinterpret_cast<MethodObject*>(self)->companion);
  return visit_type(self, visit, arg);
}

// Access through the class arrives with a NULL `obj` and yields the class form, as a new
// reference. Access through an instance yields a bound method, whose call puts the instance back
// in front of the arguments for method_vectorcall().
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

// Built anew at each read, with one line per overload: "static " where it applies, the return
// type, then the overload's own text.
PyObject* method_doc(PyObject* self, void*) {
  const MethodGroup* g = reinterpret_cast<MethodObject*>(self)->group;
  std::string text;
  for (const std::unique_ptr<Overload>& o : g->overloads) {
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

// Fills in a template that ready_member_types() later turns into a real type. Both kinds share
// MethodObject's layout; only the descriptor kind binds to instances, so the companion stays a
// plain callable when it is fetched.
PyTypeObject make_method_type(const char* name, bool descriptor) {
  PyTypeObject t{PyVarObject_HEAD_INIT(nullptr, 0)};
  t.tp_name = name;
  t.tp_basicsize = sizeof(MethodObject);
  t.tp_dealloc = method_dealloc;
  t.tp_traverse = method_traverse;
  t.tp_vectorcall_offset = offsetof(MethodObject, vectorcall);
  t.tp_call = PyVectorcall_Call;
  t.tp_repr = method_repr;
  // The vectorcall flag makes the interpreter read the function pointer at tp_vectorcall_offset,
  // so new_method_object() has to set it in each object.
  t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | _Py_TPFLAGS_HAVE_VECTORCALL;
  t.tp_getset = method_getset;
  if (descriptor) {
    // Lets the interpreter call `obj.method(x)` directly with (obj, x) and skip the temporary
    // bound method. This holds only while method_get() binds by putting the instance first.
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

// A null `obj` means a static field, read through the declaring class; callers settle that before
// they get here.
PyObject* read_field(JNIEnv* env, const Field* f, jobject obj) {
  jclass cls = f->declaring->cls;
  jfieldID id = f->id;
  if (f->type->is_primitive()) {
    jvalue v;
    // The lambda gets a tag whose type stands for the primitive, and that type picks both the
    // member of the jvalue and the matching JNI getter.
    on_primitive(f->type->prim, [&](auto p) {
      using P = decltype(p);
      P::of(v) = obj ? P::get(env, obj, id) : P::get_static(env, cls, id);
    });
    if (java_failed(env)) return nullptr;
    return j2p_value(env, v, f->type);
  }
  // Local drops the reference once j2p_object() has made the Python value.
  auto value = jni::Local<>::adopt(env, obj ? env->GetObjectField(obj, id) : env->GetStaticObjectField(cls, id));
  if (java_failed(env)) return nullptr;
  return j2p_object(env, value.get(), f->type);
}

// Returns 0, or -1 with an error set. Deletion and final fields are refused before the value is
// converted, so neither reaches Java.
int write_field(JNIEnv* env, const Field* f, jobject obj, PyObject* value) {
  std::string owner = display_name(f->declaring);
  // Python signals `del obj.field` by calling the setter with a NULL value.
  if (!value) {
    PyErr_Format(PyExc_AttributeError, "cannot delete the Java field %s.%s", owner.c_str(), f->name.c_str());
    return -1;
  }
  if (f->is_final) {
    PyErr_Format(PyExc_AttributeError, "cannot assign to the final Java field %s.%s", owner.c_str(), f->name.c_str());
    return -1;
  }
  jvalue v;
  // Has to outlive the store below, since `v.l` may be a reference that it holds.
  jni::Locals refs(env);
  if (!p2j_value(env, value, f->type, &v, &refs)) return -1;
  jclass cls = f->declaring->cls;
  jfieldID id = f->id;
  if (f->type->is_primitive()) {
    on_primitive(f->type->prim, [&](auto p) {
      using P = decltype(p);
      obj ? P::set(env, obj, id, P::of(v)) : P::set_static(env, cls, id, P::of(v));
    });
  } else {
    obj ? env->SetObjectField(obj, id, v.l) : env->SetStaticObjectField(cls, id, v.l);
  }
  return java_failed(env) ? -1 : 0;
}

// A static field reads the same through the class or an instance, even a proxy of null. An
// instance field read through the class gives the descriptor itself, as there is no object to read
// from.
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
  JavaEntry entry;
  JNIEnv* env = entry.env();
  return env ? read_field(env, f, target) : nullptr;
}

// Python comes here for assignment and deletion through an instance; assignment on the class
// itself does not consult this slot and is handled by set_static_field().
int field_set(PyObject* self, PyObject* obj, PyObject* value) {
  const Field* f = reinterpret_cast<FieldObject*>(self)->field;
  jobject target = f->is_static ? nullptr : proxy_obj(obj);
  if (!f->is_static && !target) {
    PyErr_SetString(PyExc_AttributeError, "a proxy of null has no fields");
    return -1;
  }
  JavaEntry entry;
  JNIEnv* env = entry.env();
  return env ? write_field(env, f, target, value) : -1;
}

PyObject* field_repr(PyObject* self) {
  const Field* f = reinterpret_cast<FieldObject*>(self)->field;
  return PyUnicode_FromFormat("<java field %s %s.%s>", display_name(f->type).c_str(),
                              display_name(f->declaring).c_str(), f->name.c_str());
}

void field_dealloc(PyObject* self) {
  PyObject_GC_UnTrack(self);
  free_instance(self);
}

// Having both a getter and a setter makes this a data descriptor, which takes precedence over an
// entry of the same name in an instance's dict.
PyTypeObject make_field_type() {
  PyTypeObject t{PyVarObject_HEAD_INIT(nullptr, 0)};
  t.tp_name = "java.pelsor.JavaField";
  t.tp_basicsize = sizeof(FieldObject);
  t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;
  t.tp_dealloc = field_dealloc;
  // The type is the one Python object a field descriptor refers to, so visit_type serves directly;
  // the Field is neither owned nor visited.
  t.tp_traverse = visit_type;
  t.tp_repr = field_repr;
  t.tp_descr_get = field_get;
  t.tp_descr_set = field_set;
  return t;
}

// --------------------------------------------- member class descriptors

struct NestedObject {
  PyObject_HEAD
  PyObject* name;  // the binary name: "java.util.Map$Entry"
  // NULL until the first successful access, and again after nested_clear().
  PyObject* resolved;
};

// The member class is looked up on first access and then kept, so describing an outer class does
// not load its member classes. A failed lookup is not remembered: the next access tries again.
PyObject* nested_get(PyObject* self, PyObject*, PyObject*) {
  auto* n = reinterpret_cast<NestedObject*>(self);
  if (!n->resolved) {
    n->resolved = find_proxy_class(n->name, type_state(Py_TYPE(self)));
    if (!n->resolved) return nullptr;
  }
  Py_INCREF(n->resolved);
  return n->resolved;
}

void nested_dealloc(PyObject* self) {
  PyObject_GC_UnTrack(self);
  auto* n = reinterpret_cast<NestedObject*>(self);
  Py_XDECREF(n->name);
  Py_XDECREF(n->resolved);
  free_instance(self);
}

int nested_traverse(PyObject* self, visitproc visit, void* arg) {
  // The name is a str and cannot be part of a cycle, so only the class is visited.
  Py_VISIT(reinterpret_cast<NestedObject*>(self)->resolved);
  return visit_type(self, visit, arg);
}

int nested_clear(PyObject* self) {
  // The name stays, so a later access can still look the class up again.
  Py_CLEAR(reinterpret_cast<NestedObject*>(self)->resolved);
  return 0;
}

PyTypeObject make_nested_type() {
  PyTypeObject t{PyVarObject_HEAD_INIT(nullptr, 0)};
  t.tp_name = "java.pelsor.JavaMemberClass";
  t.tp_basicsize = sizeof(NestedObject);
  t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;
  t.tp_dealloc = nested_dealloc;
  t.tp_traverse = nested_traverse;
  t.tp_clear = nested_clear;
  t.tp_descr_get = nested_get;
  return t;
}

// Templates only, never used as types themselves: heap_type() makes the types that go into each
// State from them.
const PyTypeObject method_written = make_method_type("java.pelsor.JavaMethod", true);
const PyTypeObject static_method_written = make_method_type("java.pelsor.JavaClassMethod", false);
const PyTypeObject field_written = make_field_type();
const PyTypeObject nested_written = make_nested_type();

// PyObject_GC_New leaves the fields after the header unset, so each one must be filled in before
// tracking, when the collector may start to call method_traverse().
MethodObject* new_method_object(PyTypeObject* type, MethodGroup* group, vectorcallfunc call) {
  auto* m = PyObject_GC_New(MethodObject, type);
  if (!m) return nullptr;
  m->vectorcall = call;
  m->group = group;
  m->companion = nullptr;
  m->cache = ChoiceCache();
  PyObject_GC_Track(m);
  return m;
}

}  // namespace

PyObject* new_method_descriptor(MethodGroup* group) {
  State& s = *group->owner->state;
  MethodObject* d = new_method_object(s.JavaMethod, group, method_vectorcall);
  if (!d) return nullptr;
  MethodObject* c = new_method_object(s.JavaStaticMethod, group, static_vectorcall);
  if (!c) {
    // method_dealloc() copes with the companion that is still NULL here.
    Py_DECREF(d);
    return nullptr;
  }
  // The descriptor takes over the only reference to the companion.
  d->companion = reinterpret_cast<PyObject*>(c);
  return reinterpret_cast<PyObject*>(d);
}

// The field is borrowed, as the group is in a method descriptor, and must outlive the result.
PyObject* new_field_descriptor(Field* field) {
  auto* f = PyObject_GC_New(FieldObject, field->declaring->state->JavaField);
  if (!f) return nullptr;
  f->field = field;
  PyObject_GC_Track(f);
  return reinterpret_cast<PyObject*>(f);
}

PyObject* new_nested_descriptor(JavaType* outer, const std::string& name) {
  auto* n = PyObject_GC_New(NestedObject, outer->state->JavaNested);
  if (!n) return nullptr;
  // Java's binary name: outer "java.util.Map" and name "Entry" give "java.util.Map$Entry".
  n->name = PyUnicode_FromString((outer->name + "$" + name).c_str());
  n->resolved = nullptr;
  PyObject_GC_Track(n);
  // Checked only after both fields are set, because dropping the object runs nested_dealloc(),
  // which reads them.
  if (!n->name) {
    Py_DECREF(n);
    return nullptr;
  }
  return reinterpret_cast<PyObject*>(n);
}

// Returns 1 when a static Java field was written, 0 when `name` is not a Java field and nothing
// was done, and -1 with an error set.
int set_static_field(PyObject* cls, PyObject* name, PyObject* value) {
  // Searches the base classes too, so an inherited static field is found through a subclass. The
  // reference is borrowed, and a miss sets no error.
  PyObject* d = _PyType_Lookup(reinterpret_cast<PyTypeObject*>(cls), name);
  // JavaField has no subclasses: its slot tells it apart in every
  // interpreter.
  if (!d || Py_TYPE(d)->tp_descr_set != field_set) return 0;
  const Field* f = reinterpret_cast<FieldObject*>(d)->field;
  if (!f->is_static) {
    PyErr_Format(PyExc_AttributeError, "%s.%s is an instance field", display_name(f->declaring).c_str(),
                 f->name.c_str());
    return -1;
  }
  JavaEntry entry;
  JNIEnv* env = entry.env();
  if (!env) return -1;
  return write_field(env, f, nullptr, value) < 0 ? -1 : 1;
}

// Makes the four types for one module, keeps them in its State for the new_*_descriptor()
// functions, and publishes them. It has to succeed before the first descriptor is made.
bool ready_member_types(PyObject* module, State& s) {
  struct Entry {
    PyTypeObject** type;
    const PyTypeObject& written;
  };
  const Entry entries[] = {
      {&s.JavaMethod, method_written},
      {&s.JavaStaticMethod, static_method_written},
      {&s.JavaField, field_written},
      {&s.JavaNested, nested_written},
  };
  for (const Entry& e : entries) {
    *e.type = heap_type(module, e.written, nullptr);
    // The public name is what follows the last dot: "java.pelsor.JavaField" is added as
    // "JavaField".
    if (!*e.type || !add_type(module, std::strrchr(e.written.tp_name, '.') + 1, *e.type)) return false;
  }
  return true;
}

}  // namespace pelsor::ext
