// Method, field and member class descriptors of proxy classes.
#pragma once

#include <string>

#include "members.h"

namespace pelsor::ext {

bool ready_member_types(PyObject* module, State& s);
PyObject* new_method_descriptor(MethodGroup* group);
PyObject* new_field_descriptor(Field* field);
PyObject* new_nested_descriptor(JavaType* outer, const std::string& name);
// Metaclass __setattr__ help: sets a static field when `name` is one.
// Returns 1 when handled, 0 when `name` is no field, -1 on error.
int set_static_field(PyObject* cls, PyObject* name, PyObject* value);

}  // namespace pelsor::ext
