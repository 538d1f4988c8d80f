// The signal handlers of start-up, and those of a child that fork() makes.
#include "startup/signals.h"

#include <pthread.h>
#include <signal.h>

#include "pelsor_java.h"

namespace pelsor {
namespace {

// Indexed by signal number, set once before any fork and only read after.
struct sigaction jvm_handlers[NSIG];
struct sigaction child_handlers[NSIG];
bool differs_in_child[NSIG];

bool same_handler(const struct sigaction& a, const struct sigaction& b) {
  return a.sa_handler == b.sa_handler && (a.sa_flags & SA_SIGINFO) == (b.sa_flags & SA_SIGINFO);
}

bool is_handler(const struct sigaction& a) { return a.sa_handler != SIG_DFL && a.sa_handler != SIG_IGN; }

// Only sigaction runs here, which is async-signal-safe as a child of a
// threaded process requires. A handler that Python code replaced since
// start-up stays.
void give_signals_to_python() {
  for (int sig = 1; sig < NSIG; ++sig) {
    if (!differs_in_child[sig]) continue;
    struct sigaction current;
    if (sigaction(sig, nullptr, &current) == 0 && same_handler(current, jvm_handlers[sig])) {
      sigaction(sig, &child_handlers[sig], nullptr);
    }
  }
}

// The JVM owns SIGINT, so Python leaves its own handler for it unset, and
// drops with a warning an interrupt that Python code raises
// (_thread.interrupt_main). Python's default handler, which raises
// KeyboardInterrupt, takes that place, while the signal itself stays the
// JVM's. It is a refinement only: if it fails, start-up goes on as before.
// The C module serves: the signal module's wrappers only map integers to
// its enums, which a None and a function are not, and importing it would
// pull enum and functools into every start-up.
void route_python_interrupts() {
  PyRef signal = PyRef::steal(PyImport_ImportModule("_signal"));
  PyRef current = signal ? PyRef::steal(PyObject_CallMethod(signal.get(), "getsignal", "i", SIGINT)) : PyRef();
  PyRef handler =
      current.get() == Py_None ? PyRef::steal(PyObject_GetAttrString(signal.get(), "default_int_handler")) : PyRef();
  if (handler) PyRef::steal(PyObject_CallMethod(signal.get(), "signal", "iO", SIGINT, handler.get()));
  PyErr_Clear();
}

}  // namespace

void initialize_python_keeping_jvm_signals() {
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, nullptr, &jvm_handlers[sig]);
  Py_Initialize();
  route_python_interrupts();
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction python;
    if (sigaction(sig, nullptr, &python) != 0) continue;
    bool python_set = !same_handler(python, jvm_handlers[sig]);
    if (python_set) sigaction(sig, &jvm_handlers[sig], nullptr);
    if (python_set || is_handler(jvm_handlers[sig])) {
      child_handlers[sig] = python;
      if (!python_set) {
        sigemptyset(&child_handlers[sig].sa_mask);
        child_handlers[sig].sa_handler = SIG_DFL;
        child_handlers[sig].sa_flags = 0;
      }
      differs_in_child[sig] = true;
    }
  }
  pthread_atfork(nullptr, nullptr, give_signals_to_python);
}

}  // namespace pelsor
