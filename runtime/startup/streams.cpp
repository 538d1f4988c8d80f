// pelsor_java.redirect_streams(): sends descriptors 1 and 2 to per-process
// files in the home directory.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "pelsor_java.h"

namespace pelsor {
namespace {

// Points descriptors 1 and 2 at files named after the home directory and the process id, so that
// output of native code follows as well as Python's. The entry point looks up both values through
// Python's os module, then handles stdout and stderr in turn, building a path and duplicating the
// opened file onto the descriptor. Errors of the Python steps reach the caller as exceptions,
// while those of the system calls are ignored.
constexpr const char* kName = "pelsor_java.redirect_streams";

// "<home>/<pid><suffix>" as UTF-8 bytes.
PyRef stream_path(PyObject* home, PyObject* pid, PyObject* suffix) {
  PyRef home_text = PyRef::steal(PyObject_Str(home));
  PyRef pid_text = home_text ? PyRef::steal(PyObject_Str(pid)) : PyRef();
  // An empty pid_text also covers a failed home_text, as the second conversion runs only after the
  // first.
  if (!pid_text) return PyRef();
  PyRef parts = PyRef::steal(PyTuple_Pack(4, home_text.get(), state().s.slash, pid_text.get(), suffix));
  PyRef path = parts ? PyRef::steal(PyUnicode_Join(state().empty_str, parts.get())) : PyRef();
  return path ? PyRef::steal(PyUnicode_AsUTF8String(path.get())) : PyRef();
}

bool redirect(PyObject* home, PyObject* pid, PyObject* suffix, int target) {
  PyRef path = stream_path(home, pid, suffix);
  if (!path) return false;
  // Failures of open, write and dup2 leave the stream where it was.
  int fd = open(PyBytes_AS_STRING(path.get()), O_WRONLY | O_CREAT | O_APPEND, 0666);
  char banner[64];
  // The text takes at most 24 bytes, 13 fixed and up to 11 for an int, so n never exceeds the
  // buffer; for PID 4242 it is 17.
  int n = std::snprintf(banner, sizeof banner, "=== PID %d ===\n", static_cast<int>(getpid()));
  if (n > 0) {
    ssize_t written = write(fd, banner, static_cast<size_t>(n));
    static_cast<void>(written);
  }
  dup2(fd, target);
  return true;
}

PyObject* redirect_streams(PyObject*, PyObject*) {
  PyRef os = module_global(state().s.os);
  PyRef environ = os ? PyRef::steal(PyObject_GetAttr(os.get(), state().s.environ)) : PyRef();
  PyRef home = environ ? PyRef::steal(PyObject_GetItem(environ.get(), state().s.HOME)) : PyRef();
  PyRef getpid_fn = home ? PyRef::steal(PyObject_GetAttr(os.get(), state().s.getpid)) : PyRef();
  PyRef pid = getpid_fn ? PyRef::steal(PyObject_CallObject(getpid_fn.get(), nullptr)) : PyRef();
  // Stdout goes first: if the path for stderr then fails, the call raises with descriptor 1
  // already redirected.
  if (!pid || !redirect(home.get(), pid.get(), state().s.stdout_suffix, 1) ||
      !redirect(home.get(), pid.get(), state().s.stderr_suffix, 2)) {
    add_traceback(kName, __LINE__);
    return nullptr;
  }
  Py_RETURN_NONE;
}

}  // namespace

PyMethodDef redirect_streams_def = {"redirect_streams", redirect_streams, METH_NOARGS, nullptr};

}  // namespace pelsor
