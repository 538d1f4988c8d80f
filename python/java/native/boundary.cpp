// The end of a failed call from Java into Python: the steps of the
// native-method frame, which the library lends through the contract when it
// initialises. Without the library (a VM that never loaded it) the error is
// printed and Java gets a plain PyException.
#include <atomic>

#include "pelsor/contract.h"
#include "pelsor/java_classes.h"
#include "pelsor/jni_refs.h"
#include "pelsor/native_frame.h"
#include "state.h"

namespace pelsor {

namespace {

// The library's table, once it has lent one to the module of any
// interpreter; it is the same in all of them and never changes after, and
// is read without the lock where an entry starts.
std::atomic<const contract::LibraryTable*> lent{nullptr};

const contract::LibraryTable* lent_frame() {
  if (const contract::LibraryTable* table = lent.load(std::memory_order_acquire)) return table;
  PyObject* dict = PyModule_GetDict(ext::st().module);
  PyObject* capsule = PyDict_GetItemString(dict, contract::kLibraryAttr);
  if (!capsule || !PyCapsule_IsValid(capsule, contract::kLibraryCapsule)) return nullptr;
  auto* table = static_cast<const contract::LibraryTable*>(PyCapsule_GetPointer(capsule, contract::kLibraryCapsule));
  lent.store(table, std::memory_order_release);
  return table;
}

void report_without_library(JNIEnv* env, const Where& where, ExcInfoGuard& saved) {
  {
    FetchedError error;
    PyRef context = PyRef::steal(PyUnicode_FromString(where.name));
    PyErr_Clear();
    error.restore();
    PyErr_WriteUnraisable(context ? context.get() : Py_None);
  }
  saved.restore();
  if (env->ExceptionCheck()) return;
  if (java::PyExceptionClass.ready(env)) {
    env->ThrowNew(java::PyExceptionClass.cls(),
                  "a Python exception in a Java callback could not be converted (printed on stderr)");
  }
}

}  // namespace

namespace detail {

// Without the library only the main interpreter exists for Java, entered
// through PyGILState as before.
bool enter_other(JNIEnv* env, unsigned slot, bool even_closing, Entered* out) noexcept {
  if (const contract::LibraryTable* table = lent.load(std::memory_order_acquire)) {
    return table->enter(env, slot, even_closing, out);
  }
  out->how = Entered::kGilState;
  out->gilstate = take_lock(PyGILState_Ensure);
  return true;
}

void leave_other(const Entered& entered) noexcept {
  if (entered.how == Entered::kGilState) {
    PyGILState_Release(entered.gilstate);
  } else if (const contract::LibraryTable* table = lent.load(std::memory_order_acquire)) {
    table->leave(&entered);
  }
}

unsigned other_slot(PyInterpreterState* interp) noexcept {
  const contract::LibraryTable* table = lent_frame();
  return table ? table->slot_of(interp) : 0;
}

void frame_failed(JNIEnv* env, const Where& where, ExcInfoGuard& saved) {
  if (const contract::LibraryTable* table = lent_frame()) {
    table->frame_failed(env, where.name, where.line, &saved);
  } else {
    report_without_library(env, where, saved);
  }
}

void frame_rethrow(JNIEnv* env, const Where& where, PyRef record, ExcInfoGuard& saved) {
  if (const contract::LibraryTable* table = lent_frame()) {
    table->frame_rethrow(env, where.name, where.line, record.release(), &saved);
  } else {
    PyErr_SetString(PyExc_SystemError, "an exception record without its library");
    report_without_library(env, where, saved);
  }
}

}  // namespace detail

}  // namespace pelsor
