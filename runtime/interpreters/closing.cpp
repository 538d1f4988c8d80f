// Interpreter.beginCloseNative and endNative: the end of an interpreter.
// CPython aborts the process when an interpreter ends while another thread
// still has a state of it, so the close deletes every other thread's state
// first; the Java side has made sure that none is in use.
#include <vector>

#include "interpreters/entering.h"
#include "interpreters/records.h"
#include "pelsor/contract.h"
#include "pelsor/pyref.h"

using namespace pelsor;

namespace {

// Py_EndInterpreter runs threading's end of the interpreter, which joins its
// Python threads and, where the closing thread is the one that first
// imported threading, asserts that its state lives (up to 3.9 it asserts
// so of that thread whichever thread closes). Another thread's state is
// deleted before (a Java thread of a pool may have imported it), so a lock
// of its own stands in for that state's.
constexpr const char* kStandIn = R"(
import sys
threading = sys.modules.get("threading")
main = threading and threading._main_thread
if getattr(main, "_tstate_lock", None) is not None and main.ident != threading.get_ident():
    import _thread
    main._tstate_lock = _thread.allocate_lock()
    main._tstate_lock.acquire()
)";

void stand_in_for_threading_main() {
  PyRef globals = PyRef::steal(PyDict_New());
  if (globals && PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins()) == 0) {
    PyRef done = PyRef::steal(PyRun_String(kStandIn, Py_file_input, globals.get(), globals.get()));
    if (done) return;
  }
  PyErr_WriteUnraisable(nullptr);
}

}  // namespace

extern "C" JNIEXPORT void JNICALL Java_com_kavreen_python_Interpreter_beginCloseNative(JNIEnv*, ::jclass, jint slot) {
  interpreters::Record* r = interpreters::record(static_cast<unsigned>(slot));
  if (r) r->closing.store(true);
}

// Releases the handles still open (those that Java never closed), deletes
// the states of other threads and ends the interpreter, on this thread's
// state of it.
extern "C" JNIEXPORT void JNICALL Java_com_kavreen_python_Interpreter_endNative(JNIEnv* env, ::jclass, jint slot_value,
                                                                                jlongArray handles, jint count) {
  auto slot = static_cast<unsigned>(slot_value);
  interpreters::Record* r = interpreters::record(slot);
  if (!r || !r->interp.load()) return;
  std::vector<jlong> open(static_cast<size_t>(count > 0 ? count : 0));
  if (!open.empty()) env->GetLongArrayRegion(handles, 0, count, open.data());
  keep_thread_state();
  PyThreadState* mine;
  {
    std::unique_lock<std::mutex> hold(r->mutex);
    r->closing.store(true);
    r->left.wait(hold, [r] { return r->leaving == 0; });
    mine = interpreters::take_thread_state(slot, r);
  }
  if (!mine) {
    interpreters::throw_closed(env, slot);
    return;
  }
  PyThreadState* current = current_thread_state();
  if (current) PyEval_SaveThread();
  take_lock([mine] { PyEval_RestoreThread(mine); });
  for (jlong handle : open) contract::Handle::release(handle);
  stand_in_for_threading_main();
  std::vector<PyThreadState*> others;
  {
    std::lock_guard<std::mutex> hold(r->mutex);
    others.swap(r->states);
  }
  for (PyThreadState* other : others) {
    PyThreadState_Clear(other);
    PyThreadState_Delete(other);
  }
  Py_EndInterpreter(mine);
  // Up to 3.11 the shared lock is still held, by no state: it goes back
  // to the state that was current, or is released with this thread's main
  // one (which releasing it needs).
#if PY_VERSION_HEX >= 0x030C0000
  if (current) take_lock([current] { PyEval_RestoreThread(current); });
#else
  PyThreadState_Swap(current ? current : PyGILState_GetThisThreadState());
  if (!current) PyEval_SaveThread();
#endif
  interpreters::close_record(slot);
}
