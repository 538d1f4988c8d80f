// `with java_object:` as Java's synchronized block.
#pragma once

#include "pelsor/pyref.h"

namespace pelsor::ext {

// __enter__ and __exit__ of JavaObject: the object's monitor.
extern PyMethodDef monitor_methods[];

}  // namespace pelsor::ext
