// The check of Python lengths against the longest arrays and Strings that
// Java holds, at the limits and beyond the 32 bits a jsize keeps.
#include "pelsor/java_lengths.h"

#include <gtest/gtest.h>

#include <string>

namespace pelsor {
namespace {

// Checks that a length is accepted exactly up to its limit and that a refusal raises OverflowError
// with the expected text. Both tests walk a table of cases, call the check, and compare its
// result, the error message and, where accepted, the converted length. Reading the message also
// clears the error, so each case starts without one left by the case before.
constexpr Py_ssize_t k2To30 = Py_ssize_t{1} << 30;
constexpr Py_ssize_t k2To31 = Py_ssize_t{1} << 31;
// Cut to 32 bits this would be 3, a valid length, so it shows whether the check looks at the full
// value before narrowing it.
constexpr Py_ssize_t k2To32Plus3 = (Py_ssize_t{1} << 32) + 3;

class JavaLengths : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!Py_IsInitialized()) Py_InitializeEx(0);
  }

  // The OverflowError's text that the check raised, "" when it raised none.
  static std::string raised() {
    // Another kind of error is reported but stays set; only an OverflowError is fetched and
    // cleared.
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return PyErr_Occurred() ? "another error" : "";
    PyObject *type, *value, *tb;
    // The fetch hands over three references, any of which may be null, hence the Py_XDECREF calls
    // below.
    PyErr_Fetch(&type, &value, &tb);
    PyObject* text = PyObject_Str(value);
    std::string out = text ? PyUnicode_AsUTF8(text) : "?";
    Py_XDECREF(text);
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
    return out;
  }
};

struct Case {
  Py_ssize_t n;
  bool wide;          // for a String: a character beyond Latin-1
  const char* error;  // nullptr where the length fits
};

TEST_F(JavaLengths, ArraysHoldUpTo2To31Minus1Items) {
  const Case cases[] = {
      {0, false, nullptr},
      {k2To31 - 1, false, nullptr},
      {k2To31, false, "a Java byte[] holds at most 2147483647 items, not 2147483648"},
      {k2To32Plus3, false, "a Java byte[] holds at most 2147483647 items, not 4294967299"},
  };
  for (const Case& c : cases) {
    jsize out = -1;
    bool ok = java_lengths::array(c.n, "byte[]", &out);
    EXPECT_EQ(ok, c.error == nullptr) << c.n;
    EXPECT_EQ(raised(), c.error ? c.error : "") << c.n;
    if (ok) {
      EXPECT_EQ(static_cast<Py_ssize_t>(out), c.n);
    }
  }
}

// A character beyond Latin-1 makes the String take two bytes a unit: 1073741823 units need
// 2147483646 bytes, which a byte array can hold, and one more needs 2147483648, which it cannot.
TEST_F(JavaLengths, StringsBeyondLatin1HoldHalfAsManyUnits) {
  const Case cases[] = {
      {k2To31 - 1, false, nullptr},
      {k2To31, false, "a Java String holds at most 2147483647 UTF-16 units, not 2147483648"},
      {k2To32Plus3, false, "a Java String holds at most 2147483647 UTF-16 units, not 4294967299"},
      {k2To30 - 1, true, nullptr},
      {k2To30, true,
       "a Java String of characters beyond Latin-1 holds at most 1073741823 UTF-16 units, not 1073741824"},
      {k2To30 + 1, true,
       "a Java String of characters beyond Latin-1 holds at most 1073741823 UTF-16 units, not 1073741825"},
      {k2To32Plus3, true,
       "a Java String of characters beyond Latin-1 holds at most 1073741823 UTF-16 units, not 4294967299"},
  };
  for (const Case& c : cases) {
    jsize out = -1;
    bool ok = java_lengths::string(c.n, c.wide, &out);
    EXPECT_EQ(ok, c.error == nullptr) << c.n << (c.wide ? " wide" : "");
    EXPECT_EQ(raised(), c.error ? c.error : "") << c.n;
    if (ok) {
      EXPECT_EQ(static_cast<Py_ssize_t>(out), c.n);
    }
  }
}

}  // namespace
}  // namespace pelsor
