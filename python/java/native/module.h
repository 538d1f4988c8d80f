// The module java.pelsor: its functions and its interned names.
#pragma once

#include "pelsor/pyref.h"

namespace pelsor::ext {

extern PyMethodDef jclass_def, jarray_def, implements_def, start_jvm_def, jvm_started_def, run_java_shutdown_def,
    cast_def;
extern PyMethodDef check_range_float32_def, check_range_char_def;

// The module java.pelsor, made once and kept for the life of the process.
extern PyObject* module_object;

// Interned names used on hot paths.
struct Names {
  PyObject* pelsor_interfaces;  // "_pelsor_interfaces"
  PyObject* pelsor_proxy;       // "_pelsor_proxy"
  PyObject* start_default;      // "_start_default"
  PyObject* java;               // "java"
  PyObject* instance;           // "instance"
  PyObject* fspath;             // "__fspath__"
};
extern Names names;

}  // namespace pelsor::ext
