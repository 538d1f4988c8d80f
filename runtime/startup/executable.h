// sys.executable of a process that Java started.
#pragma once

#include <jni.h>

namespace pelsor {

// Before Py_Initialize: makes the program name, and so sys.executable, the
// executable that Java named, else the interpreter of the installation that
// the loaded libpython belongs to. Without either, Python's own search
// (python3 on PATH) stays.
void set_program_name();

}  // namespace pelsor
