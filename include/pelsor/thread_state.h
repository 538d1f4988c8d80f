// The Python thread state of a thread that Python did not start (a Java
// thread calling in, for example). PyGILState_Ensure would make one and
// PyGILState_Release destroy it again at every crossing; instead the first
// crossing makes it and the thread keeps it until it ends, so that entering
// Python is only taking the lock with it. The same holds for the other
// interpreters the library makes: a thread keeps one state of each it used
// (runtime/interpreters/), entered through enter_other.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <cxxabi.h>
#include <jni.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "pelsor/python_compat.h"

namespace pelsor {

// CPython 3.12 and later keep a budget of C recursion (the levels of C code
// calling itself, as repr, json or comparison of nested values do) in each
// thread state, sized for the 8 MB stack of a program's main thread. A Java
// thread has far less (1 MB by default, or the size its Thread was made
// with), which the full budget overruns into a crash; the state made for
// such a thread gets the budget that its own stack holds, so that deep
// nesting is a RecursionError there too. Lock held, the state current.
inline void fit_recursion_budget() noexcept {
#if PY_VERSION_HEX >= 0x030C0000
  // About twice the most stack that a unit of the budget was seen to take
  // (repr of nested dicts on 3.13).
  constexpr uintptr_t kBytesPerUnit = 400;
  // Below the budget: the JVM's guard zones, where native code must never
  // reach, and room for the error's handling and its way into Java (a
  // quarter of the stack: a recursion through Java unwinds with a Java error
  // at each level, and a smaller share crashed on a 1 MB stack).
  constexpr uintptr_t kLeastReserve = 64 * 1024;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* low = nullptr;
  size_t size = 0;
  int rc = pthread_attr_getstack(&attr, &low, &size);
  pthread_attr_destroy(&attr);
  if (rc != 0) return;
  char here = 0;
  uintptr_t left = reinterpret_cast<uintptr_t>(&here) - reinterpret_cast<uintptr_t>(low);
  uintptr_t reserve = std::max<uintptr_t>(size / 4, kLeastReserve);
  uintptr_t fit = left > reserve ? (left - reserve) / kBytesPerUnit : 0;
  PyThreadState* state = PyThreadState_Get();
  state->c_recursion_remaining =
      static_cast<int>(std::min<uintptr_t>(fit, static_cast<uintptr_t>(std::max(state->c_recursion_remaining, 0))));
#endif
}

namespace detail {

// Set once the interpreter begins to finalize (an atexit function runs
// first thing in Py_FinalizeEx): the states are freed with it, so a thread
// that ends afterwards must leave its own alone.
inline std::atomic<bool> finalizing{false};

[[noreturn]] inline void stop_for_good() noexcept {
  for (;;) pause();
}

}  // namespace detail

// From 3.9 CPython ends a thread that takes the interpreter lock (or waits
// for it) once the interpreter finalizes, any thread but the finalizing one,
// with pthread_exit. Its unwinding would run through the C++ frames above:
// std::terminate at the first noexcept one, and destructors that touch
// Python without the lock, or the frames of the JVM on a Java thread. The
// unwinding is caught right where the lock is taken, and the thread stops
// there for good: it never runs Python code again, as CPython's own threads
// do not, and the process ends around it. Any thread but the main one,
// where a Python program finalizes, that comes to the lock once the
// finalizing is under way stops before asking: later in it the lock's own
// bookkeeping is freed (PyGILState_Ensure on a thread that has no state then
// reads a freed interpreter).
//
// A forced unwinding has no exception object: the handler's reference to
// it is null by design, which the sanitizer's check of null references
// would report.
template <typename Take>
inline __attribute__((no_sanitize("null"))) auto take_lock(Take take) noexcept {
  bool under_way = compat::is_finalizing() || (detail::finalizing.load() && !Py_IsInitialized());
  if (under_way && gettid() != getpid()) detail::stop_for_good();
  try {
    return take();
  } catch (abi::__forced_unwind&) {
    detail::stop_for_good();
  }
}

namespace detail {

inline PyObject* note_finalizing(PyObject*, PyObject*) {
  finalizing.store(true);
  Py_RETURN_NONE;
}

inline PyMethodDef note_finalizing_def = {"_pelsor_note_finalizing", note_finalizing, METH_NOARGS, nullptr};

// Registers note_finalizing with atexit, once per binary; lock held.
inline bool watch_finalizing() {
  static bool watching = false;
  if (watching) return true;
  PyObject* fn = PyCFunction_New(&note_finalizing_def, nullptr);
  PyObject* atexit = fn ? PyImport_ImportModule("atexit") : nullptr;
  PyObject* done = atexit ? PyObject_CallMethod(atexit, "register", "O", fn) : nullptr;
  Py_XDECREF(done);
  Py_XDECREF(atexit);
  Py_XDECREF(fn);
  if (!done) {
    PyErr_Clear();
    return false;
  }
  watching = true;
  return true;
}

// Owns the kept state of this thread. C++ runs the destructors of
// thread_local objects as the thread ends, before the thread-specific data
// of pthreads (where Python finds a thread's state) is cleared, so the state
// can still be released the documented way.
class KeptThreadState {
 public:
  KeptThreadState() = default;
  KeptThreadState(const KeptThreadState&) = delete;
  KeptThreadState& operator=(const KeptThreadState&) = delete;

  // Before PyGILState_Ensure: gives a thread that Python does not know a
  // state that outlives this crossing. Threads Python knows are left alone.
  // PyGILState keeps the first state a thread had, of whichever
  // interpreter: false when that is not the main interpreter's (a thread
  // that Python started in another interpreter), where PyGILState_Ensure
  // would enter the wrong one.
  bool ensure() noexcept {
    if (kept_) return true;
    if (PyThreadState* known = PyGILState_GetThisThreadState()) return known->interp == PyInterpreterState_Main();
    // Makes the state, with one count that only the destructor gives back.
    PyGILState_STATE first = take_lock(PyGILState_Ensure);
    if (!watch_finalizing()) {
      PyGILState_Release(first);
      return true;
    }
    kept_ = PyGILState_GetThisThreadState();
    fit_recursion_budget();
    PyEval_SaveThread();
    return true;
  }

  // Set once the thread has a state of an interpreter other than the main
  // one (in this binary): entering the main interpreter then switches
  // states, as PyGILState cannot. Beside the kept state, so that the common
  // entry asks the thread's storage once.
  bool has_other_states = false;

  ~KeptThreadState() {
    if (!kept_ || finalizing.load()) return;
    // The count of ensure() is the last: this clears and deletes the state.
    take_lock([this] { PyEval_RestoreThread(kept_); });
    PyGILState_Release(PyGILState_UNLOCKED);
  }

 private:
  PyThreadState* kept_ = nullptr;
};

inline thread_local KeptThreadState kept_thread_state;

// How a thread entered an interpreter: not at all (a Java exception is
// pending), already in it (a nested entry), or switched into it from
// `saved` (NULL: no state was current).
struct Entered {
  enum How { kRefused, kNested, kSwitched, kGilState } how = kRefused;
  PyThreadState* saved = nullptr;
  // kGilState: entered through PyGILState, where nothing else can be.
  PyGILState_STATE gilstate = PyGILState_UNLOCKED;
};

// Entering the interpreter of a slot (0: the main one) with this thread's
// state of it, made the first time; and leaving it again for the state that
// was current before. Lock of the entered interpreter held in between.
// Refused (false, a Java exception pending) once the interpreter is closed,
// or is closing unless `even_closing` (the releases of its handles, which
// the close waits for). Each binary defines them once: the library with its
// records of interpreters, the extension through the library's table.
bool enter_other(JNIEnv* env, unsigned slot, bool even_closing, Entered* out) noexcept;
void leave_other(const Entered& entered) noexcept;

}  // namespace detail

// Makes sure the calling thread has a Python thread state kept for its life
// (see above). Needs an initialised interpreter, lock not held. False where
// PyGILState would not give the thread a state of the main interpreter.
inline bool keep_thread_state() noexcept { return detail::kept_thread_state.ensure(); }

// The slot of the interpreter of the current thread state: 0 for the main
// one. Lock held. Each binary defines other_slot once.
namespace detail {
unsigned other_slot(PyInterpreterState* interp) noexcept;
}
inline unsigned current_slot() noexcept {
  static PyInterpreterState* const main = PyInterpreterState_Main();
  PyInterpreterState* interp = PyThreadState_Get()->interp;
  return interp == main ? 0 : detail::other_slot(interp);
}

}  // namespace pelsor
