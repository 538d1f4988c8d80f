// The reference holders JNIRef, GlobalRef, LocalRef and WeakRef, and their
// C-level method tables, which libpelsor_java reads through capsules.
#include "holders.h"

#include "state.h"
#include "vm.h"

namespace pelsor::ext {
namespace {

// Each call makes a new local reference which the caller owns and must delete, whatever kind the
// holder keeps. For a WeakRef the copy is null once the Java object has been collected, so a
// non-null holder can still give a null result.
jobject result_ref(JNIRef* self, JNIEnv* env) { return jni::Local<>::copy(env, self->obj).release(); }

// The new holder borrows `obj` (owned is false), so its death leaves the reference alone and the
// caller must keep it valid for as long as the holder is used.
LocalRef* create_local(JNIEnv* env, jobject obj) { return reinterpret_cast<LocalRef*>(new_local_ref(env, obj, false)); }

const contract::JNIRefVTable jniref_vtable = {result_ref};
const contract::JNIRefVTable globalref_vtable = {result_ref};
// The JNIRef table comes first, so code that knows only JNIRef can read a LocalRef's table through
// the same pointer; create_local follows it.
const contract::LocalRefVTable localref_vtable = {{result_ref}, create_local};
const contract::JNIRefVTable weakref_vtable = {result_ref};

// The env of a holder that dies: the thread's own, without attaching it.
// A holder dying on a thread the VM does not know has its reference left
// to the VM (global references then live until the process ends).
JNIEnv* dying_env() {
  JNIEnv* env = nullptr;
  if (!vm || vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK) {
    env = vm ? thread_env() : nullptr;
    if (!env) PyErr_Clear();
  }
  return env;
}

// A plain JNIRef does not say which kind of reference it holds, so it deletes none; the subtypes
// below bring their own deallocators.
void jniref_dealloc(PyObject* self) { free_instance(self); }

void globalref_dealloc(PyObject* self) {
  auto* ref = reinterpret_cast<JNIRef*>(self);
  if (ref->obj) {
    if (JNIEnv* env = dying_env()) jni::Global<>::drop(env, ref->obj);
  }
  free_instance(self);
}

void weakref_dealloc(PyObject* self) {
  auto* ref = reinterpret_cast<JNIRef*>(self);
  if (ref->obj) {
    if (JNIEnv* env = dying_env()) jni::Weak::drop(env, ref->obj);
  }
  free_instance(self);
}

// Only an owned reference is deleted. A borrowed one, as from create_local, still belongs to
// whoever made it.
void localref_dealloc(PyObject* self) {
  auto* ref = reinterpret_cast<LocalRef*>(self);
  if (ref->owned && ref->base.obj) {
    // The adopted temporary dies at the end of this statement and deletes the reference with it.
    if (JNIEnv* env = dying_env()) jni::Local<>::adopt(env, ref->base.obj);
  }
  free_instance(self);
}

PyObject* jniref_repr(PyObject* self) {
  auto* ref = reinterpret_cast<JNIRef*>(self);
  if (!ref->obj) return PyUnicode_FromFormat("<%s null>", Py_TYPE(self)->tp_name);
  return PyUnicode_FromFormat("<%s %p>", Py_TYPE(self)->tp_name, static_cast<void*>(ref->obj));
}

// Tests the stored handle, not the object behind it: a WeakRef stays true after its object has
// been collected.
int jniref_bool(PyObject* self) { return reinterpret_cast<JNIRef*>(self)->obj != nullptr; }

PyNumberMethods jniref_number = [] {
  PyNumberMethods m{};
  m.nb_bool = jniref_bool;
  return m;
}();

PyTypeObject holder_type(const char* name, Py_ssize_t size, destructor dealloc, const char* doc) {
  PyTypeObject t{PyVarObject_HEAD_INIT(nullptr, 0)};
  t.tp_name = name;
  t.tp_basicsize = size;
  t.tp_dealloc = dealloc;
  t.tp_repr = jniref_repr;
  t.tp_as_number = &jniref_number;
  // BASETYPE is needed because JNIRef is the base of the other three holders.
  t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
  t.tp_doc = doc;
  return t;
}

const PyTypeObject jniref_written = holder_type("java.pelsor.JNIRef", sizeof(JNIRef), jniref_dealloc,
                                                "Holder of one JNI reference to a Java object (or null).");
const PyTypeObject globalref_written = holder_type("java.pelsor.GlobalRef", sizeof(GlobalRef), globalref_dealloc,
                                                   "Holder of a JNI global reference, deleted when the holder dies.");
const PyTypeObject localref_written = holder_type("java.pelsor.LocalRef", sizeof(LocalRef), localref_dealloc,
                                                  "Holder of a JNI local reference of the current native frame.");
const PyTypeObject weakref_written =
    holder_type("java.pelsor.WeakRef", sizeof(WeakRef), weakref_dealloc, "Holder of a JNI weak global reference.");

}  // namespace

PyObject* new_global_ref(JNIEnv* env, jobject obj, State& s) {
  auto global = jni::Global<>::make(env, obj);
  // A null result is an error only for a non-null `obj`; a null `obj` gives a valid holder of
  // null.
  if (obj && !global) return PyErr_NoMemory();
  auto* ref = PyObject_New(JNIRef, s.GlobalRef);
  if (!ref) return nullptr;
  ref->vtab = &globalref_vtable;
  // Ownership passes to the holder only here, so when PyObject_New fails above, `global` still
  // deletes the reference on return.
  ref->obj = global.release();
  return reinterpret_cast<PyObject*>(ref);
}

PyObject* new_local_ref(JNIEnv*, jobject obj, bool owned) {
  auto* ref = PyObject_New(LocalRef, st().LocalRef);
  if (!ref) return nullptr;
  ref->base.vtab = &localref_vtable.base;
  ref->base.obj = obj;
  ref->owned = owned;
  return reinterpret_cast<PyObject*>(ref);
}

PyObject* new_weak_ref(JNIEnv* env, jobject obj) {
  auto weak = jni::Weak::make(env, obj);
  if (obj && !weak) return PyErr_NoMemory();
  auto* ref = PyObject_New(JNIRef, st().WeakRef);
  if (!ref) return nullptr;
  ref->vtab = &weakref_vtable;
  ref->obj = weak.release();
  return reinterpret_cast<PyObject*>(ref);
}

bool ready_holder_types(PyObject* module, State& s) {
  struct Entry {
    PyTypeObject** type;
    const PyTypeObject& written;
    const void* vtable;
    const char* name;
  };
  // JNIRef must stay first: the loop passes s.JNIRef as the base of the later entries, and it is
  // set only once the first entry is done.
  const Entry entries[] = {
      {&s.JNIRef, jniref_written, &jniref_vtable, "JNIRef"},
      {&s.GlobalRef, globalref_written, &globalref_vtable, "GlobalRef"},
      {&s.LocalRef, localref_written, &localref_vtable, "LocalRef"},
      {&s.WeakRef, weakref_written, &weakref_vtable, "WeakRef"},
  };
  for (const Entry& e : entries) {
    *e.type = heap_type(module, e.written, e.type == &s.JNIRef ? nullptr : s.JNIRef);
    if (!*e.type) return false;
    // The capsule has no name and no destructor: it only points at a static table. Cython looks
    // the table up under the key used below and expects a nameless capsule.
    PyRef capsule = PyRef::steal(PyCapsule_New(const_cast<void*>(e.vtable), nullptr, nullptr));
    if (!capsule || PyDict_SetItemString((*e.type)->tp_dict, "__pyx_vtable__", capsule.get()) < 0) return false;
    // Writing to tp_dict directly bypasses the type's attribute cache, which has to be told of the
    // change.
    PyType_Modified(*e.type);
    if (!add_type(module, e.name, *e.type)) return false;
  }
  return true;
}

// True for the subtypes as well, so GlobalRef, LocalRef and WeakRef all pass.
bool is_jniref(PyObject* o) { return PyObject_TypeCheck(o, st().JNIRef); }

}  // namespace pelsor::ext
