// Proxy classes of Java types and their instances. Each Java type has one
// proxy class, made on first use and kept; its dictionary holds descriptors
// for the public methods, fields and member classes. The metaclass makes
// isinstance and issubclass follow Java's hierarchy, interfaces included,
// and proxies of java.lang.Throwable are Python exceptions.
#include "proxies.h"

#include <cstddef>

#include "arrays.h"
#include "boxes.h"
#include "descriptors.h"
#include "holders.h"
#include "interfaces.h"
#include "invocation.h"
#include "members.h"
#include "module.h"
#include "monitor.h"
#include "protocols.h"
#include "text.h"
#include "values.h"

namespace pelsor::ext {
namespace {

// ------------------------------------------------------------ metaclass

PyObject* javaclass_new(PyTypeObject*, PyObject*, PyObject*) {
  // Python reaches this slot through a class statement that names a proxy class as a base.
  // proxy_class doesn't pass here: it calls type's own tp_new with JavaClass as the metatype.
  PyErr_SetString(PyExc_TypeError,
                  "Java classes cannot be subclassed in Python; use java.implements to implement interfaces");
  return nullptr;
}

}  // namespace

// This has to stay the call slot of JavaClass and stay visible outside this file, because
// is_metaclass recognises a proxy class's metaclass by comparing tp_call with this address. It
// replaces type's call, so calling a proxy class runs neither tp_new nor tp_init of that class.
PyObject* javaclass_call(PyObject* cls, PyObject* args, PyObject* kwargs) {
  JavaType* t = class_jtype(cls);
  JavaEntry entry;
  JNIEnv* env = entry.env();
  if (!env) return nullptr;
  if (t->is_array()) return new_array(env, t, args, kwargs);
  // An empty keyword dict passes; one with entries is refused here, while for arrays new_array
  // receives kwargs and decides.
  if (kwargs && PyDict_GET_SIZE(kwargs)) {
    PyErr_Format(PyExc_TypeError, "Java constructors take no keyword arguments");
    return nullptr;
  }
  return construct(env, t, args);
}

namespace {

// set_static_field answers negative for a failure, positive when it has dealt with the assignment,
// and 0 when the name is not its concern. Only the 0 case goes on to type's setattro, which would
// otherwise replace the field's descriptor in the class dict instead of writing to Java.
int javaclass_setattro(PyObject* cls, PyObject* name, PyObject* value) {
  int handled = set_static_field(cls, name, value);
  if (handled) return handled < 0 ? -1 : 0;
  return PyType_Type.tp_setattro(cls, name, value);
}

// A proxy class holds its metaclass, a heap type, which type's own
// traverse does not visit.
int javaclass_traverse(PyObject* cls, visitproc visit, void* arg) {
  if (int failed = visit_type(cls, visit, arg)) return failed;
  return PyType_Type.tp_traverse(cls, visit, arg);
}

PyObject* javaclass_repr(PyObject* cls) {
  return PyUnicode_FromFormat("<java class '%s'>", display_name(class_jtype(cls)).c_str());
}

// Whether `v` declares an interface assignable to `t`.
int declares(JNIEnv* env, PyObject* v, JavaType* t) {
  // A null result has two meanings, told apart by the error indicator: a failed look-up gives -1,
  // an object that declares nothing gives 0.
  PyObject* ifaces = declared_interfaces(v);
  if (!ifaces) return PyErr_Occurred() ? -1 : 0;
  // Object matches whatever the tuple holds, even when it is empty and the loop below would find
  // nothing.
  if (t->special == Special::kObject) return 1;
  Py_ssize_t n = PyTuple_GET_SIZE(ifaces);
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (assignable(env, class_jtype(PyTuple_GET_ITEM(ifaces, i)), t)) return 1;
  }
  return 0;
}

// The tests run from cheap to costly: Python's own subtype test, then a test that rejects ordinary
// Python objects without entering Java, and only then the JVM. Most isinstance calls on plain
// values should therefore never need a JNIEnv.
PyObject* javaclass_instancecheck(PyObject* cls, PyObject* v) {
  if (PyType_IsSubtype(Py_TYPE(v), reinterpret_cast<PyTypeObject*>(cls))) Py_RETURN_TRUE;
  JavaType* t = class_jtype(cls);
  if (!proxy_ref(v) && !declared_interfaces(v)) {
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_FALSE;
  }
  JavaEntry entry;
  JNIEnv* env = entry.env();
  if (!env) return nullptr;
  // The Java object itself is asked, not the proxy's class, so an ArrayList cast to List is still
  // an instance of ArrayList. The null test matters: JNI's IsInstanceOf answers true for a null
  // reference with any class.
  if (jobject obj = proxy_obj(v)) return PyBool_FromLong(env->IsInstanceOf(obj, t->cls));
  // A proxy whose holder has a null object ends up here; it is an instance only of the classes its
  // Python type derives from, as tested at the top.
  if (proxy_ref(v)) Py_RETURN_FALSE;
  int r = declares(env, v, t);
  return r < 0 ? nullptr : PyBool_FromLong(r);
}

PyObject* javaclass_subclasscheck(PyObject* cls, PyObject* sub) {
  // The casts to PyTypeObject below rely on this test; a non-type would be read as if it were one.
  if (!PyType_Check(sub)) {
    PyErr_SetString(PyExc_TypeError, "issubclass() arg 1 must be a class");
    return nullptr;
  }
  if (PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(sub), reinterpret_cast<PyTypeObject*>(cls))) Py_RETURN_TRUE;
  JavaEntry entry;
  JNIEnv* env = entry.env();
  if (!env) return nullptr;
  JavaType* t = class_jtype(cls);
  // Python bases don't carry Java interfaces, since proxy_class gives each class a single base.
  // issubclass(ArrayList, List) fails the subtype test above and gets its answer from Java here.
  if (is_java_class(sub)) return PyBool_FromLong(assignable(env, class_jtype(sub), t));
  PyObject* ifaces = nullptr;
  // This searches the dictionaries along the class's MRO and gives a borrowed reference, without
  // binding descriptors or asking the metaclass. A value that is not a tuple counts as no
  // declaration.
  PyObject* found = _PyType_Lookup(reinterpret_cast<PyTypeObject*>(sub), t->state->names.pelsor_interfaces);
  if (found && PyTuple_Check(found)) ifaces = found;
  if (!ifaces) Py_RETURN_FALSE;
  if (t->special == Special::kObject) Py_RETURN_TRUE;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(ifaces); ++i) {
    if (assignable(env, class_jtype(PyTuple_GET_ITEM(ifaces, i)), t)) Py_RETURN_TRUE;
  }
  Py_RETURN_FALSE;
}

PyObject* javaclass_this(PyObject* cls, void*) {
  JavaEntry entry;
  JNIEnv* env = entry.env();
  if (!env) return nullptr;
  return new_global_ref(env, class_jtype(cls)->cls);
}

PyObject* javaclass_java_name(PyObject* cls, void*) { return PyUnicode_FromString(class_jtype(cls)->name.c_str()); }

PyObject* javaclass_is_interface(PyObject* cls, void*) { return PyBool_FromLong(class_jtype(cls)->is_interface); }

// isinstance and issubclass look these names up on the type of their second argument, so they must
// be methods of the metaclass to take effect for proxy classes.
PyMethodDef javaclass_methods[] = {
    {"__instancecheck__", javaclass_instancecheck, METH_O, nullptr},
    {"__subclasscheck__", javaclass_subclasscheck, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef javaclass_getset[] = {
    {"_pelsor_this", javaclass_this, nullptr, "A GlobalRef of the java.lang.Class.", nullptr},
    {"__javaname__", javaclass_java_name, nullptr, "The Java binary name of the class.", nullptr},
    {"__javainterface__", javaclass_is_interface, nullptr, "Whether the class is a Java interface.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ------------------------------------------------------ object proxies

PyObject* refuse_new(PyTypeObject* type, PyObject*, PyObject*) {
  // A call of a proxy class goes to javaclass_call, so this slot meets a direct __new__ instead.
  // new_proxy gets its memory from tp_alloc and so doesn't pass here, which keeps Python code from
  // making an object proxy without a holder.
  PyErr_Format(PyExc_TypeError, "cannot create '%.200s' instances this way", type->tp_name);
  return nullptr;
}

void javaobject_dealloc(PyObject* self) {
  auto* o = reinterpret_cast<JavaObject*>(self);
  // Weak references must be detached before the memory goes, or they would point at a freed
  // object.
  if (o->weaklist) PyObject_ClearWeakRefs(self);
  Py_CLEAR(o->ref);
  free_instance(self);
}

// Object and throwable proxies share this getter: proxy_ref picks the field for the layout at
// hand. A missing holder is shown as None.
PyObject* this_getter(PyObject* self, void*) {
  PyObject* ref = proxy_ref(self);
  if (!ref) Py_RETURN_NONE;
  Py_INCREF(ref);
  return ref;
}

PyGetSetDef javaobject_getset[] = {
    {"_pelsor_this", this_getter, nullptr, "The GlobalRef of the Java object.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// A String-returning method of the object, called with the lock released;
// `absent` stands for a null object or a null result.
PyObject* string_method(PyObject* self, jmethodID method, const char* absent) {
  // The object is borrowed from the holder in self. Null is answered before the JVM is entered:
  // "null" for toString, an empty text for a throwable's message.
  jobject obj = proxy_obj(self);
  if (!obj) return PyUnicode_FromString(absent);
  JavaEntry entry;
  JNIEnv* env = entry.env();
  if (!env) return nullptr;
  jni::Local<jstring> s;
  {
    // The lock is given up because the Java method may run long or call back into Python. The
    // block ends before java_failed, since raising a Python error needs the lock again.
    GilRelease unlocked;
    s = jni::Local<jstring>::adopt(env, static_cast<jstring>(env->CallObjectMethod(obj, method)));
  }
  // A pending Java exception has to be dealt with before the result is looked at; a null string
  // without one is a normal answer and becomes `absent`.
  if (java_failed(env)) return nullptr;
  if (!s) return PyUnicode_FromString(absent);
  return j2p_string_obj(env, s.get());
}

// toString() of the object, or NULL with an error set.
PyObject* java_to_string(PyObject* self) { return string_method(self, core.Object_toString, "null"); }

// The name is that of the proxy's class, which after a cast may be a supertype of the object's
// runtime class. A text of 200 characters is shown whole; one of 250 is cut to its first 200
// followed by "...".
PyObject* javaobject_repr(PyObject* self) {
  PyRef text = PyRef::steal(java_to_string(self));
  if (!text) return nullptr;
  std::string name = display_name(proxy_jtype(self));
  constexpr Py_ssize_t kMax = 200;
  if (PyUnicode_GET_LENGTH(text.get()) > kMax) {
    PyRef cut = PyRef::steal(PyUnicode_Substring(text.get(), 0, kMax));
    if (!cut) return nullptr;
    return PyUnicode_FromFormat("<%s '%U...'>", name.c_str(), cut.get());
  }
  return PyUnicode_FromFormat("<%s '%U'>", name.c_str(), text.get());
}

Py_hash_t javaobject_hash(PyObject* self) {
  jobject obj = proxy_obj(self);
  // Two proxies of null compare equal in javaobject_richcompare, so they must share a hash; 0
  // serves for them.
  if (!obj) return 0;
  JavaEntry entry;
  JNIEnv* env = entry.env();
  if (!env) return -1;
  jint h;
  {
    GilRelease unlocked;
    h = env->CallIntMethod(obj, core.Object_hashCode);
  }
  if (java_failed(env)) return -1;
  // Python reserves -1 as the error result of a hash slot, so a Java hash of -1 becomes -2. Other
  // values pass unchanged, which keeps equal Java objects equal in hash.
  return h == -1 ? -2 : h;
}

PyObject* javaobject_richcompare(PyObject* self, PyObject* other, int op) {
  if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
  PyObject* other_ref = proxy_ref(other);
  // NotImplemented lets Python try the other operand's comparison and then fall back to identity,
  // so comparing with a plain Python value raises no error.
  if (!other_ref) Py_RETURN_NOTIMPLEMENTED;
  jobject a = proxy_obj(self);
  jobject b = reinterpret_cast<JNIRef*>(other_ref)->obj;
  bool equal;
  if (!a || !b) {
    // At least one side is null here, so the pointers match only when both are. Pointer equality
    // can't serve for two real objects, as one Java object may have several global references.
    equal = a == b;
  } else {
    JavaEntry entry;
    JNIEnv* env = entry.env();
    if (!env) return nullptr;
    {
      GilRelease unlocked;
      // The left operand's equals decides, as in a.equals(b).
      equal = env->CallBooleanMethod(a, core.Object_equals, b);
    }
    if (java_failed(env)) return nullptr;
  }
  // For != the answer is turned round: with equal true and op Py_NE this is true == false, so
  // False.
  return PyBool_FromLong(equal == (op == Py_EQ));
}

// ---------------------------------------------------- throwable proxies

void javathrowable_dealloc(PyObject* self) {
  // An instance of a heap type owns a reference to its type. Exception's dealloc frees the memory
  // but, serving a static type, doesn't drop that reference. The type is therefore read before the
  // call and released after it.
  PyTypeObject* type = Py_TYPE(self);
  Py_CLEAR(reinterpret_cast<JavaThrowable*>(self)->ref);
  reinterpret_cast<PyTypeObject*>(PyExc_Exception)->tp_dealloc(self);
  Py_DECREF(type);
}

// The collector needs each reference reported: the holder, the heap type, and what Exception keeps
// itself, such as args and the traceback.
int javathrowable_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(reinterpret_cast<JavaThrowable*>(self)->ref);
  if (int failed = visit_type(self, visit, arg)) return failed;
  return reinterpret_cast<PyTypeObject*>(PyExc_Exception)->tp_traverse(self, visit, arg);
}

// After this the proxy reads as one that holds null, so proxy_obj gives NULL and the methods above
// take their null paths.
int javathrowable_clear(PyObject* self) {
  Py_CLEAR(reinterpret_cast<JavaThrowable*>(self)->ref);
  return reinterpret_cast<PyTypeObject*>(PyExc_Exception)->tp_clear(self);
}

// The message, as str() of a Python exception gives its message.
PyObject* javathrowable_str(PyObject* self) { return string_method(self, core.Throwable_getLocalizedMessage, ""); }

// Py_TPFLAGS_BASETYPE is left out, so Python refuses a type derived from JavaClass, which the
// tp_call test in is_metaclass counts on. The basic size covers JavaClassObject, giving every
// proxy class room for its jtype after type's own data.
PyTypeObject make_javaclass_type() {
  PyTypeObject t{PyVarObject_HEAD_INIT(nullptr, 0)};
  t.tp_name = "java.pelsor.JavaClass";
  t.tp_basicsize = sizeof(JavaClassObject);
  t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;
  t.tp_doc = "The class of every proxy class of a Java type.";
  t.tp_new = javaclass_new;
  t.tp_call = javaclass_call;
  t.tp_setattro = javaclass_setattro;
  t.tp_traverse = javaclass_traverse;
  t.tp_clear = PyType_Type.tp_clear;
  t.tp_repr = javaclass_repr;
  t.tp_methods = javaclass_methods;
  t.tp_getset = javaclass_getset;
  return t;
}

// Hash and comparison are set together, since Python treats them as a pair when types inherit
// them. The weak reference offset lets proxies be weakly referenced although their classes declare
// empty slots.
PyTypeObject make_javaobject_type() {
  PyTypeObject t{PyVarObject_HEAD_INIT(nullptr, 0)};
  t.tp_name = "java.pelsor.JavaObject";
  t.tp_basicsize = sizeof(JavaObject);
  t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
  t.tp_doc = "Base of the proxies of Java objects.";
  t.tp_dealloc = javaobject_dealloc;
  t.tp_weaklistoffset = offsetof(JavaObject, weaklist);
  t.tp_new = refuse_new;
  t.tp_repr = javaobject_repr;
  t.tp_str = java_to_string;
  t.tp_hash = javaobject_hash;
  t.tp_richcompare = javaobject_richcompare;
  t.tp_getset = javaobject_getset;
  t.tp_methods = monitor_methods;
  return t;
}

// JavaThrowable begins with a PyBaseExceptionObject, so Exception's slots work on it unchanged.
// The repr, hash, comparison and getter of object proxies can be shared because they reach the
// holder through proxy_ref rather than a fixed offset.
PyTypeObject make_javathrowable_type() {
  PyTypeObject t{PyVarObject_HEAD_INIT(nullptr, 0)};
  t.tp_name = "java.pelsor.JavaThrowable";
  t.tp_basicsize = sizeof(JavaThrowable);
  t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC;
  t.tp_doc = "Base of the proxies of Java exceptions.";
  t.tp_dealloc = javathrowable_dealloc;
  t.tp_traverse = javathrowable_traverse;
  t.tp_clear = javathrowable_clear;
  t.tp_repr = javaobject_repr;
  t.tp_str = javathrowable_str;
  t.tp_hash = javaobject_hash;
  t.tp_richcompare = javaobject_richcompare;
  t.tp_getset = javaobject_getset;
  return t;
}

// An array takes its component's name plus brackets, so an array of java.lang.String gives
// "String[]" and each further dimension adds a pair. Only dots separate, so java.util.Map$Entry
// gives "Map$Entry"; a name without a dot is kept whole.
std::string simple_name(const JavaType* t) {
  if (t->is_array()) return simple_name(t->component) + "[]";
  size_t dot = t->name.rfind('.');
  return dot == std::string::npos ? t->name : t->name.substr(dot + 1);
}

// Arrays belong to their innermost component's package: java.lang.String[] gives "java.lang". A
// name without a dot gives an empty string.
std::string package_name(const JavaType* t) {
  if (t->is_array()) return package_name(t->component);
  size_t dot = t->name.rfind('.');
  return dot == std::string::npos ? std::string() : t->name.substr(0, dot);
}

// True means the name is now in the dict, not that `value` is its entry: an entry already there is
// kept. Only a failure gives false.
bool set_default(PyObject* dict, const std::string& name, PyObject* value) {
  PyRef key = PyRef::steal(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
  return key && PyDict_SetDefault(dict, key.get(), value);
}

bool fill_dict(JNIEnv* env, JavaType* t, PyObject* dict) {
  // Empty __slots__ keep type from adding an instance dict or weak reference list, so a proxy
  // keeps exactly the layout of its base struct, on which the casts in new_proxy rely.
  PyRef slots = PyRef::steal(PyTuple_New(0));
  // Without an explicit __module__, type would take the name from whichever Python frame happens
  // to be running.
  PyRef module = PyRef::steal(PyUnicode_FromString(package_name(t).c_str()));
  PyRef doc = PyRef::steal(PyUnicode_FromFormat("Proxy of the Java %s %s.", t->is_interface ? "interface" : "class",
                                                display_name(t).c_str()));
  if (!slots || !module || !doc || PyDict_SetItemString(dict, "__slots__", slots.get()) < 0 ||
      PyDict_SetItemString(dict, "__module__", module.get()) < 0 ||
      PyDict_SetItemString(dict, "__doc__", doc.get()) < 0) {
    return false;
  }
  // The groups and fields stay owned by the Members; the descriptors below are handed plain
  // pointers to them.
  Members* m = build_members(env, t);
  if (!m) return false;
  for (const std::unique_ptr<MethodGroup>& g : m->methods) {
    PyRef d = PyRef::steal(new_method_descriptor(g.get()));
    if (!d || PyDict_SetItemString(dict, g->name.c_str(), d.get()) < 0) return false;
  }
  // A method keeps its name when a field or member class has it too.
  for (const std::unique_ptr<Field>& f : m->fields) {
    PyRef d = PyRef::steal(new_field_descriptor(f.get()));
    if (!d || !set_default(dict, f->name, d.get())) return false;
  }
  // Member classes come last, so a name shared with a method or a field keeps the earlier entry.
  for (const std::string& n : m->nested) {
    PyRef d = PyRef::steal(new_nested_descriptor(t, n));
    if (!d || !set_default(dict, n, d.get())) return false;
  }
  return add_protocols(env, t, dict);
}

// These are patterns, filled in once at load time. ready_proxy_types passes them to heap_type to
// get the actual types for a module's state.
const PyTypeObject javaclass_written = make_javaclass_type();
const PyTypeObject javaobject_written = make_javaobject_type();
const PyTypeObject javathrowable_written = make_javathrowable_type();

}  // namespace

// Bases are made first by recursion up the superclass chain. The reference returned is borrowed
// from t->proxy, which owns the class.
PyTypeObject* proxy_class(JNIEnv* env, JavaType* t) {
  if (t->proxy) return t->proxy;
  if (t->is_primitive()) {
    PyErr_Format(PyExc_TypeError, "the primitive type %s has no proxy class", t->name.c_str());
    return nullptr;
  }
  // A superclass reached through a subclass's record may be incomplete, or
  // (while this runs inside its own lookup) not yet complete.
  if (!completed_type(env, t)) return nullptr;
  State& s = *t->state;
  PyTypeObject* base;
  if (t->is_array()) {
    base = s.JavaArray;
  } else if (t->is_throwable && !t->superclass->is_throwable) {
    base = s.JavaThrowable;
  } else if (t->is_interface) {
    // An interface has no superclass in Java. Taking Object's proxy as base gives its proxies the
    // methods of Object; the interfaces it extends don't become Python bases.
    JavaType* object = type_for_class(env, core.Object);
    base = object ? proxy_class(env, object) : nullptr;
  } else if (t->superclass) {
    base = proxy_class(env, t->superclass);
  } else {
    base = s.JavaObject;
  }
  if (!base) return nullptr;
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict || !fill_dict(env, t, dict.get())) return nullptr;
  // The format builds the three arguments of type(name, bases, dict), with bases a tuple of one.
  PyRef args = PyRef::steal(Py_BuildValue("s(O)O", simple_name(t).c_str(), base, dict.get()));
  if (!args) return nullptr;
  PyObject* cls = PyType_Type.tp_new(s.JavaClass, args.get(), nullptr);
  if (!cls) return nullptr;
  // is_java_class already accepts the new class, so its jtype must be set before anything can ask
  // class_jtype for it.
  reinterpret_cast<JavaClassObject*>(cls)->jtype = t;
  // Another thread may have made it while this one ran Java code.
  if (t->proxy) {
    Py_DECREF(cls);
    return t->proxy;
  }
  // The reference from tp_new passes to t->proxy. It is stored before the protocols are
  // registered, so a request for the same type during registration finds this class instead of
  // making another.
  t->proxy = reinterpret_cast<PyTypeObject*>(cls);
  if (!register_protocols(env, t, cls)) return nullptr;
  return t->proxy;
}

PyObject* new_proxy(JNIEnv* env, JavaType* t, jobject obj, PyObject* args) {
  PyTypeObject* cls = proxy_class(env, t);
  if (!cls) return nullptr;
  // The global reference is made before the instance, so a failure leaves no proxy without a
  // holder; if the allocation below fails, PyRef drops it.
  PyRef ref = PyRef::steal(new_global_ref(env, obj, *t->state));
  if (!ref) return nullptr;
  // Throwables have another struct and need Exception's fields set up. BaseException's tp_new does
  // this and stores `args` as the exception's args. `empty` is declared outside the inner block so
  // that the tuple lives until that call.
  if (PyType_FastSubclass(cls, Py_TPFLAGS_BASE_EXC_SUBCLASS)) {
    PyRef empty;
    if (!args) {
      empty = PyRef::steal(PyTuple_New(0));
      if (!empty) return nullptr;
      args = empty.get();
    }
    PyObject* self = reinterpret_cast<PyTypeObject*>(PyExc_BaseException)->tp_new(cls, args, nullptr);
    if (self) reinterpret_cast<JavaThrowable*>(self)->ref = ref.release();
    return self;
  }
  // tp_alloc gives zeroed memory, so the weak reference list starts empty.
  PyObject* self = cls->tp_alloc(cls, 0);
  if (!self) return nullptr;
  reinterpret_cast<JavaObject*>(self)->ref = ref.release();
  if (t->is_array()) {
    // A Java array never changes its length, so it can be read once and kept.
    reinterpret_cast<JavaArray*>(self)->length = env->GetArrayLength(static_cast<jarray>(obj));
  }
  return self;
}

// The key is the name as the caller spelled it. Different spellings of one type get their own
// entries, but these lead to the same class through t->proxy. A failed look-up is not cached, so a
// later call tries again.
PyObject* find_proxy_class(PyObject* name, State& s) {
  return cached_class(s.class_cache, name, [name](JNIEnv* env) -> PyObject* {
    JavaType* t = type_for_any_name(env, name);
    return t ? reinterpret_cast<PyObject*>(proxy_class(env, t)) : nullptr;
  });
}

namespace {

PyObject* jclass_py(PyObject* module, PyObject* name) { return find_proxy_class(name, module_state(module)); }

// cast(cls, obj): the proxy of obj's Java object seen as class cls.
PyObject* cast(PyObject*, PyObject* const* args, Py_ssize_t n) {
  // The count is tested first, so args[0] is read only when it exists.
  if (n != 2 || !is_java_class(args[0])) {
    PyErr_SetString(PyExc_TypeError, "cast(cls, obj) takes a Java proxy class and an object");
    return nullptr;
  }
  JavaEntry entry;
  JNIEnv* env = entry.env();
  if (!env) return nullptr;
  JavaType* t = class_jtype(args[0]);
  jvalue v;
  // The holder of local references must live until the proxy is made, because v.l may be one of
  // them. Declared after `entry`, it is destroyed while the thread is still inside Java.
  jni::Locals refs(env);
  // The conversion is also the type check: an object that can't be a `t` fails here with the error
  // set. `t` comes from a proxy class and so is no primitive, which is why v.l is the member to
  // read.
  if (!p2j_value(env, args[1], t, &v, &refs)) return nullptr;
  if (!v.l) Py_RETURN_NONE;
  // A Java PyObject is shown as itself here, not as the object it holds.
  // A box keeps the class it was cast to, as a typed value.
  if (t->special != Special::kNone && t->special != Special::kPyObject && t->special != Special::kObject) {
    return j2p_named(env, v.l, t);
  }
  // Apart from a Java PyObject, the proxy is made with the requested type and not the runtime one:
  // casting an ArrayList to List shows the members of List.
  JavaType* runtime = t->special == Special::kPyObject ? type_of_object(env, v.l) : t;
  return runtime ? new_proxy(env, runtime, v.l) : nullptr;
}

}  // namespace

// The signature line and the "--" after it are split off by Python into __text_signature__; the
// rest becomes __doc__.
PyMethodDef jclass_def = {"jclass", jclass_py, METH_O,
                          "jclass(name)\n--\n\nThe proxy class of a Java class, interface or array type, by a "
                          "dotted, slash-separated or nested ('Outer$Inner') name. One class per Java type."};
// METH_FASTCALL makes Python call the function with an argument array and a count, which must
// match the signature of cast. The step through void (*)() only quiets the warning about
// mismatched function types.
PyMethodDef cast_def = {"cast", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(cast)), METH_FASTCALL,
                        "cast(cls, obj)\n--\n\nThe proxy of the Java object of obj as an instance of cls, whose "
                        "methods and fields it then shows; for a box class the value that crosses as that box "
                        "(cast(Integer, 5) is java.JInt(5)); TypeError when obj cannot be one."};

// This has to succeed before proxy_class runs, which takes its metaclass and root bases from `s`.
// Each type is made only if the one before it was, so testing JavaThrowable at the end covers all
// three.
bool ready_proxy_types(PyObject* module, State& s) {
  s.class_cache = PyDict_New();
  if (!s.class_cache) return false;
  s.JavaClass = heap_type(module, javaclass_written, &PyType_Type);
  s.JavaObject = s.JavaClass ? heap_type(module, javaobject_written, nullptr) : nullptr;
  s.JavaThrowable = s.JavaObject
                        ? heap_type(module, javathrowable_written, reinterpret_cast<PyTypeObject*>(PyExc_Exception))
                        : nullptr;
  return s.JavaThrowable && add_type(module, "JavaClass", s.JavaClass) &&
         add_type(module, "JavaObject", s.JavaObject) && add_type(module, "JavaThrowable", s.JavaThrowable);
}

}  // namespace pelsor::ext
