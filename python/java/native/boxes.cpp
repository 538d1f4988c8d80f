// The typed values of the box classes, one type per primitive of the table
// but boolean (Python's bool cannot be subclassed, and already crosses as a
// Boolean). Each is a subclass of int, float or str that checks its range
// when it is made, so that a value that exists always converts.
#include "boxes.h"

#include <cctype>
#include <iterator>

#include "pelsor/primitives.h"
#include "values.h"

namespace pelsor::ext {
namespace {

struct BoxType {
  char letter = 0;
  char name[16] = {};  // "java.JInt"; kept for the process, as the type is
  PyTypeObject* type = nullptr;
};
BoxType box_types[std::size(kPrimitives)];

const BoxType* box_of_type(PyTypeObject* type) {
  for (const BoxType& b : box_types) {
    if (b.type == type) return &b;
  }
  return nullptr;
}

// The plain value is made and checked first, so that an error shows it as
// Python code wrote it.
PyObject* box_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyTypeObject* base = type->tp_base;
  PyRef plain = PyRef::steal(base->tp_new(base, args, kwargs));
  jvalue unused;
  if (!plain || !primitive_of(plain.get(), primitive_type(box_of_type(type)->letter), &unused)) return nullptr;
  PyRef one = PyRef::steal(PyTuple_Pack(1, plain.get()));
  return one ? base->tp_new(type, one.get(), nullptr) : nullptr;
}

// "JInt(5)", so that the value shows what it crosses as; str() stays the
// plain value's.
PyObject* box_repr(PyObject* self) {
  PyRef plain = PyRef::steal(Py_TYPE(self)->tp_base->tp_repr(self));
  if (!plain) return nullptr;
  // The name without its module, "java.".
  return PyUnicode_FromFormat("%s(%U)", box_of_type(Py_TYPE(self))->name + 5, plain.get());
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

char named_box(PyObject* v) {
  PyTypeObject* type = Py_TYPE(v);
  if (type->tp_base != &PyLong_Type && type->tp_base != &PyFloat_Type && type->tp_base != &PyUnicode_Type) return 0;
  const BoxType* b = box_of_type(type);
  return b ? b->letter : 0;
}

PyObject* typed_box(char letter, PyObject* plain) {
  for (const BoxType& b : box_types) {
    if (b.letter == letter && b.type)
      return PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(b.type), plain, nullptr);
  }
  Py_INCREF(plain);
  return plain;
}

PyObject* j2p_named(JNIEnv* env, jobject obj, JavaType* t) {
  PyRef plain = PyRef::steal(j2p_object(env, obj, t));
  if (!plain || !t->unboxed || plain.get() == Py_None) return plain.release();
  return typed_box(t->unboxed, plain.get());
}

bool ready_box_types(PyObject* module) {
  for (size_t i = 0; i < std::size(kPrimitives); ++i) {
    const PrimitiveInfo& p = kPrimitives[i];
    if (p.letter == 'Z') continue;
    BoxType& b = box_types[i];
    b.letter = p.letter;
    PyOS_snprintf(b.name, sizeof b.name, "java.J%c%s", std::toupper(static_cast<unsigned char>(p.name[0])), p.name + 1);
    PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(box_new)},
        {Py_tp_repr, reinterpret_cast<void*>(box_repr)},
        {Py_tp_str, reinterpret_cast<void*>(box_str)},
        {0, nullptr},
    };
    PyType_Spec layout = {b.name, 0, 0, Py_TPFLAGS_DEFAULT, slots};
    PyRef bases = PyRef::steal(PyTuple_Pack(1, base_of(p.letter)));
    PyRef type = bases ? PyRef::steal(PyType_FromSpecWithBases(&layout, bases.get())) : PyRef();
    if (!type) return false;
    b.type = reinterpret_cast<PyTypeObject*>(type.get());
    // The module keeps one reference, and box_types the other for good.
    Py_INCREF(type.get());
    if (PyModule_AddObject(module, b.name + 5, type.release()) < 0) return false;
  }
  return true;
}

}  // namespace pelsor::ext
