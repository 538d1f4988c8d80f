// Module state of pelsor_java, one per interpreter, and the helpers every
// part of the library shares. The module's execution fills an interpreter's
// state once; afterwards it is only read, always with that interpreter's
// lock held.
#pragma once

#include <atomic>
#include <memory>

#include "pelsor/contract.h"
#include "pelsor/pyref.h"

// Symbols the library exports; everything else stays hidden.
#define PELSOR_EXPORT __attribute__((visibility("default")))

namespace pelsor {

namespace c = contract;

using c::SavedExceptionObject;
using c::SavedExceptionVTable;

// Interned names and texts made once at initialisation.
struct Strings {
#define PELSOR_STRING(id, text) PyObject* id;
#include "strings.def"
#undef PELSOR_STRING
};

// Objects of one interpreter that the library makes on first use (caches,
// looked-up functions), each in the slot its InterpreterLocal was given.
class InterpreterLocals {
 public:
  struct Base {
    virtual ~Base() = default;
  };
  static constexpr int kSlots = 16;
  std::unique_ptr<Base>& slot(int index) { return slots_[index]; }

 private:
  std::unique_ptr<Base> slots_[kSlots];
};

// The C functions and method tables of java.pelsor: addresses in the
// extension, the same in every interpreter, so one copy serves the process.
struct ExtensionApi {
  const c::JNIRefVTable* jniref_vtab = nullptr;
  const c::JNIRefVTable* globalref_vtab = nullptr;
  const c::LocalRefVTable* localref_vtab = nullptr;
  const c::JNIRefVTable* weakref_vtab = nullptr;

  c::J2pFn j2p = nullptr;
  c::J2pFn j2p_string = nullptr;
  c::J2pPyObjectFn j2p_pyobject = nullptr;
  c::P2jFn p2j = nullptr;
  c::P2jStringFn p2j_string = nullptr;
  c::P2jPyObjectFn p2j_pyobject = nullptr;
  c::CheckRangeFn check_range_float32 = nullptr;
  c::CheckRangeFn check_range_char = nullptr;
  c::BoxSigFn box_sig = nullptr;
  c::SetJvmFn set_jvm = nullptr;
  c::J2pObjectFn j2p_object = nullptr;
  c::J2pArgumentFn j2p_argument = nullptr;
  c::J2pStringObjFn j2p_string_obj = nullptr;
  c::P2jStringRefFn p2j_string_ref = nullptr;
  c::J2pPrimitiveFn j2p_primitive = nullptr;
  c::PlainToJavaFn plain_to_java = nullptr;
  c::PlainToPythonFn plain_to_python = nullptr;
  c::ConvertedClassesFn converted_classes = nullptr;
};

// Filled by the first interpreter that makes the module; read without the
// state lookup by every path that converts.
extern ExtensionApi capi;

struct ModuleState {
  // Borrowed: the state lives inside the module and dies with it.
  PyObject* module = nullptr;
  PyObject* dict = nullptr;
  PyObject* builtins = nullptr;

  // Captured builtins.
  PyObject* BaseException = nullptr;
  PyObject* TypeError = nullptr;
  PyObject* id = nullptr;
  PyObject* SyntaxError = nullptr;
  PyObject* AttributeError = nullptr;

  PyObject* empty_tuple = nullptr;
  PyObject* empty_bytes = nullptr;
  PyObject* empty_str = nullptr;
  Strings s{};
  PyObject* checksum = nullptr;  // 32476757
  PyObject* tuple_npe = nullptr;
  PyObject* tuple_cce = nullptr;
  PyObject* tuple_positional_after_keyword = nullptr;
  PyObject* tuple_name_default = nullptr;  // ("__name__", "")

  PyTypeObject* SavedException = nullptr;
  PyTypeObject* builtin_type = nullptr;
  PyTypeObject* JNIRef = nullptr;
  PyTypeObject* GlobalRef = nullptr;
  PyTypeObject* LocalRef = nullptr;
  PyTypeObject* WeakRef = nullptr;

  InterpreterLocals locals;
};

namespace detail {
extern std::atomic<PyInterpreterState*> main_interpreter;
extern std::atomic<ModuleState*> main_state;
ModuleState& other_state(PyInterpreterState* interp);
}  // namespace detail

// The state of the interpreter whose thread state is current: the main
// interpreter's by one comparison, another's from a small table. Without a
// current thread state, or before the module ran in that interpreter, a
// state whose members are all null.
inline ModuleState& state() {
  PyThreadState* tstate = _PyThreadState_UncheckedGet();
  PyInterpreterState* interp = tstate ? tstate->interp : nullptr;
  if (interp == detail::main_interpreter.load(std::memory_order_relaxed)) {
    ModuleState* main = detail::main_state.load(std::memory_order_acquire);
    if (main) return *main;
  }
  return detail::other_state(interp);
}

// The state of `interp`, NULL until pelsor_java ran there; it stays valid
// until that interpreter's module is freed.
ModuleState* state_for(PyInterpreterState* interp);

// Makes pelsor_java in the current interpreter, where a sub-interpreter was
// just created (an import would run the same steps): the module, a new
// reference, or NULL with an error set. The current interpreter's module
// where it has one already.
PyObject* install_module();

// An object of type T per interpreter, made in the current interpreter on
// first use, with its lock held. Those of the main interpreter live to the
// end of the process, as the VM may call in while it ends; another's die
// with its module.
int next_local_slot();

template <class T>
class InterpreterLocal {
 public:
  InterpreterLocal() : index_(next_local_slot()) {}
  InterpreterLocal(const InterpreterLocal&) = delete;
  InterpreterLocal& operator=(const InterpreterLocal&) = delete;

  T& operator*() { return get(); }
  T* operator->() { return &get(); }

 private:
  struct Box : InterpreterLocals::Base {
    T value{};
  };
  // The main interpreter's object, as it lives for the process, is kept
  // here too: the direct paths reach it without the state's table.
  T& get() {
    PyThreadState* tstate = _PyThreadState_UncheckedGet();
    if (tstate && tstate->interp == detail::main_interpreter.load(std::memory_order_relaxed)) {
      if (T* main = main_.load(std::memory_order_relaxed)) return *main;
    }
    return find();
  }
  __attribute__((noinline)) T& find() {
    ModuleState& st = state();
    std::unique_ptr<InterpreterLocals::Base>& slot = st.locals.slot(index_);
    if (!slot) slot = std::make_unique<Box>();
    T* value = &static_cast<Box*>(slot.get())->value;
    if (&st == detail::main_state.load(std::memory_order_relaxed)) main_.store(value, std::memory_order_relaxed);
    return *value;
  }
  int index_;
  std::atomic<T*> main_{nullptr};
};

// The record type's method table, defined with the type; the type itself is
// the interpreter's (state().SavedException).
extern const SavedExceptionVTable saved_exception_vtable;
extern PyType_Spec saved_exception_layout;

// Looks a module-level name up in the module dictionary, then in builtins;
// raises NameError "name '%U' is not defined" when neither has it.
PyRef module_global(PyObject* name);

// Adds a traceback entry named `funcname` (a "pelsor_java." name) with the
// module dictionary as its globals to the pending exception.
void add_traceback(const char* funcname, int line);

// Wraps a JNI reference with the LocalRef factory.
inline PyRef local_ref(JNIEnv* env, jobject obj) {
  return PyRef::steal(reinterpret_cast<PyObject*>(capi.localref_vtab->create(env, obj)));
}

// Throws com.kavreen.python.PyException with `message` (UTF-8) through JNI
// alone; prints on standard output when even that fails.
void throw_simple_exception(JNIEnv* env, const char* message);

// Prints the pending exception twice on sys.stderr (as a traceback, then as
// an unraisable exception headed by `funcname`) and clears it. Leaves a
// simple PyException pending unless Java already has an exception.
void last_resort_report(JNIEnv* env, const char* funcname);

// Full and one-line texts of Python exceptions, for Java messages.
PyObject* format_exception(PyObject* exc_info = Py_None);
PyObject* format_exception_only(PyObject* value);

// What tb_to_java(tb) returns, made with `env` where it helps (the function
// itself has none); NULL with an error set.
PyRef tb_to_java_with(JNIEnv* env, PyObject* tb);

// Creates a SavedException record of the exception being handled, with an
// optional Java class name (a dotted name), or NULL with an error set.
PyRef make_saved_exception(PyObject* java_cls_name = nullptr);

// Module functions exposed as attributes of pelsor_java.
extern PyMethodDef redirect_streams_def;
extern PyMethodDef tb_to_java_def;
extern PyMethodDef unpickle_saved_exception_def;
// Type methods published by pickling setup.
extern PyMethodDef saved_exception_reduce_def;
extern PyMethodDef saved_exception_setstate_def;

}  // namespace pelsor
