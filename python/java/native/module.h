// The module java.pelsor: its functions.
#pragma once

#include "pelsor/pyref.h"

namespace pelsor::ext {

extern PyMethodDef jclass_def, jarray_def, implements_def, start_jvm_def, jvm_started_def, run_java_shutdown_def,
    cast_def;
extern PyMethodDef check_range_float32_def, check_range_char_def;

}  // namespace pelsor::ext
