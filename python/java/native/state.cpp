// The module's state per interpreter: made by the module's exec, found by
// interpreter where no object of the module is at hand, released with the
// module of a sub-interpreter.
#include "state.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "members.h"
#include "structmember.h"

namespace pelsor::ext {

namespace detail {
// Both stay null until init_state runs in the main interpreter. st() compares with main_interp
// first and reads main_state on a match, so the common case takes no lock.
std::atomic<PyInterpreterState*> main_interp{nullptr};
std::atomic<State*> main_state{nullptr};
}  // namespace detail

namespace {

// The states of the interpreters other than the main one: few at a time,
// and asked only off the hot paths.
std::mutex table_lock;
// Newest first, which makes state_of pick the latest state when an interpreter has several.
// Guarded by table_lock.
std::vector<State*> table;

}  // namespace

template <class F>
void State::each_object(F f) {
  // `f` gets the address of each slot, so that a clear can null it, and must accept slots that are
  // still null. The interned strings are left out, as they cannot be part of a reference cycle;
  // release_names drops them.
  for (PyTypeObject** t : {&JNIRef, &GlobalRef, &LocalRef, &WeakRef, &JavaClass, &JavaObject, &JavaThrowable,
                           &JavaArray, &ArrayIterator, &JavaMethod, &JavaStaticMethod, &JavaField, &JavaNested}) {
    f(reinterpret_cast<PyObject**>(t));
  }
  for (PyTypeObject*& t : boxes) f(reinterpret_cast<PyObject**>(&t));
  for (PyObject** p : {&class_cache, &array_cache, &collections_module, &frame_globals, &collections.Mapping,
                       &collections.Sequence, &collections.AbstractSet}) {
    f(p);
  }
  for (PyObject*& p : python_classes) f(&p);
  // The proxy belongs to the record, but the reference is counted here, so a collector can see
  // cycles from a proxy class back to the module.
  for (std::unique_ptr<JavaType>& t : registry.records) f(reinterpret_cast<PyObject**>(&t->proxy));
  for (auto& entry : frames) f(&entry.second);
}

// The module's memory holds a pointer to the State, hence the two dereferences. It is valid once
// init_state has succeeded.
State& module_state(PyObject* module) { return **static_cast<State**>(PyModule_GetState(module)); }

State& detail::state_of(PyInterpreterState* interp) {
  std::lock_guard<std::mutex> hold(table_lock);
  auto it = std::find_if(table.begin(), table.end(), [interp](State* s) { return s->interp == interp; });
  // The result is a reference, which leaves no way to report a Python error, so a missing state
  // ends the process.
  if (it == table.end()) Py_FatalError("java.pelsor used in an interpreter that has not imported it");
  return **it;
}

namespace {

bool intern_names(State& s) {
  Names& n = s.names;
  n.pelsor_interfaces = PyUnicode_InternFromString("_pelsor_interfaces");
  n.pelsor_proxy = PyUnicode_InternFromString("_pelsor_proxy");
  n.start_default = PyUnicode_InternFromString("_start_default");
  n.java = PyUnicode_InternFromString("java");
  n.instance = PyUnicode_InternFromString("instance");
  n.fspath = PyUnicode_InternFromString("__fspath__");
  // Each name is tried before the check, so a failure may leave some set and some null; init_state
  // then calls release_names, which accepts both.
  return n.pelsor_interfaces && n.pelsor_proxy && n.start_default && n.java && n.instance && n.fspath;
}

void release_names(State& s) {
  for (PyObject** p : {&s.names.pelsor_interfaces, &s.names.pelsor_proxy, &s.names.start_default, &s.names.java,
                       &s.names.instance, &s.names.fspath}) {
    Py_CLEAR(*p);
  }
  // MethodNames is walked as an array of PyObject*, so it must hold nothing but such pointers. A
  // field of another type would be released as if it were an object.
  PyObject** methods = reinterpret_cast<PyObject**>(&s.methods);
  for (size_t i = 0; i < sizeof s.methods / sizeof(PyObject*); ++i) Py_CLEAR(methods[i]);
  for (PyObject*& p : s.module_names) Py_CLEAR(p);
}

int state_traverse(PyObject* module, visitproc visit, void* arg) {
  State** slot = static_cast<State**>(PyModule_GetState(module));
  // The collector can reach the module before init_state has filled the slot, or after state_free
  // has emptied it.
  if (!slot || !*slot) return 0;
  int failed = 0;
  (*slot)->each_object([&](PyObject** p) {
    // each_object cannot be stopped midway, so after the first nonzero result the remaining visits
    // are skipped and that result is returned.
    if (!failed && *p) failed = visit(*p, arg);
  });
  return failed;
}

// The main interpreter's state lives until the process ends: its objects
// and JNI references must not be released while the process ends, when
// neither the interpreter lock nor the VM may be used any more.
int state_clear(PyObject* module) {
  State** slot = static_cast<State**>(PyModule_GetState(module));
  // Clearing leaves the State itself in its slot and in the table; state_free is what takes it
  // away.
  if (!slot || !*slot || (*slot)->main) return 0;
  (*slot)->each_object([](PyObject** p) { Py_CLEAR(*p); });
  return 0;
}

void state_free(void* m) {
  auto* module = static_cast<PyObject*>(m);
  State** slot = static_cast<State**>(PyModule_GetState(module));
  if (!slot || !*slot || (*slot)->main) return;
  // The slot and the table give up the pointer before the delete, so neither module_state nor
  // state_of can hand out a freed State. Objects that state_clear has already released are null by
  // now, and Py_CLEAR passes over them.
  State* s = std::exchange(*slot, nullptr);
  {
    std::lock_guard<std::mutex> hold(table_lock);
    table.erase(std::remove(table.begin(), table.end(), s), table.end());
  }
  s->each_object([](PyObject** p) { Py_CLEAR(*p); });
  release_names(*s);
  delete s;
}

}  // namespace

namespace {

void add_slot(std::vector<PyType_Slot>& slots, int id, const void* fn) {
  // An absent function gets no slot, so the new type inherits it from its base as a static type
  // would.
  if (fn) slots.push_back({id, const_cast<void*>(fn)});
}

// The slots of a type written as a static one.
std::vector<PyType_Slot> slots_of(const PyTypeObject& w) {
  std::vector<PyType_Slot> s;
  add_slot(s, Py_tp_dealloc, reinterpret_cast<const void*>(w.tp_dealloc));
  add_slot(s, Py_tp_repr, reinterpret_cast<const void*>(w.tp_repr));
  add_slot(s, Py_tp_hash, reinterpret_cast<const void*>(w.tp_hash));
  add_slot(s, Py_tp_call, reinterpret_cast<const void*>(w.tp_call));
  add_slot(s, Py_tp_str, reinterpret_cast<const void*>(w.tp_str));
  add_slot(s, Py_tp_getattro, reinterpret_cast<const void*>(w.tp_getattro));
  add_slot(s, Py_tp_setattro, reinterpret_cast<const void*>(w.tp_setattro));
  add_slot(s, Py_tp_traverse, reinterpret_cast<const void*>(w.tp_traverse));
  add_slot(s, Py_tp_clear, reinterpret_cast<const void*>(w.tp_clear));
  add_slot(s, Py_tp_richcompare, reinterpret_cast<const void*>(w.tp_richcompare));
  add_slot(s, Py_tp_iter, reinterpret_cast<const void*>(w.tp_iter));
  add_slot(s, Py_tp_iternext, reinterpret_cast<const void*>(w.tp_iternext));
  add_slot(s, Py_tp_methods, w.tp_methods);
  add_slot(s, Py_tp_getset, w.tp_getset);
  add_slot(s, Py_tp_descr_get, reinterpret_cast<const void*>(w.tp_descr_get));
  add_slot(s, Py_tp_descr_set, reinterpret_cast<const void*>(w.tp_descr_set));
  add_slot(s, Py_tp_init, reinterpret_cast<const void*>(w.tp_init));
  add_slot(s, Py_tp_new, reinterpret_cast<const void*>(w.tp_new));
  add_slot(s, Py_tp_doc, w.tp_doc);
  // Just the members named in these blocks are carried over. A type that starts to use another
  // one, such as nb_subtract, needs a line here or the function is silently dropped.
  if (const PyNumberMethods* n = w.tp_as_number) {
    add_slot(s, Py_nb_bool, reinterpret_cast<const void*>(n->nb_bool));
    add_slot(s, Py_nb_add, reinterpret_cast<const void*>(n->nb_add));
  }
  if (const PySequenceMethods* q = w.tp_as_sequence) {
    add_slot(s, Py_sq_length, reinterpret_cast<const void*>(q->sq_length));
    add_slot(s, Py_sq_item, reinterpret_cast<const void*>(q->sq_item));
    add_slot(s, Py_sq_ass_item, reinterpret_cast<const void*>(q->sq_ass_item));
    add_slot(s, Py_sq_contains, reinterpret_cast<const void*>(q->sq_contains));
  }
  if (const PyMappingMethods* m = w.tp_as_mapping) {
    add_slot(s, Py_mp_length, reinterpret_cast<const void*>(m->mp_length));
    add_slot(s, Py_mp_subscript, reinterpret_cast<const void*>(m->mp_subscript));
    add_slot(s, Py_mp_ass_subscript, reinterpret_cast<const void*>(m->mp_ass_subscript));
  }
  return s;
}

}  // namespace

PyTypeObject* heap_type(PyObject* module, const PyTypeObject& w, PyTypeObject* base) {
  std::vector<PyType_Slot> slots = slots_of(w);
  unsigned int flags = static_cast<unsigned int>(w.tp_flags);
  // A type written without tp_new and of a base without one cannot be made
  // from Python, as a static type could not; a heap type would inherit
  // object's.
  bool no_new = !w.tp_new && (!base || !base->tp_new || base == &PyBaseObject_Type);
#if PY_VERSION_HEX >= 0x030A0000
  flags |= Py_TPFLAGS_IMMUTABLETYPE;
  if (no_new) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
#endif
#if PY_VERSION_HEX >= 0x03090000
  // Room for two offsets and the zeroed entry that ends the list. `slots` points into this array,
  // so it has to live until the type is made.
  PyMemberDef offsets[3] = {};
  int n = 0;
  if (w.tp_weaklistoffset) {
    offsets[n++] = {const_cast<char*>("__weaklistoffset__"), T_PYSSIZET, w.tp_weaklistoffset, READONLY, nullptr};
  }
  if (w.tp_vectorcall_offset) {
    offsets[n++] = {const_cast<char*>("__vectorcalloffset__"), T_PYSSIZET, w.tp_vectorcall_offset, READONLY, nullptr};
  }
  if (n) slots.push_back({Py_tp_members, offsets});
#endif
  slots.push_back({0, nullptr});
  PyType_Spec shape = {w.tp_name, static_cast<int>(w.tp_basicsize), static_cast<int>(w.tp_itemsize), flags,
                       slots.data()};
  PyRef bases = PyRef::steal(PyTuple_Pack(1, base ? base : &PyBaseObject_Type));
  if (!bases) return nullptr;
#if PY_VERSION_HEX >= 0x03090000
  // Binding the type to its module is what lets type_state reach the State through
  // PyType_GetModuleState.
  auto* type = reinterpret_cast<PyTypeObject*>(PyType_FromModuleAndSpec(module, &shape, bases.get()));
#else
  (void)module;
  auto* type = reinterpret_cast<PyTypeObject*>(PyType_FromSpecWithBases(&shape, bases.get()));
  // 3.8 takes neither offset from a PyType_Spec; nothing has read them yet.
  if (type && w.tp_weaklistoffset) type->tp_weaklistoffset = w.tp_weaklistoffset;
  if (type && w.tp_vectorcall_offset) type->tp_vectorcall_offset = w.tp_vectorcall_offset;
#endif
  if (!type) return nullptr;
  // slots_of carries no buffer functions, so they are copied into the heap type's own table, to
  // which its tp_as_buffer points.
  if (w.tp_as_buffer) reinterpret_cast<PyHeapTypeObject*>(type)->as_buffer = *w.tp_as_buffer;
#if PY_VERSION_HEX < 0x030A0000
  // Before 3.10 no flag forbids instantiation, so the tp_new inherited from object is removed once
  // the type exists.
  if (no_new) type->tp_new = nullptr;
#endif
  return type;
}

bool add_type(PyObject* module, const char* name, PyTypeObject* type) {
  // PyModule_AddObject takes over a reference on success alone. The extra one made here is handed
  // over then and dropped by `ref` on failure; the caller's own reference is untouched either way.
  PyRef ref = PyRef::borrow(reinterpret_cast<PyObject*>(type));
  if (PyModule_AddObject(module, name, ref.get()) < 0) return false;
  ref.release();
  return true;
}

bool init_state(PyObject* module) {
  auto owned = std::make_unique<State>();
  State* s = owned.get();
  s->module = module;
  s->interp = detail::current_interpreter();
  s->main = s->interp == PyInterpreterState_Main();
  if (!intern_names(*s)) {
    // The names are plain pointers that deleting the State would not release.
    release_names(*s);
    return false;
  }
  *static_cast<State**>(PyModule_GetState(module)) = owned.release();
  if (s->main) {
    detail::main_state.store(s, std::memory_order_relaxed);
    // Stored after main_state, with release order: a thread whose acquire load in st() sees this
    // interpreter also sees its state. The reverse order could let it read a null state.
    detail::main_interp.store(s->interp, std::memory_order_release);
  } else {
    std::lock_guard<std::mutex> hold(table_lock);
    // A module imported again in the same interpreter serves it from then on.
    table.insert(table.begin(), s);
  }
  return true;
}

void set_state_functions(PyModuleDef& def) {
  // One pointer per module object, zeroed by Python before exec runs; the traverse, clear and free
  // functions rely on that null to tell that no state exists yet.
  def.m_size = sizeof(State*);
  def.m_traverse = state_traverse;
  def.m_clear = state_clear;
  def.m_free = state_free;
}

}  // namespace pelsor::ext
