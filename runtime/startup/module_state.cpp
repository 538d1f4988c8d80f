// Where each interpreter's module state is found: the main interpreter's
// in two atomics, the others' in a table that readers scan without a lock.
#include "startup/module_state.h"

#include <cstdlib>
#include <mutex>

namespace pelsor {

namespace detail {
std::atomic<PyInterpreterState*> main_interpreter{nullptr};
std::atomic<ModuleState*> main_state{nullptr};
}  // namespace detail

namespace {

// Interpreters with their own lock look their states up in parallel, so a
// reader takes no lock: an entry changes only while its own interpreter's
// lock is held (by its module's execution and release), and a reader holds
// the lock of the interpreter it looks for; entries of other interpreters
// never compare equal to it, as an interpreter leaves the table before it
// is freed. Writers serialise on `writing` to pick free entries.
constexpr int kEntries = 1024;
struct Entry {
  std::atomic<PyInterpreterState*> interp{nullptr};
  std::atomic<ModuleState*> state{nullptr};
};
Entry entries[kEntries];
std::atomic<int> used{0};  // entries at and above it have never been taken
std::mutex writing;

ModuleState none;

ModuleState* find(PyInterpreterState* interp) {
  int n = used.load(std::memory_order_acquire);
  for (int i = 0; i < n; ++i) {
    if (entries[i].interp.load(std::memory_order_acquire) == interp) {
      return entries[i].state.load(std::memory_order_relaxed);
    }
  }
  return nullptr;
}

std::atomic<int> local_slots{0};

}  // namespace

ModuleState& detail::other_state(PyInterpreterState* interp) {
  if (!interp) {
    ModuleState* main = main_state.load(std::memory_order_acquire);
    return main ? *main : none;
  }
  ModuleState* found = find(interp);
  return found ? *found : none;
}

ModuleState* state_for(PyInterpreterState* interp) {
  if (interp && interp == detail::main_interpreter.load(std::memory_order_relaxed)) {
    return detail::main_state.load(std::memory_order_acquire);
  }
  return interp ? find(interp) : nullptr;
}

bool publish_state(PyInterpreterState* interp, ModuleState* state) {
  if (interp == PyInterpreterState_Main()) {
    detail::main_interpreter.store(interp, std::memory_order_relaxed);
    detail::main_state.store(state, std::memory_order_release);
    return true;
  }
  std::lock_guard<std::mutex> lock(writing);
  int n = used.load(std::memory_order_relaxed);
  int i = 0;
  while (i < n && entries[i].interp.load(std::memory_order_relaxed)) ++i;
  if (i == kEntries) {
    PyErr_Format(PyExc_ImportError, "pelsor_java runs in at most %d interpreters at once", kEntries);
    return false;
  }
  entries[i].state.store(state, std::memory_order_relaxed);
  entries[i].interp.store(interp, std::memory_order_release);
  if (i == n) used.store(n + 1, std::memory_order_release);
  return true;
}

void withdraw_state(PyInterpreterState* interp) {
  std::lock_guard<std::mutex> lock(writing);
  int n = used.load(std::memory_order_relaxed);
  for (int i = 0; i < n; ++i) {
    if (entries[i].interp.load(std::memory_order_relaxed) == interp) {
      entries[i].interp.store(nullptr, std::memory_order_release);
      entries[i].state.store(nullptr, std::memory_order_relaxed);
    }
  }
}

int next_local_slot() {
  int index = local_slots.fetch_add(1, std::memory_order_relaxed);
  // A static of the library, so a wrong count shows at its first start.
  if (index >= InterpreterLocals::kSlots) std::abort();
  return index;
}

}  // namespace pelsor
