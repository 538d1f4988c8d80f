// The interpreters the library makes beside the main one: a record per
// slot, the number that handles carry in their top bits. Slot 0 is the main
// interpreter, which has no record.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <jni.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace pelsor::interpreters {

// The most interpreters open at once, slot 0 included; a closed one's slot
// is used again.
inline constexpr unsigned kSlots = 4096;

// One interpreter's record. A record is never freed: a thread that ends
// finds the records of the states it kept even after their interpreters
// closed, and tells by the generation that its state went with them.
struct Record {
  std::mutex mutex;
  // Signalled when a thread that ends has deleted its state.
  std::condition_variable left;
  // Null while the slot is free; read without the mutex by slot_of.
  std::atomic<PyInterpreterState*> interp{nullptr};
  bool isolated = false;
  // CPython's number of the interpreter, which names it in messages
  // ("interpreter 3"); kept after it ends, for the messages of late uses.
  std::atomic<int64_t> id{0};
  // A new interpreter in the slot gets a new generation, so a state kept of
  // the one before is known to be gone. Changed under `mutex`, as is the
  // rest.
  std::atomic<uint32_t> generation{0};
  // Set as the interpreter begins to close: no thread makes or deletes a
  // state then, and only releases of handles enter it. Read unlocked by a
  // thread that got the interpreter's lock.
  std::atomic<bool> closing{false};
  // Threads deleting their state of it as they end.
  int leaving = 0;
  // The states that threads keep of it, each deleted by its thread as it
  // ends or by the close.
  std::vector<PyThreadState*> states;
};

// The record of an open or closed slot; null for slot 0 and slots never used.
Record* record(unsigned slot) noexcept;

// The slot of an interpreter the library made; 0 for any other.
unsigned slot_of(PyInterpreterState* interp) noexcept;

// A free slot with its record, or 0 when all are taken.
unsigned claim_slot() noexcept;

// Gives the slot back once its interpreter has ended.
void free_slot(unsigned slot) noexcept;

// Throws IllegalStateException "interpreter 3 is closed", as the Java side
// words it.
void throw_closed(JNIEnv* env, unsigned slot) noexcept;

}  // namespace pelsor::interpreters
