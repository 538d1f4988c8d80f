// PyInit_pelsor_java: the module pelsor_java, made in each interpreter in
// two phases, and the interpreter's state that every native method reads.
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>

#include "exceptions/frame.h"
#include "pelsor/python_compat.h"
#include "pelsor_java.h"
#include "startup/module_state.h"

// Builds the module pelsor_java and one ModuleState per interpreter, and fills the process-wide
// table of java.pelsor's C functions. Both ways in, an import through PyInit_pelsor_java and a
// direct call of install_module, end in exec_module, which reuses, refills or creates the
// interpreter's state. A state is published before it is filled, because the filling helpers reach
// it through state(). Filling runs in a fixed order: empty constants, strings, builtins, the
// record type, java.pelsor's types and functions, then the module's own attributes. The state owns
// the references that each_owned lists, and the garbage collector hooks and the release both go
// through that list.
PELSOR_EXPORT int __pyx_module_is_main_pelsor_java = 0;

namespace pelsor {

// Shared by all interpreters, and all zero until fill_module copies a completely filled table into
// it once. Code that calls through it needs a successful module initialisation first.
ExtensionApi capi;

namespace {

constexpr const char* kModuleName = "pelsor_java";

bool check_version() {
  char rt[4] = {0};
  std::snprintf(rt, sizeof rt, "%.3s", Py_GetVersion());
  if (compat::kCompiletimeVersion[0] != rt[0] || compat::kCompiletimeVersion[2] != rt[2]) {
    char message[200];
    std::snprintf(message, sizeof message,
                  "compiletime version %s of module '%.100s' does not match runtime version %s",
                  compat::kCompiletimeVersion, kModuleName, rt);
    // A null category means RuntimeWarning. The call gives -1 when the warning filters turn the
    // warning into an exception; otherwise a mismatch is merely reported and loading goes on.
    if (PyErr_WarnEx(nullptr, message, 1) < 0) return false;
  }
  return true;
}

// Writes the interned strings through a plain pointer over state().s, in the order of strings.def.
// The fields of s must therefore be PyObject pointers declared in that same order, or each name
// would hold another name's text.
bool make_strings() {
  PyObject** slot = reinterpret_cast<PyObject**>(&state().s);
  const char* texts[] = {
#define PELSOR_STRING(id, text) text,
#include "strings.def"
#undef PELSOR_STRING
  };
  for (const char* text : texts) {
    PyObject* s = PyUnicode_InternFromString(text);
    // A str caches its hash, so computing it here spares later dictionary lookups that work.
    if (!s || PyObject_Hash(s) == -1) return false;
    *slot++ = s;
  }
  return true;
}

// Stores a new reference in *out, which the state then owns. A missing builtin is reported as
// NameError, as Python reports an unknown name; other errors pass through unchanged, and *out is
// left untouched on failure.
bool capture_builtin(PyObject* name, PyObject** out) {
  PyObject* value = PyObject_GetAttr(state().builtins, name);
  if (!value) {
    if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
      PyErr_Clear();
      PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    }
    return false;
  }
  *out = value;
  return true;
}

// One or two elements, depending on whether b is given. The tuple takes its own references, so the
// caller keeps those it passed in; the result is null with an exception set on failure.
PyObject* tuple_of(PyObject* a, PyObject* b = nullptr) { return b ? PyTuple_Pack(2, a, b) : PyTuple_Pack(1, a); }

// Publishes __reduce__ and __setstate__ of the record type, unless pickling
// is already defined by other means.
bool setup_pickling(PyTypeObject* type) {
  PyObject* t = reinterpret_cast<PyObject*>(type);
  // Three outcomes: negative is an error, nonzero means the type brings its own __getstate__ and
  // is left alone, and zero goes on to the __reduce_ex__ test.
  int has_getstate = compat::defines_getstate(t, state().s.__getstate__);
  if (has_getstate < 0) return false;
  if (has_getstate) return true;
  PyRef reduce_ex = PyRef::steal(PyObject_GetAttr(t, state().s.__reduce_ex__));
  PyRef object_reduce_ex =
      PyRef::steal(PyObject_GetAttr(reinterpret_cast<PyObject*>(&PyBaseObject_Type), state().s.__reduce_ex__));
  bool ok = reduce_ex && object_reduce_ex;
  // Getting the very same object from the type and from object means that nothing overrides
  // __reduce_ex__. If they differ, the type has its own pickling and the function succeeds without
  // adding anything.
  if (ok && reduce_ex.get() == object_reduce_ex.get()) {
    PyRef reduce = PyRef::steal(PyDescr_NewMethod(type, &saved_exception_reduce_def));
    PyRef setstate = PyRef::steal(PyDescr_NewMethod(type, &saved_exception_setstate_def));
    ok = reduce && setstate && PyDict_SetItem(type->tp_dict, state().s.__reduce__, reduce.get()) == 0 &&
         PyDict_SetItem(type->tp_dict, state().s.__setstate__, setstate.get()) == 0;
    // The two methods were written straight into tp_dict, past the type's own attribute setting,
    // so the method cache has to be told or lookups could go on missing them.
    if (ok) PyType_Modified(type);
  }
  if (!ok) {
    if (!PyErr_Occurred()) {
      PyErr_Format(PyExc_RuntimeError, "Unable to initialize pickling for %s", type->tp_name);
    }
    return false;
  }
  return true;
}

// Needs the strings and state().module. The new type goes into the state at once, so that a
// failure in a later step still leaves its reference with an owner that releases it.
bool ready_record_type() {
  PyObject* type = PyType_FromSpec(&saved_exception_layout);
  if (!type) return false;
  state().SavedException = reinterpret_cast<PyTypeObject*>(type);
  // The capsule has neither name nor destructor: it only points at the vtable object of this
  // library. import_vtable reads the capsules of java.pelsor's types under the same convention of
  // a null name.
  PyRef capsule =
      PyRef::steal(PyCapsule_New(const_cast<SavedExceptionVTable*>(&saved_exception_vtable), nullptr, nullptr));
  if (!capsule || PyDict_SetItem(state().SavedException->tp_dict, state().s.__pyx_vtable__, capsule.get()) < 0) {
    return false;
  }
  if (PyObject_SetAttr(state().module, state().s.SavedException, type) < 0) return false;
  return setup_pickling(state().SavedException);
}

// Imports a type and checks its instance size against the layout this
// library was compiled with.
PyTypeObject* import_type(PyObject* module, const char* module_name, const char* type_name, Py_ssize_t size) {
  PyRef obj = PyRef::steal(PyObject_GetAttrString(module, type_name));
  if (!obj) return nullptr;
  if (!PyType_Check(obj.get())) {
    PyErr_Format(PyExc_TypeError, "%.200s.%.200s is not a type object", module_name, type_name);
    return nullptr;
  }
  Py_ssize_t actual = reinterpret_cast<PyTypeObject*>(obj.get())->tp_basicsize;
  // A smaller instance is an error, since compiled code would reach past its end; a larger one
  // only warns, as the fields known here may still lie at its start. With an expected size of 32,
  // an actual 24 raises ValueError and 40 gives a warning.
  if (actual < size) {
    PyErr_Format(PyExc_ValueError,
                 "%.200s.%.200s size changed, may indicate binary incompatibility. Expected %zd from C header, got "
                 "%zd from PyObject",
                 module_name, type_name, size, actual);
    return nullptr;
  }
  if (actual > size) {
    char warning[200];
    std::snprintf(warning, sizeof warning,
                  "%s.%s size changed, may indicate binary incompatibility. Expected %zd from C header, got %zd from "
                  "PyObject",
                  module_name, type_name, size, actual);
    if (PyErr_WarnEx(nullptr, warning, 0) < 0) return nullptr;
  }
  // The caller receives a new reference, which the state keeps and each_owned later clears.
  return reinterpret_cast<PyTypeObject*>(obj.release());
}

const void* import_vtable(PyTypeObject* type) {
  // The lookup gives a borrowed reference and sets no exception for an absent key, so the KeyError
  // is raised by hand to keep the rule that a null result comes with an exception.
  PyObject* capsule = PyDict_GetItemWithError(type->tp_dict, state().s.__pyx_vtable__);
  if (!capsule) {
    if (!PyErr_Occurred()) PyErr_SetObject(PyExc_KeyError, state().s.__pyx_vtable__);
    return nullptr;
  }
  void* table = PyCapsule_GetPointer(capsule, nullptr);
  if (!table && !PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "invalid vtable found for imported type");
  return table;
}

// Puts the types into the state, as each interpreter has its own type objects, and the vtable
// pointers into `api`, which is shared once published.
bool import_holder_types(ExtensionApi& api) {
  PyRef builtins = PyRef::steal(PyImport_ImportModule("builtins"));
  if (!builtins) return false;
  // A type object made from a class is a PyHeapTypeObject, so this compares the running
  // interpreter's idea of that struct with the headers used for the build.
  state().builtin_type = import_type(builtins.get(), "builtins", "type", sizeof(PyHeapTypeObject));
  if (!state().builtin_type) return false;

  PyRef pelsor = PyRef::steal(PyImport_Import(state().s.java_pelsor));
  if (!pelsor) return false;
  PyTypeObject** types[] = {&state().JNIRef, &state().GlobalRef, &state().LocalRef, &state().WeakRef};
  const void** tables[] = {
      reinterpret_cast<const void**>(&api.jniref_vtab),
      reinterpret_cast<const void**>(&api.globalref_vtab),
      reinterpret_cast<const void**>(&api.localref_vtab),
      reinterpret_cast<const void**>(&api.weakref_vtab),
  };
  // types, tables and contract::kHolders are read by the same index. Reordering one of them alone
  // would pair a holder with another holder's vtable.
  for (int i = 0; i < 4; ++i) {
    const auto& holder = contract::kHolders[i];
    *types[i] = import_type(pelsor.get(), "java.pelsor", holder.name, holder.size);
    if (!*types[i]) return false;
    *tables[i] = import_vtable(*types[i]);
    if (!*tables[i]) return false;
  }
  return true;
}

bool import_functions(ExtensionApi& api) {
  PyRef pelsor = PyRef::steal(PyImport_Import(state().s.java_pelsor));
  if (!pelsor) return false;
  PyRef table = PyRef::steal(PyObject_GetAttr(pelsor.get(), state().s.__pyx_capi__));
  if (!table) return false;
  void** slots[] = {
      reinterpret_cast<void**>(&api.j2p),
      reinterpret_cast<void**>(&api.j2p_string),
      reinterpret_cast<void**>(&api.j2p_pyobject),
      reinterpret_cast<void**>(&api.p2j),
      reinterpret_cast<void**>(&api.p2j_string),
      reinterpret_cast<void**>(&api.p2j_pyobject),
      reinterpret_cast<void**>(&api.check_range_float32),
      reinterpret_cast<void**>(&api.check_range_char),
      reinterpret_cast<void**>(&api.box_sig),
      reinterpret_cast<void**>(&api.set_jvm),
      reinterpret_cast<void**>(&api.j2p_object),
      reinterpret_cast<void**>(&api.j2p_argument),
      reinterpret_cast<void**>(&api.j2p_string_obj),
      reinterpret_cast<void**>(&api.p2j_string_ref),
      reinterpret_cast<void**>(&api.j2p_primitive),
      reinterpret_cast<void**>(&api.plain_to_java),
      reinterpret_cast<void**>(&api.plain_to_python),
      reinterpret_cast<void**>(&api.converted_classes),
  };
  // The assertion compares counts, not order. Slot i receives the function named by kCapi[i], so
  // two swapped slots would still compile and pass the signature check, and each function would
  // then be called through the other's type.
  static_assert(std::size(slots) == contract::kCapiCount, "one slot per entry of the contract");
  for (int i = 0; i < contract::kCapiCount; ++i) {
    const auto& entry = contract::kCapi[i];
    PyObject* capsule = PyDict_GetItemString(table.get(), entry.name);
    if (!capsule) {
      PyErr_Format(PyExc_ImportError, "%.200s does not export expected C function %.200s", "java.pelsor", entry.name);
      return false;
    }
    // The capsule's name carries the C signature as text. Comparing it before taking the pointer
    // stops a function from being called with arguments it was not built for.
    if (!PyCapsule_IsValid(capsule, entry.signature)) {
      PyErr_Format(PyExc_TypeError, "C function %.200s.%.200s has wrong signature (expected %.500s, got %.500s)",
                   "java.pelsor", entry.name, entry.signature, PyCapsule_GetName(capsule));
      return false;
    }
    *slots[i] = PyCapsule_GetPointer(capsule, entry.signature);
    if (!*slots[i]) return false;
  }
  return lend_frame(pelsor.get());
}

// Imports `name` absolutely and binds the result in the module dictionary as `bind_as`: the module
// itself when attr is null, otherwise that attribute of it, as "from name import attr" would.
// Success means the binding was stored; the dictionary holds its own reference.
bool import_bound(PyObject* name, PyObject* fromlist, PyObject* bind_as, PyObject* attr) {
  PyRef locals = PyRef::steal(PyDict_New());
  if (!locals) return false;
  PyRef module = PyRef::steal(PyImport_ImportModuleLevelObject(name, state().dict, locals.get(), fromlist, 0));
  if (!module) return false;
  PyRef value = attr ? PyRef::steal(PyObject_GetAttr(module.get(), attr)) : std::move(module);
  if (!value) {
    // Reached only with a non-null attr, since without one the value is the module already checked
    // above. That makes it valid to format attr here.
    if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
      PyErr_Clear();
      PyErr_Format(PyExc_ImportError, "cannot import name %S", attr);
    }
    return false;
  }
  return PyDict_SetItem(state().dict, bind_as, value.get()) == 0;
}

// 3.12's ctypes loads only in interpreters that share the main one's lock.
// Where it cannot load in another interpreter, `ctypes` is bound to a stand-in
// for what the module's functions take from it: c_int32(n).value, the low
// 32 bits of n as a signed value.
bool bind_ctypes_stand_in() {
#if PY_VERSION_HEX >= 0x030C0000 && PY_VERSION_HEX < 0x030D0000
  // Runs with the exception of the failed ctypes import still pending. Returning false without
  // touching it lets that original error become the reason the module fails to load, in the main
  // interpreter and for errors other than ImportError.
  if (PyInterpreterState_Get() == PyInterpreterState_Main() || !PyErr_ExceptionMatches(PyExc_ImportError)) {
    return false;
  }
  // The ImportError must be gone before more Python code runs, as the interpreter expects no
  // exception to be pending when it starts executing. In the source below, 0x80000000 becomes
  // 0x100000000 % 0x100000000 - 0x80000000 = -2147483648, while 5 stays 5 and -1 stays -1.
  PyErr_Clear();
  static const char kSource[] =
      "import types\n"
      "class c_int32:\n"
      "    __slots__ = ('value',)\n"
      "    def __init__(self, value=0):\n"
      "        self.value = (value + 0x80000000) % 0x100000000 - 0x80000000\n"
      "ctypes = types.SimpleNamespace(c_int32=c_int32)\n";
  PyRef globals = PyRef::steal(PyDict_New());
  if (!globals || PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins()) < 0) return false;
  PyRef done = PyRef::steal(PyRun_String(kSource, Py_file_input, globals.get(), globals.get()));
  PyObject* stand_in = done ? PyDict_GetItemWithError(globals.get(), state().s.ctypes) : nullptr;
  // stand_in is borrowed from globals; storing it in the module dictionary gives it a reference of
  // its own before globals is released.
  return stand_in && PyDict_SetItem(state().dict, state().s.ctypes, stand_in) == 0;
#else
  return false;
#endif
}

bool import_standard_modules() {
  PyRef fromlist = PyRef::steal(PyList_New(0));
  PyRef import_fromlist = PyRef::steal(PyList_New(1));
  if (!fromlist || !import_fromlist) return false;
  // PyList_SET_ITEM steals a reference, while the state keeps its own to the same string, hence
  // the extra count.
  Py_INCREF(state().s.import_module);
  PyList_SET_ITEM(import_fromlist.get(), 0, state().s.import_module);
  // The chain stops at the first failure and leaves its exception pending. Only ctypes has a
  // fallback; each other module is required.
  return (import_bound(state().s.ctypes, fromlist.get(), state().s.ctypes, nullptr) || bind_ctypes_stand_in()) &&
         import_bound(state().s.importlib, import_fromlist.get(), state().s.import_module, state().s.import_module) &&
         import_bound(state().s.os, fromlist.get(), state().s.os, nullptr) &&
         import_bound(state().s.sys, fromlist.get(), state().s.sys, nullptr) &&
         import_bound(state().s.traceback, fromlist.get(), state().s.traceback, nullptr) &&
         import_bound(state().s.java, fromlist.get(), state().s.java, nullptr);
}

// The function object keeps the pointer to `def` rather than a copy, so a definition passed here
// must live as long as the process. The module name becomes the function's __module__.
bool bind_function(PyMethodDef* def, PyObject* name) {
  PyRef module_name = PyRef::steal(PyUnicode_FromString(kModuleName));
  if (!module_name) return false;
  PyRef fn = PyRef::steal(PyCFunction_NewEx(def, nullptr, module_name.get()));
  return fn && PyDict_SetItem(state().dict, name, fn.get()) == 0;
}

bool bind_attributes() {
  if (!bind_function(&redirect_streams_def, state().s.redirect_streams)) return false;
  PyRef fqn = PyRef::steal(PyUnicode_DecodeUTF8(
      contract::kPyExceptionClass, static_cast<Py_ssize_t>(std::strlen(contract::kPyExceptionClass)), nullptr));
  if (!fqn || PyDict_SetItem(state().dict, state().s.fqn_PyException, fqn.get()) < 0) return false;
  if (!bind_function(&tb_to_java_def, state().s.tb_to_java)) return false;
  if (!bind_function(&unpickle_saved_exception_def, state().s.__pyx_unpickle_SavedException)) return false;
  PyRef test = PyRef::steal(PyDict_New());
  return test && PyDict_SetItem(state().dict, state().s.__test__, test.get()) == 0;
}

// Steps after the module exists; false with an exception set on failure.
bool fill_module() {
  // The strings come first because the later steps use them as attribute names and dictionary
  // keys.
  if (!make_strings()) return false;
  state().checksum = PyLong_FromLong(32476757);
  if (!state().checksum) return false;
  if (__pyx_module_is_main_pelsor_java &&
      PyObject_SetAttr(state().module, state().s.__name__, state().s.__main__) < 0) {
    return false;
  }
  // The module is entered in sys.modules before the imports further down, so code run by them that
  // imports pelsor_java finds this module instead of starting a second one. An entry already there
  // is kept.
  PyObject* modules = PyImport_GetModuleDict();
  int has = PyDict_Contains(modules, state().s.pelsor_java);
  if (has < 0 || (!has && PyDict_SetItem(modules, state().s.pelsor_java, state().module) < 0)) return false;

  if (!capture_builtin(state().s.BaseException, &state().BaseException) ||
      !capture_builtin(state().s.TypeError, &state().TypeError) || !capture_builtin(state().s.id, &state().id) ||
      !capture_builtin(state().s.SyntaxError, &state().SyntaxError) ||
      !capture_builtin(state().s.AttributeError, &state().AttributeError)) {
    return false;
  }
  state().tuple_npe = tuple_of(state().s.cls_NullPointerException);
  state().tuple_cce = tuple_of(state().s.cls_ClassCastException);
  state().tuple_positional_after_keyword = tuple_of(state().s.msg_positional_after_keyword);
  state().tuple_name_default = tuple_of(state().s.__name__, state().empty_str);
  if (!state().tuple_npe || !state().tuple_cce || !state().tuple_positional_after_keyword ||
      !state().tuple_name_default) {
    return false;
  }
  // A local table is filled first and copied whole, so a failure halfway leaves capi as it was and
  // a later attempt can still publish. call_once also makes interpreters that start together wait
  // until the copy is complete.
  ExtensionApi api;
  if (!ready_record_type() || !import_holder_types(api) || !import_functions(api)) return false;
  // Every interpreter finds the same addresses; the first publishes them.
  static std::once_flag published;
  std::call_once(published, [&] { capi = api; });
  return import_standard_modules() && bind_attributes();
}

// Every object reference the state owns, for the collector and the release.
template <typename Visit>
void each_owned(ModuleState& st, Visit visit) {
  // A new owned field of ModuleState has to be added here, or it would be neither shown to the
  // collector nor released. The fields module and dict are left out on purpose: the state does not
  // count its reference to them. Entries may be null after a failed start, so visitors must cope
  // with that.
  PyObject** objects[] = {
      &st.builtins,
      &st.BaseException,
      &st.TypeError,
      &st.id,
      &st.SyntaxError,
      &st.AttributeError,
      &st.empty_tuple,
      &st.empty_bytes,
      &st.empty_str,
      &st.checksum,
      &st.tuple_npe,
      &st.tuple_cce,
      &st.tuple_positional_after_keyword,
      &st.tuple_name_default,
      reinterpret_cast<PyObject**>(&st.SavedException),
      reinterpret_cast<PyObject**>(&st.builtin_type),
      reinterpret_cast<PyObject**>(&st.JNIRef),
      reinterpret_cast<PyObject**>(&st.GlobalRef),
      reinterpret_cast<PyObject**>(&st.LocalRef),
      reinterpret_cast<PyObject**>(&st.WeakRef),
  };
  for (PyObject** object : objects) visit(object);
  // Walks s as an array, as make_strings does, so a member that is not a PyObject pointer would
  // break both.
  PyObject** strings = reinterpret_cast<PyObject**>(&st.s);
  for (size_t i = 0; i < sizeof st.s / sizeof(PyObject*); ++i) visit(&strings[i]);
}

// Frees a state with its interpreter's lock held: the objects first made on
// use (which may hold objects of the state), then what the module made.
void release(ModuleState* st) {
  for (int i = 0; i < InterpreterLocals::kSlots; ++i) st->locals.slot(i).reset();
  each_owned(*st, [](PyObject** object) { Py_CLEAR(*object); });
  delete st;
}

// PyThreadState_Get aborts the process when the thread has no thread state, so callers must hold
// the interpreter lock.
PyInterpreterState* current_interpreter() { return PyThreadState_Get()->interp; }

// The module's own memory is a single pointer, sized in module_def. The state itself lies outside
// it, which lets it pass from one module object to another.
ModuleState** slot_of(PyObject* module) { return static_cast<ModuleState**>(PyModule_GetState(module)); }

// The module's state while it is its interpreter's module; another module
// of the same interpreter (made after this one left sys.modules) owns it
// otherwise, and this one refers to nothing.
ModuleState* owned_state(PyObject* module) {
  ModuleState* st = state_for(current_interpreter());
  return st && st->module == module ? st : nullptr;
}

// Expects that state() already finds the new state. The empty string must exist before
// fill_module, which packs it into tuple_name_default.
bool fill_new_state(PyObject* module) {
  if (!check_version()) return false;
  state().empty_tuple = PyTuple_New(0);
  state().empty_bytes = PyBytes_FromStringAndSize("", 0);
  state().empty_str = PyUnicode_FromStringAndSize("", 0);
  if (!state().empty_tuple || !state().empty_bytes || !state().empty_str) return false;
  state().dict = PyModule_GetDict(module);
  state().builtins = PyImport_AddModule("builtins");
  if (!state().dict || !state().builtins) return false;
  // PyModule_GetDict and PyImport_AddModule both return borrowed references. builtins is counted
  // because each_owned gives it up at release; dict stays borrowed and is valid for as long as the
  // module lives.
  Py_INCREF(state().builtins);
  return PyObject_SetAttrString(module, "__builtins__", state().builtins) == 0 && fill_module();
}

// Handles three cases: a state that has a module is handed over to the new one, a state without a
// module is filled again, and with no state one is created and published. Returns 0, or -1 on
// failure.
int exec_module(PyObject* module) {
  PyInterpreterState* interp = current_interpreter();
  bool main = interp == PyInterpreterState_Main();
  ModuleState* existing = state_for(interp);
  if (existing && existing->module) {
    // The interpreter's module left sys.modules and is imported again: the
    // new one takes over the state, with the attributes of the old one.
    if (PyDict_Update(PyModule_GetDict(module), existing->dict) < 0) return -1;
    // The main state holds a counted reference to its module, so the count moves from the old
    // module to the new one. Elsewhere nothing is counted, and once `module` is reassigned,
    // freeing the old module leaves the state alone, since owned_state no longer matches it.
    if (main) {
      Py_INCREF(module);
      Py_DECREF(existing->module);
    }
    existing->module = module;
    existing->dict = PyModule_GetDict(module);
    *slot_of(module) = existing;
    return 0;
  }
  // A main state without a module is what a failed start left: filled again.
  ModuleState* st = existing ? existing : new ModuleState();
  st->module = module;
  if (!existing && !publish_state(interp, st)) {
    delete st;
    return -1;
  }
  if (fill_new_state(module)) {
    *slot_of(module) = st;
    // As the main interpreter's state outlives Python, so does its module.
    if (main) Py_INCREF(module);
    return 0;
  }
  // Python requires an exception whenever an exec step fails, and add_traceback needs one to
  // attach to, so a failure that set none gets a general ImportError.
  if (!PyErr_Occurred()) PyErr_SetString(PyExc_ImportError, "init pelsor_java");
  add_traceback("init pelsor_java", __LINE__);
  // Neither pointer is counted, and the failed module may be freed soon. Clearing them avoids
  // dangling pointers and makes the next exec_module take the refill path.
  st->module = nullptr;
  st->dict = nullptr;
  // The main state stays: the start reports the failure with its strings.
  if (!main) {
    withdraw_state(interp);
    release(st);
  }
  return -1;
}

// Reports the state's references for the one module that owns it. If a replaced module reported
// them too, the collector would subtract the same references twice and could take live objects for
// garbage.
int traverse_module(PyObject* module, visitproc visit, void* arg) {
  ModuleState* st = owned_state(module);
  if (!st) return 0;
  int result = 0;
  each_owned(*st, [&](PyObject** object) {
    // each_owned has no early exit, so after the first nonzero result the remaining objects are
    // skipped here and that result is returned.
    if (result == 0 && *object) result = visit(*object, arg);
  });
  return result;
}

// The main interpreter's state stays to the end of the process, as the VM
// may call in while Python ends; another interpreter's goes with its module.
// Nothing the state owns refers back to the module, so the collector needs
// no m_clear to free it, and code that runs while the interpreter ends still
// finds the state whole.
void free_module(void* object) {
  auto* module = static_cast<PyObject*>(object);
  PyInterpreterState* interp = current_interpreter();
  ModuleState* st = owned_state(module);
  if (!st || interp == PyInterpreterState_Main()) return;
  withdraw_state(interp);
  release(st);
}

PyMethodDef module_methods[] = {{nullptr, nullptr, 0, nullptr}};

// The size is one pointer per module object; two-phase initialisation does not accept a negative
// size. The null between traverse_module and free_module is the absent m_clear.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, kModuleName,    nullptr,
    sizeof(ModuleState*),  module_methods, compat::module_slots<exec_module>,
    traverse_module,       nullptr,        free_module,
};

}  // namespace

// Returns a new reference, or null with an exception set. With a module already in place it
// returns the sys.modules entry if there is one, else the module the state knows; both are
// borrowed, hence the added count.
PyObject* install_module() {
  PyObject* modules = PyImport_GetModuleDict();
  ModuleState* existing = state_for(current_interpreter());
  if (existing && existing->module) {
    PyObject* found = PyDict_GetItemString(modules, kModuleName);
    PyObject* module = found ? found : existing->module;
    Py_INCREF(module);
    return module;
  }
  // Does by hand what an import would do: make a spec, create the module from it, set __spec__ and
  // run the exec step. No finder has to locate the library, so the spec's loader is None;
  // fill_module takes care of the sys.modules entry.
  PyRef machinery = PyRef::steal(PyImport_ImportModule("importlib.machinery"));
  PyRef origin = machinery
                     ? PyRef::steal(PyObject_CallMethod(machinery.get(), "ModuleSpec", "sO", kModuleName, Py_None))
                     : PyRef();
  PyRef module = origin ? PyRef::steal(PyModule_FromDefAndSpec(&module_def, origin.get())) : PyRef();
  if (!module || PyObject_SetAttrString(module.get(), "__spec__", origin.get()) < 0 ||
      PyModule_ExecDef(module.get(), &module_def) < 0) {
    return nullptr;
  }
  return module.release();
}

// Resolves a name as Python resolves a global: the module dictionary first, then builtins, so a
// module attribute hides a builtin of the same name. An empty result comes with an exception,
// NameError if neither has the name.
PyRef module_global(PyObject* name) {
  PyObject* value = PyDict_GetItemWithError(state().dict, name);
  if (value) return PyRef::borrow(value);
  // A null from the lookup means either an absent key or a failed lookup; only the first may go on
  // to builtins.
  if (PyErr_Occurred()) return PyRef();
  PyRef fallback = PyRef::steal(PyObject_GetAttr(state().builtins, name));
  if (!fallback && PyErr_ExceptionMatches(PyExc_AttributeError)) {
    PyErr_Clear();
    PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
  }
  return fallback;
}

}  // namespace pelsor

// Returns the definition, not a finished module. The import system then creates the module and
// runs exec_module, separately in each interpreter that imports it.
extern "C" PELSOR_EXPORT PyObject* PyInit_pelsor_java() { return PyModuleDef_Init(&pelsor::module_def); }
