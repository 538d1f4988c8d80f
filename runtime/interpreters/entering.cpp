// Entering an interpreter on any thread: each thread keeps one state of
// each interpreter it used, made the first time, and deletes them as it
// ends (or the interpreter's close deletes it first).
#include "interpreters/entering.h"

#include <algorithm>

#include "interpreters/records.h"
#include "pelsor/pyref.h"

namespace pelsor::interpreters {
namespace {

// The states this thread keeps of interpreters other than through
// PyGILState: those of the library's interpreters, and one of the main
// interpreter where PyGILState holds a state of another (a thread that
// Python started in one of them).
class ThreadStates {
 public:
  ThreadStates() = default;
  ThreadStates(const ThreadStates&) = delete;
  ThreadStates& operator=(const ThreadStates&) = delete;

  // This thread's state of the interpreter of `slot` (not 0), made the
  // first time; null with the Java exception pending where it is closed.
  PyThreadState* of(JNIEnv* env, unsigned slot, bool even_closing, bool* made) {
    Record* r = record(slot);
    if (!r) {
      throw_closed(env, slot);
      return nullptr;
    }
    std::lock_guard<std::mutex> hold(r->mutex);
    PyInterpreterState* interp = r->interp.load();
    if (!interp || (r->closing && !even_closing)) {
      throw_closed(env, slot);
      return nullptr;
    }
    for (const Kept& k : kept_) {
      if (k.slot == slot && k.generation == r->generation) return k.state;
    }
    forget_stale();
    PyThreadState* state = PyThreadState_New(interp);
    if (!state) {
      throw_closed(env, slot);
      return nullptr;
    }
    r->states.push_back(state);
    kept_.push_back(Kept{slot, r->generation, state});
    detail::kept_thread_state.has_other_states = true;
    *made = true;
    return state;
  }

  // The main interpreter's state of this thread.
  PyThreadState* main(bool* made) {
    PyThreadState* known = PyGILState_GetThisThreadState();
    if (known && known->interp == PyInterpreterState_Main()) return known;
    if (!own_main_) {
      own_main_ = PyThreadState_New(PyInterpreterState_Main());
      *made = own_main_ != nullptr;
    }
    return own_main_;
  }

  // Compares addresses only: a state of another thread may be gone.
  bool owns(PyThreadState* state) const {
    if (state == own_main_ || state == PyGILState_GetThisThreadState()) return true;
    return std::any_of(kept_.begin(), kept_.end(), [state](const Kept& k) { return k.state == state; });
  }

  void keep(unsigned slot, uint32_t generation, PyThreadState* state) {
    kept_.push_back(Kept{slot, generation, state});
    detail::kept_thread_state.has_other_states = true;
  }

  // This thread's state of the interpreter of `slot`, which the caller
  // closes with it: taken out of the lists, or made. The caller holds the
  // record's mutex.
  PyThreadState* take(unsigned slot, Record* r) {
    for (auto k = kept_.begin(); k != kept_.end(); ++k) {
      if (k->slot != slot || k->generation != r->generation) continue;
      PyThreadState* state = k->state;
      kept_.erase(k);
      r->states.erase(std::remove(r->states.begin(), r->states.end(), state), r->states.end());
      return state;
    }
    return PyThreadState_New(r->interp.load());
  }

  ~ThreadStates() {
    if (detail::finalizing.load()) return;
    for (const Kept& k : kept_) end(k);
    if (own_main_) delete_current(own_main_);
  }

 private:
  struct Kept {
    unsigned slot;
    uint32_t generation;
    PyThreadState* state;
  };

  // Drops the entries of interpreters closed since (their states are gone).
  void forget_stale() {
    kept_.erase(std::remove_if(kept_.begin(), kept_.end(),
                               [](const Kept& k) { return record(k.slot)->generation.load() != k.generation; }),
                kept_.end());
  }

  static void delete_current(PyThreadState* state) {
    take_lock([state] { PyEval_RestoreThread(state); });
    PyThreadState_Clear(state);
    PyThreadState_DeleteCurrent();
  }

  // Deletes a kept state as the thread ends, unless its interpreter closed
  // or is closing (the close deletes it then).
  static void end(const Kept& k) {
    Record* r = record(k.slot);
    {
      std::lock_guard<std::mutex> hold(r->mutex);
      if (r->generation != k.generation || r->closing) return;
      r->states.erase(std::remove(r->states.begin(), r->states.end(), k.state), r->states.end());
      ++r->leaving;
    }
    delete_current(k.state);
    std::lock_guard<std::mutex> hold(r->mutex);
    --r->leaving;
    r->left.notify_all();
  }

  std::vector<Kept> kept_;
  PyThreadState* own_main_ = nullptr;
};

thread_local ThreadStates thread_states;

}  // namespace

PyThreadState* take_thread_state(unsigned slot, Record* r) noexcept { return thread_states.take(slot, r); }

PyThreadState* current_thread_state() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
  return PyThreadState_GetUnchecked();
#elif PY_VERSION_HEX >= 0x030C0000
  return _PyThreadState_UncheckedGet();
#else
  PyThreadState* current = _PyThreadState_UncheckedGet();
  return current && thread_states.owns(current) ? current : nullptr;
#endif
}

void open_record(unsigned slot, PyThreadState* created, bool isolated) noexcept {
  keep_thread_state();
  Record* r = record(slot);
  std::lock_guard<std::mutex> hold(r->mutex);
  ++r->generation;
  r->isolated = isolated;
  r->id.store(PyInterpreterState_GetID(created->interp));
  r->closing.store(false);
  r->states.assign(1, created);
  r->interp.store(created->interp, std::memory_order_release);
  thread_states.keep(slot, r->generation, created);
}

void close_record(unsigned slot) noexcept {
  Record* r = record(slot);
  {
    std::lock_guard<std::mutex> hold(r->mutex);
    r->interp.store(nullptr, std::memory_order_release);
    ++r->generation;
    r->states.clear();
    r->closing.store(false);
  }
  free_slot(slot);
}

bool enter(JNIEnv* env, unsigned slot, bool even_closing, detail::Entered* out) noexcept {
  // The main interpreter's state comes first: PyGILState keeps a thread's
  // first state, of whichever interpreter.
  keep_thread_state();
  bool made = false;
  PyThreadState* target = slot == 0 ? thread_states.main(&made) : thread_states.of(env, slot, even_closing, &made);
  out->how = detail::Entered::kRefused;
  if (!target) return false;
  PyThreadState* current = current_thread_state();
  if (current == target) {
    out->how = detail::Entered::kNested;
    return true;
  }
  if (current) PyEval_SaveThread();
  take_lock([target] { PyEval_RestoreThread(target); });
  // A thread that waited for the lock while the interpreter began to close
  // leaves with the error rather than run in it.
  if (slot != 0 && !even_closing && record(slot)->closing.load()) {
    PyEval_SaveThread();
    if (current) take_lock([current] { PyEval_RestoreThread(current); });
    throw_closed(env, slot);
    return false;
  }
  if (made) fit_recursion_budget();
  out->how = detail::Entered::kSwitched;
  out->saved = current;
  return true;
}

void leave(const detail::Entered& entered) noexcept {
  if (entered.how != detail::Entered::kSwitched) return;
  PyEval_SaveThread();
  if (entered.saved) take_lock([&] { PyEval_RestoreThread(entered.saved); });
}

}  // namespace pelsor::interpreters

namespace pelsor::detail {

bool enter_other(JNIEnv* env, unsigned slot, bool even_closing, Entered* out) noexcept {
  return interpreters::enter(env, slot, even_closing, out);
}

void leave_other(const Entered& entered) noexcept { interpreters::leave(entered); }

unsigned other_slot(PyInterpreterState* interp) noexcept { return interpreters::slot_of(interp); }

}  // namespace pelsor::detail
