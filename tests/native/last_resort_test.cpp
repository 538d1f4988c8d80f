// The last-resort report when even its context string cannot be made: it
// must give the pending exception back exactly once. Runs on its own, with
// the debug allocator, since it starts the interpreter of this process.
#include <gtest/gtest.h>

#include "pelsor_java.h"

namespace {

TEST(LastResort, FailingContextGivesTheExceptionBackOnce) {
  if (!Py_IsInitialized()) Py_InitializeEx(0);
  PyObject* exc = PyObject_CallFunction(PyExc_ValueError, "s", "boom");
  ASSERT_NE(exc, nullptr);
  Py_ssize_t before = Py_REFCNT(exc);
  PyErr_SetObject(PyExc_ValueError, exc);
  testing::internal::CaptureStderr();
  // Not UTF-8: the context string of the unraisable report cannot be made.
  pelsor::last_resort_report(nullptr, "pelsor_java.\xff");
  std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(PyErr_Occurred());
  EXPECT_NE(printed.find("ValueError: boom"), std::string::npos) << printed;
  // The traceback print keeps the exception in sys.last_value (and, from
  // 3.12, in sys.last_exc).
  PySys_SetObject("last_exc", Py_None);
  PySys_SetObject("last_type", Py_None);
  PySys_SetObject("last_value", Py_None);
  PySys_SetObject("last_traceback", Py_None);
  EXPECT_EQ(Py_REFCNT(exc), before);
  Py_DECREF(exc);
}

}  // namespace
