// The table of interpreter records and its slots.
#include "interpreters/records.h"

#include <cstdio>
#include <memory>

#include "pelsor/java_classes.h"

namespace pelsor::interpreters {
namespace {

std::atomic<Record*> table[kSlots];
// The highest slot ever claimed, bounding slot_of's search.
std::atomic<unsigned> highest{0};
// Guards claiming and freeing; free slots are those whose `taken` is false.
std::mutex claiming;
bool taken[kSlots];

java::Class IllegalStateClass{"java/lang/IllegalStateException"};

}  // namespace

Record* record(unsigned slot) noexcept { return slot < kSlots ? table[slot].load(std::memory_order_acquire) : nullptr; }

unsigned slot_of(PyInterpreterState* interp) noexcept {
  unsigned top = highest.load(std::memory_order_acquire);
  for (unsigned slot = 1; slot <= top; ++slot) {
    Record* r = table[slot].load(std::memory_order_acquire);
    if (r && r->interp.load(std::memory_order_acquire) == interp) return slot;
  }
  return 0;
}

unsigned claim_slot() noexcept {
  std::lock_guard<std::mutex> hold(claiming);
  for (unsigned slot = 1; slot < kSlots; ++slot) {
    if (taken[slot]) continue;
    if (!table[slot].load()) {
      // Kept for the life of the process, as threads may still look at it.
      table[slot].store(std::make_unique<Record>().release(), std::memory_order_release);
    }
    taken[slot] = true;
    if (slot > highest.load()) highest.store(slot, std::memory_order_release);
    return slot;
  }
  return 0;
}

void free_slot(unsigned slot) noexcept {
  std::lock_guard<std::mutex> hold(claiming);
  taken[slot] = false;
}

void throw_closed(JNIEnv* env, unsigned slot) noexcept {
  if (env->ExceptionCheck()) return;
  if (!IllegalStateClass.ready(env)) return;
  Record* r = record(slot);
  char message[64];
  std::snprintf(message, sizeof message, "interpreter %lld is closed", static_cast<long long>(r ? r->id.load() : 0));
  env->ThrowNew(IllegalStateClass.cls(), message);
}

}  // namespace pelsor::interpreters
