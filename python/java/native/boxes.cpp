// The typed values of the box classes, one type per primitive of the table
// but boolean (Python's bool cannot be subclassed, and already crosses as a
// Boolean). Each is a subclass of int, float or str that checks its range
// when it is made, so that a value that exists always converts.
#include "boxes.h"

#include <array>
#include <cctype>
#include <iterator>

#include "pelsor/primitives.h"
#include "state.h"
#include "values.h"

namespace pelsor::ext {
namespace {

PyObject* box_repr(PyObject* self);

// The names of the types, "java.JInt", in the order of kPrimitives (empty
// for boolean): the same in every interpreter.
struct BoxName {
  char text[16] = {};
};
const BoxName* box_names() {
  static const auto names = [] {
    std::array<BoxName, kPrimitiveCount> n{};
    for (size_t i = 0; i < kPrimitiveCount; ++i) {
      const PrimitiveInfo& p = kPrimitives[i];
      if (p.letter == 'Z') continue;
      PyOS_snprintf(n[i].text, sizeof n[i].text, "java.J%c%s", std::toupper(static_cast<unsigned char>(p.name[0])),
                    p.name + 1);
    }
    return n;
  }();
  return names.data();
}

// The letter of a box type, or 0. No type derives from a box type, so its
// repr slot tells the box types apart from every other type.
char box_letter(PyTypeObject* type) {
  if (type->tp_repr != box_repr) return 0;
  const State& s = type_state(type);
  for (size_t i = 0; i < kPrimitiveCount; ++i) {
    if (s.boxes[i] == type) return kPrimitives[i].letter;
  }
  return 0;
}

// The index of a primitive letter in kPrimitives.
size_t index_of(char letter) {
  size_t i = 0;
  while (i < kPrimitiveCount && kPrimitives[i].letter != letter) ++i;
  return i;
}

// The plain value is made and checked first, so that an error shows it as
// Python code wrote it.
PyObject* box_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyTypeObject* base = type->tp_base;
  PyRef plain = PyRef::steal(base->tp_new(base, args, kwargs));
  jvalue unused;
  if (!plain || !primitive_of(plain.get(), primitive_type(box_letter(type)), &unused)) return nullptr;
  PyRef one = PyRef::steal(PyTuple_Pack(1, plain.get()));
  return one ? base->tp_new(type, one.get(), nullptr) : nullptr;
}

// "JInt(5)", so that the value shows what it crosses as; str() stays the
// plain value's.
PyObject* box_repr(PyObject* self) {
  PyRef plain = PyRef::steal(Py_TYPE(self)->tp_base->tp_repr(self));
  if (!plain) return nullptr;
  // The name without its module, "java.".
  return PyUnicode_FromFormat("%s(%U)", box_names()[index_of(box_letter(Py_TYPE(self)))].text + 5, plain.get());
}

// int and float inherit object's str(), which would call box_repr.
PyObject* box_str(PyObject* self) {
  PyTypeObject* base = Py_TYPE(self)->tp_base;
  return base == &PyUnicode_Type ? base->tp_str(self) : base->tp_repr(self);
}

PyTypeObject* base_of(char letter) {
  switch (letter) {
    case 'F':
    case 'D':
      return &PyFloat_Type;
    case 'C':
      return &PyUnicode_Type;
    default:
      return &PyLong_Type;
  }
}

}  // namespace

char named_box(PyObject* v) { return box_letter(Py_TYPE(v)); }

PyObject* typed_box(char letter, PyObject* plain) {
  size_t i = index_of(letter);
  if (i < kPrimitiveCount && letter != 'Z') {
    return PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(st().boxes[i]), plain, nullptr);
  }
  Py_INCREF(plain);
  return plain;
}

PyObject* j2p_named(JNIEnv* env, jobject obj, JavaType* t) {
  PyRef plain = PyRef::steal(j2p_object(env, obj, t));
  if (!plain || !t->unboxed || plain.get() == Py_None) return plain.release();
  return typed_box(t->unboxed, plain.get());
}

bool ready_box_types(PyObject* module, State& s) {
  for (size_t i = 0; i < kPrimitiveCount; ++i) {
    const PrimitiveInfo& p = kPrimitives[i];
    if (p.letter == 'Z') continue;
    PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(box_new)},
        {Py_tp_repr, reinterpret_cast<void*>(box_repr)},
        {Py_tp_str, reinterpret_cast<void*>(box_str)},
        {0, nullptr},
    };
    const char* name = box_names()[i].text;
    PyType_Spec layout = {name, 0, 0, Py_TPFLAGS_DEFAULT, slots};
    PyRef bases = PyRef::steal(PyTuple_Pack(1, base_of(p.letter)));
    if (!bases) return false;
#if PY_VERSION_HEX >= 0x03090000
    s.boxes[i] = reinterpret_cast<PyTypeObject*>(PyType_FromModuleAndSpec(module, &layout, bases.get()));
#else
    s.boxes[i] = reinterpret_cast<PyTypeObject*>(PyType_FromSpecWithBases(&layout, bases.get()));
#endif
    if (!s.boxes[i] || !add_type(module, name + 5, s.boxes[i])) return false;
  }
  return true;
}

}  // namespace pelsor::ext
