// The Java monitor of a proxied object, entered and exited by a with
// statement as a synchronized block enters and exits it. Entering waits
// with the interpreter lock released, since the thread that holds the
// monitor may need the lock to finish. Proxies of AutoCloseable classes
// replace these methods with close(); java.synchronized reaches them there.
#include "monitor.h"

#include "proxies.h"
#include "vm.h"

namespace pelsor::ext {
namespace {

jobject monitored(PyObject* self) {
  jobject obj = proxy_obj(self);
  if (!obj) PyErr_SetString(PyExc_TypeError, "a proxy of null has no monitor");
  return obj;
}

PyObject* monitor_enter(PyObject* self, PyObject*) {
  jobject obj = monitored(self);
  JNIEnv* env = obj ? thread_env() : nullptr;
  if (!env) return nullptr;
  jint rc;
  {
    GilRelease unlocked;
    rc = env->MonitorEnter(obj);
  }
  if (java_failed(env)) return nullptr;
  if (rc != JNI_OK) {
    PyErr_Format(PyExc_RuntimeError, "JNI MonitorEnter failed (%d)", static_cast<int>(rc));
    return nullptr;
  }
  Py_INCREF(self);
  return self;
}

// A thread that does not hold the monitor gets Java's
// IllegalMonitorStateException.
PyObject* monitor_exit(PyObject* self, PyObject*) {
  jobject obj = monitored(self);
  JNIEnv* env = obj ? thread_env() : nullptr;
  if (!env) return nullptr;
  jint rc = env->MonitorExit(obj);
  if (java_failed(env)) return nullptr;
  if (rc != JNI_OK) {
    PyErr_Format(PyExc_RuntimeError, "JNI MonitorExit failed (%d)", static_cast<int>(rc));
    return nullptr;
  }
  Py_RETURN_FALSE;
}

}  // namespace

PyMethodDef monitor_methods[] = {
    {"__enter__", monitor_enter, METH_NOARGS,
     "__enter__($self, /)\n--\n\nEnters the Java object's monitor, as synchronized (obj) does."},
    {"__exit__", monitor_exit, METH_VARARGS,
     "__exit__($self, exc_type, exc_value, traceback, /)\n--\n\nExits the Java object's monitor."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace pelsor::ext
