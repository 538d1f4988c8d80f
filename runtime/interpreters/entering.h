// Entering the library's interpreters from any thread (entering.cpp).
#pragma once

#include <cstdint>

#include "pelsor/thread_state.h"

namespace pelsor::interpreters {

// The interpreter of `slot` (0: the main one) with this thread's state of
// it; false, with the Java exception pending, where it is closed (see
// detail::enter_other).
bool enter(JNIEnv* env, unsigned slot, bool even_closing, detail::Entered* out) noexcept;
void leave(const detail::Entered& entered) noexcept;

struct Record;

// The calling thread's state of the interpreter of `slot`, for its close:
// taken out of the thread's and the record's lists, or made where the
// thread has none. The caller holds the record's mutex.
PyThreadState* take_thread_state(unsigned slot, Record* r) noexcept;

// Fills the record of a claimed slot with the interpreter just made, whose
// first state `created` the calling thread keeps.
void open_record(unsigned slot, PyThreadState* created, bool isolated) noexcept;

// Empties the record of an interpreter that has ended and frees its slot.
void close_record(unsigned slot) noexcept;

}  // namespace pelsor::interpreters
