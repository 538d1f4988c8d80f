// Who owns each signal in a process that Java started: the JVM in the
// process itself, Python in a child that fork() makes of it.
#pragma once

namespace pelsor {

// Runs Py_Initialize (with Python's interrupt handler for SIGINT) and puts
// back every handler of the JVM that it replaced: the JVM checks that its
// handlers stay installed, and it owns SIGINT and SIGTERM, which end it
// through its shutdown. A child that fork() makes gets the handlers that
// Python set and the defaults for the JVM's, since the JVM's threads that
// those handlers signal do not exist in it.
void initialize_python_keeping_jvm_signals();

}  // namespace pelsor
