// The differences between the CPython versions the library builds for
// (3.8 to 3.13), each behind one small function, so that the rest of the code
// is written once against the oldest API.
#pragma once

#include <Python.h>
#include <frameobject.h>
#if PY_VERSION_HEX < 0x030B0000
#include <longintrepr.h>
#endif

#include <cstdint>

namespace pelsor {
namespace compat {

// "3.8", "3.11": the version this binary was compiled for.
#define PELSOR_STR2(x) #x
#define PELSOR_STR(x) PELSOR_STR2(x)
constexpr const char* kCompiletimeVersion = PELSOR_STR(PY_MAJOR_VERSION) "." PELSOR_STR(PY_MINOR_VERSION);
#undef PELSOR_STR
#undef PELSOR_STR2

// A frame's code object, as a new reference. 3.11 made frames opaque.
inline PyObject* frame_code(PyFrameObject* frame) {
#if PY_VERSION_HEX >= 0x03090000
  return reinterpret_cast<PyObject*>(PyFrame_GetCode(frame));
#else
  Py_INCREF(frame->f_code);
  return reinterpret_cast<PyObject*>(frame->f_code);
#endif
}

// A frame's globals, as a new reference.
inline PyObject* frame_globals(PyFrameObject* frame) {
#if PY_VERSION_HEX >= 0x030B0000
  return PyFrame_GetGlobals(frame);
#else
  Py_INCREF(frame->f_globals);
  return frame->f_globals;
#endif
}

// Gives a frame that never ran the line it stands at, for a traceback entry.
// From 3.11 a frame's line comes from its code object: one made with
// PyCode_NewEmpty(..., line) and never run already reports `line`.
inline void set_frame_line(PyFrameObject* frame, int line) {
#if PY_VERSION_HEX < 0x030B0000
  frame->f_lineno = line;
#else
  (void)frame;
  (void)line;
#endif
}

// Whether an exact or derived int is below zero. Up to 3.11 the sign is
// that of the object's size; 3.12 stores it elsewhere.
inline bool long_is_negative(PyObject* number) {
#if PY_VERSION_HEX >= 0x030C0000
  return _PyLong_Sign(number) < 0;
#else
  return Py_SIZE(number) < 0;
#endif
}

// The value of an exact int of at most two digits (60 bits; from 3.12 of
// one, 30 bits), read from the object alone: no call is made and nothing
// can fail. False for a larger int, which takes the C API's conversion.
inline bool small_int_value(PyObject* number, int64_t* out) {
#if PY_VERSION_HEX >= 0x030C0000
  auto* v = reinterpret_cast<PyLongObject*>(number);
  if (!PyUnstable_Long_IsCompact(v)) return false;
  *out = PyUnstable_Long_CompactValue(v);
  return true;
#else
  const digit* d = reinterpret_cast<PyLongObject*>(number)->ob_digit;
  Py_ssize_t size = Py_SIZE(number);
  if (size < -2 || size > 2) return false;
  Py_ssize_t n = size < 0 ? -size : size;
  int64_t magnitude = n == 0 ? 0 : static_cast<int64_t>(d[0]);
  if (n == 2) magnitude |= static_cast<int64_t>(d[1]) << PyLong_SHIFT;
  *out = size < 0 ? -magnitude : magnitude;
  return true;
#endif
}

// Whether the interpreter has begun to free its objects at exit: set once
// Py_FinalizeEx is past the atexit functions, and readable without the
// lock. 3.13 made the function public.
inline bool is_finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() != 0;
#else
  return _Py_IsFinalizing() != 0;
#endif
}

// Whether a type, or one of its bases, defines pickling through `name`
// (__getstate__). From 3.11 `object` itself has a __getstate__, which does
// not count. -1 with an exception set on failure.
inline int defines_getstate(PyObject* type, PyObject* name) {
#if PY_VERSION_HEX >= 0x030B0000
  PyObject* own = PyObject_GetAttr(type, name);
  if (!own) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
    PyErr_Clear();
    return 0;
  }
  PyObject* inherited = PyObject_GetAttr(reinterpret_cast<PyObject*>(&PyBaseObject_Type), name);
  int result = inherited ? own != inherited : -1;
  Py_DECREF(own);
  Py_XDECREF(inherited);
  return result;
#else
  return PyObject_HasAttr(type, name);
#endif
}

// A dictionary's version (PEP 509): it changes whenever the dictionary is
// changed, and no two changes of any dictionaries give the same number, so
// an unchanged version means unchanged contents. 3.12 deprecated the field
// (the replacement, dictionary watchers, is a process-wide resource); it is
// kept up to 3.13, the last version built for.
inline uint64_t dict_version(PyObject* dict) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
#pragma GCC diagnostic pop
}

// The program name decides sys.executable (and, where no home is set, where
// the standard library is looked for). It must be set before Py_Initialize;
// 3.11 deprecated the call in favour of PyConfig, which cannot give
// Py_Initialize's own (compatible) configuration, so it stays.
inline void set_program_name(const wchar_t* name) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  Py_SetProgramName(name);
#pragma GCC diagnostic pop
}

// The slots of both modules: `Exec` runs in each interpreter that imports
// the module, which keeps its state per interpreter and so supports
// interpreters with their own lock.
template <int (*Exec)(PyObject*)>
inline PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(Exec)},
#if PY_VERSION_HEX >= 0x030C0000
    {Py_mod_multiple_interpreters, Py_MOD_PER_INTERPRETER_GIL_SUPPORTED},
#endif
    {0, nullptr},
};

}  // namespace compat
}  // namespace pelsor
