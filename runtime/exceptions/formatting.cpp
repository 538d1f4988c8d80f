// Texts of Python exceptions for Java: the full traceback and the one-line
// "Type: message" form.
#include "pelsor_java.h"

namespace pelsor {
namespace {

// The text an f-string gives: a str unchanged, anything else formatted with
// an empty format string.
PyRef as_text(PyObject* o) {
  // Only an exact str is returned as it is: a subclass may define its own __format__, so it goes
  // through PyObject_Format like other objects.
  if (PyUnicode_CheckExact(o)) return PyRef::borrow(o);
  return PyRef::steal(PyObject_Format(o, state().empty_str));
}

// Concatenates str objects by joining a temporary tuple on the empty string. The parts stay the
// caller's; an empty PyRef means that a Python error is set.
PyRef join(std::initializer_list<PyObject*> parts) {
  PyRef tuple = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(parts.size())));
  if (!tuple) return PyRef();
  Py_ssize_t i = 0;
  for (PyObject* p : parts) {
    // PyTuple_SET_ITEM steals a reference, so each borrowed part needs one of its own first.
    Py_INCREF(p);
    PyTuple_SET_ITEM(tuple.get(), i++, p);
  }
  return PyRef::steal(PyUnicode_Join(state().empty_str, tuple.get()));
}

// Steps that may fail; `value` receives the exception value once known.
PyRef format_traceback(PyObject* exc_info, PyRef& value) {
  PyRef triple;
  if (exc_info == Py_None) {
    PyRef sys = PyRef::steal(PyImport_ImportModule("sys"));
    PyRef fn = sys ? PyRef::steal(PyObject_GetAttr(sys.get(), state().s.exc_info)) : PyRef();
    triple = fn ? PyRef::steal(PyObject_CallObject(fn.get(), nullptr)) : PyRef();
  } else {
    triple = PyRef::borrow(exc_info);
  }
  if (!triple) return PyRef();
  // triple[1], which also serves mappings, unlike the sequence protocol.
  PyRef one = PyRef::steal(PyLong_FromLong(1));
  PyRef item = one ? PyRef::steal(PyObject_GetItem(triple.get(), one.get())) : PyRef();
  if (!item) return PyRef();
  // Handed out before the traceback module is touched, so that a failure further down can still be
  // reported together with the exception itself. A failure before this point leaves the caller's
  // None.
  value = std::move(item);
  PyRef tb = PyRef::steal(PyImport_ImportModule("traceback"));
  PyRef fn = tb ? PyRef::steal(PyObject_GetAttr(tb.get(), state().s.format_exception)) : PyRef();
  if (!fn) return PyRef();
  // PyObject_Call takes its arguments only as a tuple, so a list [t, v, tb] is copied into (t, v,
  // tb), while an exact tuple is passed on without a copy.
  PyRef args = PyTuple_CheckExact(triple.get()) ? std::move(triple) : PyRef::steal(PySequence_Tuple(triple.get()));
  PyRef lines = args ? PyRef::steal(PyObject_Call(fn.get(), args.get(), nullptr)) : PyRef();
  PyRef text = lines ? PyRef::steal(PyUnicode_Join(state().empty_str, lines.get())) : PyRef();
  return text ? PyRef::steal(PyObject_CallMethodObjArgs(text.get(), state().s.strip, nullptr)) : PyRef();
}

}  // namespace

// Each step runs only if the one before gave a result, so the first error stays set and NULL is
// returned. ValueError("bad") gives "ValueError: bad".
PyObject* format_exception_only(PyObject* value) {
  PyRef name = PyRef::steal(PyObject_GetAttr(reinterpret_cast<PyObject*>(Py_TYPE(value)), state().s.__name__));
  PyRef name_text = name ? as_text(name.get()) : PyRef();
  PyRef value_text = name_text ? as_text(value) : PyRef();
  PyRef head = value_text ? PyRef::steal(PyUnicode_Concat(name_text.get(), state().s.colon_blank)) : PyRef();
  PyRef result = head ? PyRef::steal(PyUnicode_Concat(head.get(), value_text.get())) : PyRef();
  if (!result) add_traceback("pelsor_java.format_exception_only", __LINE__);
  return result.release();
}

// Returns a new reference, or NULL with an error set. None stands for what sys.exc_info() gives.
// When the full traceback cannot be made, the text falls back to two one-line forms: the
// exception's and that of the formatting failure.
PyObject* format_exception(PyObject* exc_info) {
  constexpr const char* kName = "pelsor_java.format_exception";
  PyRef value = PyRef::borrow(Py_None);
  ExcInfoGuard saved;
  PyRef text = format_traceback(exc_info, value);
  if (text) return text.release();

  add_traceback(kName, __LINE__);
  PyRef result;
  {
    HandledException failure;
    if (failure.take()) {
      PyRef first = PyRef::steal(format_exception_only(value.get()));
      PyRef second = first ? PyRef::steal(format_exception_only(failure.value())) : PyRef();
      // Reached only when both one-line texts exist; otherwise result stays empty and the function
      // returns NULL.
      if (second) result = join({first.get(), state().s.msg_failed_to_format, second.get(), state().s.close_bracket});
    }
  }
  saved.restore();
  if (!result) add_traceback(kName, __LINE__);
  return result.release();
}

}  // namespace pelsor
