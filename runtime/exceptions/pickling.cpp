// Pickling of SavedException records. The fields are out of Python's reach,
// so the type reduces itself to the module function that rebuilds it; the
// checksum 0x1ef8e55 stands for the field list (exc_info, java_cls_name).
#include "exceptions/python_ops.h"
#include "pelsor_java.h"

namespace pelsor {
namespace {

constexpr const char* kUnpickle = "__pyx_unpickle_SavedException";
// The decimal value of 0x1ef8e55. The hexadecimal form is also spelled out in the text of
// raise_incompatible, and reduce writes state().checksum, so all three must change together when
// the field list does.
constexpr long kChecksum = 32476757;

SavedExceptionObject* record(PyObject* o) { return reinterpret_cast<SavedExceptionObject*>(o); }

// Takes the new reference before dropping the old one, so storing the value a field already holds
// is harmless. Py_SETREF stores first and releases afterwards, so a destructor that runs here
// finds a valid field.
void set_field(PyObject*& field, PyObject* value) {
  Py_INCREF(value);
  Py_SETREF(field, value);
}

// None passes here so that apply_state can refuse it with its own message. Subclasses of tuple do
// not pass.
bool check_state_type(PyObject* st) {
  if (PyTuple_CheckExact(st) || st == Py_None) return true;
  PyErr_Format(PyExc_TypeError, "Expected %.16s, got %.200s", "tuple", Py_TYPE(st)->tp_name);
  return false;
}

// Any failure to read __dict__ means the record has none.
PyRef instance_dict(PyObject* o) {
  PyRef d = getattr(o, state().s.__dict__);
  if (!d) PyErr_Clear();
  return d;
}

// `st` is a tuple or None.
bool apply_state(PyObject* o, PyObject* st) {
  if (st == Py_None) {
    PyErr_SetString(PyExc_TypeError, "'NoneType' object is not subscriptable");
    return false;
  }
  Py_ssize_t size = PyTuple_GET_SIZE(st);
  // The fields are set as the loop goes: a tuple of one item replaces exc_info and then fails at i
  // == 1, leaving java_cls_name as it was.
  for (Py_ssize_t i = 0; i < 2; ++i) {
    if (i >= size) {
      PyErr_SetString(PyExc_IndexError, "tuple index out of range");
      return false;
    }
    set_field(i == 0 ? record(o)->exc_info : record(o)->java_cls_name, PyTuple_GET_ITEM(st, i));
  }
  // A third item is merged into the instance dictionary. It is ignored when the record has none,
  // as are items after the third.
  if (size > 2) {
    PyRef d = instance_dict(o);
    if (d && !call_method(d.get(), state().s.update, PyTuple_GET_ITEM(st, 2))) return false;
  }
  return true;
}

// Gives pickle either (function, arguments) with the state among the arguments, or (function,
// arguments, state), where pickle applies the state through __setstate__ once the object exists.
PyObject* reduce(PyObject* self, PyObject*) {
  // Both fields can be packed as they are: saved_exception_new and saved_exception_clear store
  // None in them, not NULL.
  PyRef st = PyRef::steal(PyTuple_Pack(2, record(self)->exc_info, record(self)->java_cls_name));
  if (!st) return nullptr;
  PyRef d = getattr(self, state().s.__dict__);
  if (!d) {
    // Only a missing attribute means there is no dictionary. Any other error ends the reduction,
    // unlike in instance_dict.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
    PyErr_Clear();
    d = PyRef::borrow(Py_None);
  }
  bool use_setstate = true;
  // Even an empty dictionary selects the three-item state and the __setstate__ form.
  if (d.get() != Py_None) {
    st = PyRef::steal(PyTuple_Pack(3, record(self)->exc_info, record(self)->java_cls_name, d.get()));
    if (!st) return nullptr;
  } else {
    use_setstate = record(self)->exc_info != Py_None || record(self)->java_cls_name != Py_None;
  }
  PyRef fn = module_global(state().s.__pyx_unpickle_SavedException);
  if (!fn) return nullptr;
  // The actual type goes into the arguments, so an instance of a subclass is rebuilt as that
  // subclass.
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(self));
  // Pickle memoizes the new object before it saves a separate state, so a state that leads back to
  // this record can still be pickled. With both fields None and no dictionary there is no such
  // path, and the state travels in the arguments.
  if (use_setstate) {
    PyRef args = PyRef::steal(PyTuple_Pack(3, type, state().checksum, Py_None));
    return args ? PyTuple_Pack(3, fn.get(), args.get(), st.get()) : nullptr;
  }
  PyRef args = PyRef::steal(PyTuple_Pack(3, type, state().checksum, st.get()));
  return args ? PyTuple_Pack(2, fn.get(), args.get()) : nullptr;
}

PyObject* saved_exception_reduce(PyObject* self, PyObject* unused) {
  PyObject* result = reduce(self, unused);
  if (!result) add_traceback("pelsor_java.SavedException.__reduce__", __LINE__);
  return result;
}

PyObject* saved_exception_setstate(PyObject* self, PyObject* st) {
  if (!check_state_type(st) || !apply_state(self, st)) {
    add_traceback("pelsor_java.SavedException.__setstate__", __LINE__);
    return nullptr;
  }
  Py_RETURN_NONE;
}

// The parameter that a keyword names, or -1.
Py_ssize_t parameter_index(PyObject* key, PyObject* const* names) {
  for (Py_ssize_t i = 0; i < 3; ++i) {
    if (PyUnicode_Compare(key, names[i]) == 0) return i;
  }
  return -1;
}

// The argument rules of a Python function with three required parameters.
bool parse_arguments(PyObject* args, PyObject* kwargs, PyObject** values) {
  // The order matches the positions in `values`, which receives borrowed references that live only
  // as long as `args` and `kwargs`.
  PyObject* const names[] = {state().s.__pyx_type, state().s.__pyx_checksum, state().s.__pyx_state};
  Py_ssize_t given = PyTuple_GET_SIZE(args);
  auto wrong_count = [](Py_ssize_t found) {
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)", kUnpickle, "exactly",
                 static_cast<Py_ssize_t>(3), "s", found);
    return false;
  };
  if (given > 3) return wrong_count(given);
  for (Py_ssize_t i = 0; i < given; ++i) values[i] = PyTuple_GET_ITEM(args, i);
  for (Py_ssize_t i = given; i < 3; ++i) {
    values[i] = kwargs ? PyDict_GetItemWithError(kwargs, names[i]) : nullptr;
    // The count reported is that of the parameters filled before the first gap: one positional
    // argument plus only the state keyword stops at i == 1 and says "1 given".
    if (!values[i]) return PyErr_Occurred() ? false : wrong_count(i);
  }
  // Each missing parameter was found in `kwargs`, so its size is at least 3 - given. Equality
  // means no surplus: with one positional argument, exactly two keywords.
  if (!kwargs || PyDict_GET_SIZE(kwargs) == 3 - given) return true;
  // A keyword beyond those that filled the missing parameters.
  PyObject *key, *value;
  Py_ssize_t pos = 0;
  while (PyDict_Next(kwargs, &pos, &key, &value)) {
    Py_ssize_t i = parameter_index(key, names);
    if (i < 0) {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", kUnpickle, key);
      return false;
    }
    // The parameter was already filled by position, so this keyword names it twice.
    if (i < given) {
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'", kUnpickle, key);
      return false;
    }
  }
  return true;
}

// The checksum as a C long, converting as int() would through __int__.
bool checksum_of(PyObject* o, long* out) {
  PyRef number;
  if (PyLong_Check(o)) {
    number = PyRef::borrow(o);
  } else {
    // Reads the slot directly, so a float such as 32476757.0 is accepted, while a string, which
    // int() would parse, is refused.
    PyNumberMethods* nb = Py_TYPE(o)->tp_as_number;
    if (!nb || !nb->nb_int) {
      PyErr_SetString(PyExc_TypeError, "an integer is required");
      return false;
    }
    number = PyRef::steal(nb->nb_int(o));
    if (!number) return false;
    if (!PyLong_Check(number.get())) {
      PyErr_Format(PyExc_TypeError, "__int__ returned non-int (type %.200s)", Py_TYPE(number.get())->tp_name);
      return false;
    }
  }
  *out = PyLong_AsLong(number.get());
  // -1 is also a legitimate value. Only a pending error, such as OverflowError for a number too
  // large for a long, makes it a failure.
  return !(*out == -1 && PyErr_Occurred());
}

void raise_incompatible(long checksum) {
  PyRef fromlist = PyRef::steal(PyTuple_Pack(1, state().s.PickleError));
  PyRef pickle =
      fromlist
          ? PyRef::steal(PyImport_ImportModuleLevelObject(state().s.pickle, state().dict, nullptr, fromlist.get(), 0))
          : PyRef();
  if (!pickle) return;
  PyRef error = getattr(pickle.get(), state().s.PickleError);
  if (!error) {
    // Reports a missing name as `from pickle import PickleError` would.
    if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
      PyErr_Clear();
      PyErr_Format(PyExc_ImportError, "cannot import name %S", state().s.PickleError);
    }
    return;
  }
  PyRef message = PyRef::steal(
      PyUnicode_FromFormat("Incompatible checksums (%ld vs 0x1ef8e55 = (exc_info, java_cls_name))", checksum));
  PyRef exc = message ? call(error.get(), message.get()) : PyRef();
  if (!exc) return;
  if (!PyExceptionInstance_Check(exc.get())) {
    PyErr_SetString(PyExc_TypeError, "exceptions must derive from BaseException");
    return;
  }
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.get())), exc.get());
}

PyObject* unpickle(PyObject* args, PyObject* kwargs) {
  PyObject* values[3];
  if (!parse_arguments(args, kwargs, values)) return nullptr;
  long checksum;
  if (!checksum_of(values[1], &checksum)) return nullptr;
  // Checked before a record is made, so a mismatch creates nothing.
  if (checksum != kChecksum) {
    raise_incompatible(checksum);
    return nullptr;
  }
  // SavedException.__new__ refuses anything but the type and its subtypes.
  PyRef result = call_method(reinterpret_cast<PyObject*>(state().SavedException), state().s.__new__, values[0]);
  if (!result) return nullptr;
  PyObject* st = values[2];
  // None means that the state comes later through __setstate__, or not at all, and the new record
  // keeps its None fields. On failure `result` releases the partly filled record.
  if (st != Py_None && (!check_state_type(st) || !apply_state(result.get(), st))) return nullptr;
  return result.release();
}

PyObject* unpickle_saved_exception(PyObject*, PyObject* args, PyObject* kwargs) {
  PyObject* result = unpickle(args, kwargs);
  if (!result) add_traceback("pelsor_java.__pyx_unpickle_SavedException", __LINE__);
  return result;
}

}  // namespace

PyMethodDef saved_exception_reduce_def = {"__reduce__", saved_exception_reduce, METH_NOARGS, nullptr};
PyMethodDef saved_exception_setstate_def = {"__setstate__", saved_exception_setstate, METH_O, nullptr};
// METH_KEYWORDS makes the interpreter pass the third argument, which the PyCFunction type does not
// show; the cast and the flag must stay together.
PyMethodDef unpickle_saved_exception_def = {kUnpickle, reinterpret_cast<PyCFunction>(unpickle_saved_exception),
                                            METH_VARARGS | METH_KEYWORDS, nullptr};

}  // namespace pelsor
