// How the module's execution and release enter an interpreter's state in
// the table that state() reads.
#pragma once

#include "pelsor_java.h"

namespace pelsor {

// Makes `state` the state of `interp`, whose lock the caller holds; false
// with ImportError set when the table is full. The main interpreter's stays
// for the life of the process.
bool publish_state(PyInterpreterState* interp, ModuleState* state);

// Removes the state of `interp` (not the main interpreter) from the table.
void withdraw_state(PyInterpreterState* interp);

}  // namespace pelsor
