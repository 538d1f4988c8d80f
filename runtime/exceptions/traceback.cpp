// tb_to_java: a Python traceback as Java StackTraceElements, most recent
// call first, so that Python frames read like Java ones in a stack trace.
// traceback_direct.cpp makes the elements without their proxy class while
// that is the package's own.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "direct/package_view.h"
#include "exceptions/java_frames.h"
#include "exceptions/python_ops.h"
#include "exceptions/traceback_direct.h"
#include "pelsor/jni_refs.h"
#include "pelsor/python_compat.h"
#include "pelsor_java.h"
#include "pyobject/objects.h"

namespace pelsor {
namespace {

constexpr const char* kTbToJava = "pelsor_java.tb_to_java";

// Frames and code objects cannot be subclassed, so for the real types their
// members are read directly; anything else that walk_tb accepts goes through
// attribute lookup.
bool is_frame(PyObject* o) { return Py_TYPE(o) == &PyFrame_Type; }
bool is_code(PyObject* o) { return Py_TYPE(o) == &PyCode_Type; }

PyRef f_code(PyObject* frame) {
  if (is_frame(frame)) return PyRef::steal(compat::frame_code(reinterpret_cast<PyFrameObject*>(frame)));
  return getattr(frame, state().s.f_code);
}

PyRef code_member(PyObject* code, PyObject* name) {
  if (is_code(code)) {
    auto* c = reinterpret_cast<PyCodeObject*>(code);
    return PyRef::borrow(name == state().s.co_name ? c->co_name : c->co_filename);
  }
  return getattr(code, name);
}

// A function of the standard library, looked for once in each interpreter.
struct FoundOnce {
  PyRef found;
  bool looked = false;
};

// The standard library's posixpath.basename, found once: a function whose
// globals are those of posixpath, so that a replacement bound in its place
// before the first look is not taken for it. NULL where there is none.
PyObject* standard_basename() {
  static InterpreterLocal<FoundOnce> basename;
  FoundOnce& once = *basename;
  if (once.looked) return once.found.get();
  once.looked = true;
  PyRef posixpath = PyRef::steal(PyImport_ImportModule("posixpath"));
  PyObject* dict = posixpath ? PyModule_GetDict(posixpath.get()) : nullptr;
  PyObject* fn = dict ? PyDict_GetItemWithError(dict, state().s.basename) : nullptr;
  if (fn && PyFunction_Check(fn) && PyFunction_GET_GLOBALS(fn) == dict) once.found = PyRef::borrow(fn);
  PyErr_Clear();
  return once.found.get();
}

// basename(filename). For the standard function and a str, what it does
// in Python, p[p.rfind("/") + 1:], is done here without running Python code.
PyRef apply_basename(PyObject* basename, PyObject* filename) {
  if (basename != standard_basename() || !PyUnicode_CheckExact(filename)) return call(basename, filename);
  Py_ssize_t length = PyUnicode_GET_LENGTH(filename);
  Py_ssize_t slash = PyUnicode_FindChar(filename, '/', 0, length, -1);
  if (slash == -2) return PyRef();
  return PyRef::steal(PyUnicode_Substring(filename, slash + 1, length));
}

// os.path.basename, as the look-ups made for each entry find it: the module
// global `os`, its `path`, that one's `basename`. While `os` and `path` are
// plain modules, bound where the watch found them, the dictionary entry is
// what the look-ups find (the module type has no attribute of these names),
// borrowed from the dictionary that keeps it.
class BasenameLookup {
 public:
  PyRef get() {
    if (watch_.holds([this](PyObject* path_dict) {
          basename_ = PyDict_GetItemWithError(path_dict, state().s.basename);
          return basename_ != nullptr;
        })) {
      return PyRef::borrow(basename_);
    }
    PyRef os = module_global(state().s.os);
    PyRef path = os ? getattr(os.get(), state().s.path) : PyRef();
    return path ? getattr(path.get(), state().s.basename) : PyRef();
  }

 private:
  package::GlobalsWatch watch_{&state().s.os, &state().s.path};
  PyObject* basename_ = nullptr;
};

InterpreterLocal<BasenameLookup> basename_lookup;

PyRef os_path_basename() { return basename_lookup->get(); }

// f_globals.get("__name__", "")
PyRef module_name(PyObject* frame) {
  PyRef globals = is_frame(frame) ? PyRef::steal(compat::frame_globals(reinterpret_cast<PyFrameObject*>(frame)))
                                  : getattr(frame, state().s.f_globals);
  if (!globals) return PyRef();
  if (PyDict_CheckExact(globals.get())) {
    PyObject* name = PyDict_GetItemWithError(globals.get(), state().s.__name__);
    if (name) return PyRef::borrow(name);
    return PyErr_Occurred() ? PyRef() : PyRef::borrow(state().empty_str);
  }
  PyRef get = getattr(globals.get(), state().s.get);
  return get ? PyRef::steal(PyObject_Call(get.get(), state().tuple_name_default, nullptr)) : PyRef();
}

// func_name[len(mod_prefix):] if func_name.startswith(mod_prefix)
PyRef strip_prefix(PyRef func_name, PyObject* mod_prefix) {
  PyObject* name = func_name.get();
  int starts;
  if (PyUnicode_CheckExact(name) && PyUnicode_Check(mod_prefix)) {
    starts = static_cast<int>(PyUnicode_Tailmatch(name, mod_prefix, 0, PY_SSIZE_T_MAX, -1));
  } else {
    PyRef r = call_method(name, state().s.startswith, mod_prefix);
    starts = r ? PyObject_IsTrue(r.get()) : -1;
  }
  if (starts < 0) return PyRef();
  if (!starts) return func_name;
  Py_ssize_t start = PyObject_Length(mod_prefix);
  if (start < 0) return PyRef();
  if (PyUnicode_CheckExact(name)) return PyRef::steal(PyUnicode_Substring(name, start, PY_SSIZE_T_MAX));
  PyMappingMethods* mp = Py_TYPE(name)->tp_as_mapping;
  if (!mp || !mp->mp_subscript) {
    PyErr_Format(PyExc_TypeError, "'%.200s' object is unsliceable", Py_TYPE(name)->tp_name);
    return PyRef();
  }
  PyRef from = PyRef::steal(PyLong_FromSsize_t(start));
  PyRef slice = from ? PyRef::steal(PySlice_New(from.get(), nullptr, nullptr)) : PyRef();
  return slice ? PyRef::steal(mp->mp_subscript(name, slice.get())) : PyRef();
}

// The element texts of the frames seen last, by the identity of their keys:
// the same code in the same module comes again with every exception that
// passes it.
class ElementTexts {
 public:
  // The texts for these keys (exact str); NULL with an error set.
  ElementText* get(PyObject* mod_name, PyObject* func_name, PyObject* path) {
    PyObject* const keys[3] = {mod_name, func_name, path};
    auto hash = reinterpret_cast<uintptr_t>(mod_name) ^ (reinterpret_cast<uintptr_t>(func_name) >> 3) ^
                (reinterpret_cast<uintptr_t>(path) >> 6);
    ElementText& slot = slots_[(hash >> 4) % kSize];
    if (slot.key[0].get() == mod_name && slot.key[1].get() == func_name && slot.key[2].get() == path) return &slot;
    ElementText made;
    if (!make_texts(keys, made.text)) return nullptr;
    for (int i = 0; i < 3; ++i) made.key[i] = PyRef::borrow(keys[i]);
    slot = std::move(made);
    return &slot;
  }

 private:
  static constexpr size_t kSize = 64;

  // The texts as the steps make them.
  static bool make_texts(PyObject* const keys[3], PyRef texts[3]) {
    PyRef mod_prefix = PyRef::steal(PyUnicode_Concat(keys[0], state().s.dot));
    texts[1] = mod_prefix ? strip_prefix(PyRef::borrow(keys[1]), mod_prefix.get()) : PyRef();
    texts[0] = texts[1] ? PyRef::steal(PyUnicode_Concat(state().s.python_prefix, keys[0])) : PyRef();
    texts[2] = texts[0] ? apply_basename(standard_basename(), keys[2]) : PyRef();
    return static_cast<bool>(texts[2]);
  }

  ElementText slots_[kSize];
};

InterpreterLocal<ElementTexts> element_texts;

// The four constructor arguments of the element for one entry, its frame
// and line number, handed to make(args, texts), where texts is the cache's
// entry for args' three texts, or null; false with an error set.
template <typename Make>
bool with_element_args(PyObject* frame, PyObject* line, Make make) {
  PyRef code = f_code(frame);
  PyRef basename = code ? os_path_basename() : PyRef();
  PyRef path = basename ? code_member(code.get(), state().s.co_filename) : PyRef();
  if (!path) return false;
  // The standard basename of an exact str runs no Python code and cannot
  // fail but for memory, so it may come after the module name.
  bool standard = basename.get() == standard_basename() && PyUnicode_CheckExact(path.get());
  PyRef filename = standard ? PyRef() : call(basename.get(), path.get());
  PyRef mod_name = standard || filename ? module_name(frame) : PyRef();
  PyRef func_name = mod_name ? code_member(code.get(), state().s.co_name) : PyRef();
  if (!func_name) return false;
  if (standard && PyUnicode_CheckExact(mod_name.get()) && PyUnicode_CheckExact(func_name.get())) {
    ElementText* texts = element_texts->get(mod_name.get(), func_name.get(), path.get());
    if (!texts) return false;
    // Held here: the element's call may run code that replaces the entry.
    PyRef held[3] = {PyRef::borrow(texts->text[0].get()), PyRef::borrow(texts->text[1].get()),
                     PyRef::borrow(texts->text[2].get())};
    PyObject* args[] = {held[0].get(), held[1].get(), held[2].get(), line};
    return make(static_cast<PyObject* const*>(args), texts);
  }
  if (standard) filename = apply_basename(basename.get(), path.get());
  PyRef mod_prefix = filename ? PyRef::steal(PyNumber_Add(mod_name.get(), state().s.dot)) : PyRef();
  PyRef method = mod_prefix ? strip_prefix(std::move(func_name), mod_prefix.get()) : PyRef();
  PyRef cls_name = method ? PyRef::steal(PyNumber_Add(state().s.python_prefix, mod_name.get())) : PyRef();
  if (!cls_name) return false;
  PyObject* args[] = {cls_name.get(), method.get(), filename.get(), line};
  return make(static_cast<PyObject* const*>(args), nullptr);
}

// The frame of a Java frame of a Java exception (see kJavaFrameModule).
bool is_java_frame(PyObject* frame) {
  if (!is_frame(frame)) return false;
  PyRef globals = PyRef::steal(compat::frame_globals(reinterpret_cast<PyFrameObject*>(frame)));
  PyObject* name =
      PyDict_CheckExact(globals.get()) ? PyDict_GetItemWithError(globals.get(), state().s.__name__) : nullptr;
  PyErr_Clear();
  return name && PyUnicode_Check(name) && PyUnicode_CompareWithASCIIString(name, contract::kJavaFrameModule) == 0;
}

// An entry (frame, line number) for a Java frame.
bool is_java_entry(PyObject* entry) {
  return PyTuple_Check(entry) && PyTuple_GET_SIZE(entry) == 2 && is_java_frame(PyTuple_GET_ITEM(entry, 0));
}

// The standard library's traceback.walk_tb, found once in the module that
// is bound at start-up (nothing is imported for it): a function whose
// globals are those of traceback, as standard_basename finds its function.
PyObject* standard_walk_tb() {
  static InterpreterLocal<FoundOnce> walk_tb;
  FoundOnce& once = *walk_tb;
  if (once.looked) return once.found.get();
  PyRef traceback = PyRef::steal(PyImport_GetModule(state().s.traceback));
  if (traceback) {
    once.looked = true;
    PyObject* dict = PyModule_Check(traceback.get()) ? PyModule_GetDict(traceback.get()) : nullptr;
    PyObject* fn = dict ? PyDict_GetItemWithError(dict, state().s.walk_tb) : nullptr;
    if (fn && PyFunction_Check(fn) && PyFunction_GET_GLOBALS(fn) == dict) once.found = PyRef::borrow(fn);
  }
  PyErr_Clear();
  return once.found.get();
}

// Calls visit(frame, line number) for each entry that walk_tb(tb) yields,
// unpacked, until visit returns false or the entry of a Java frame comes:
// from there on the frames are the Java exception's own or those of a
// deeper crossing, which its stack trace holds already. For the standard
// walk_tb and a real traceback (or None) its loop runs here: the same
// attribute reads in the same order, whose members cannot fail, with no
// generator to run and no entry to unpack.
template <typename Visit>
bool walk_traceback(PyObject* tb, Visit visit) {
  for (PyRef t = PyRef::borrow(tb); t.get() != Py_None;) {
    PyRef frame = getattr(t.get(), state().s.tb_frame);
    PyRef line = frame ? getattr(t.get(), state().s.tb_lineno) : PyRef();
    if (!line) return false;
    if (is_java_frame(frame.get()) || !visit(frame.get(), line.get())) return !PyErr_Occurred();
    t = getattr(t.get(), state().s.tb_next);
    if (!t) return false;
  }
  return true;
}

template <typename Visit>
bool walk(PyObject* walk_tb, PyObject* tb, Visit visit) {
  if (walk_tb == standard_walk_tb() && (tb == Py_None || PyTraceBack_Check(tb))) return walk_traceback(tb, visit);
  PyRef entries = call(walk_tb, tb);
  PyRef it = entries ? PyRef::steal(PyObject_GetIter(entries.get())) : PyRef();
  if (!it) return false;
  while (PyRef entry = PyRef::steal(PyIter_Next(it.get()))) {
    if (is_java_entry(entry.get())) return true;
    PyRef pair[2];
    if (!unpack(entry.get(), pair, 2)) return false;
    if (!visit(pair[0].get(), pair[1].get())) return !PyErr_Occurred();
  }
  return !PyErr_Occurred();
}

// Runs the steps of tb_to_java up to the making of each element, which
// make(element class, args, texts) does; false with an error set.
template <typename Make>
bool walk_frames(PyObject* tb, Make make) {
  PyRef element_cls = jclass(state().s.cls_StackTraceElement);
  PyRef traceback = element_cls ? module_global(state().s.traceback) : PyRef();
  PyRef walk_tb = traceback ? getattr(traceback.get(), state().s.walk_tb) : PyRef();
  if (!walk_tb) return false;
  return walk(walk_tb.get(), tb, [&](PyObject* frame, PyObject* line) {
    return with_element_args(
        frame, line, [&](PyObject* const* args, ElementText* texts) { return make(element_cls.get(), args, texts); });
  });
}

PyRef frames_of(JNIEnv* env, PyObject* tb) {
  PyRef result = PyRef::steal(PyList_New(0));
  if (!result) return PyRef();
  bool walked = walk_frames(tb, [&](PyObject* cls, PyObject* const* args, ElementText* texts) {
    PyRef element = make_element(env, cls, args, texts);
    return element && PyList_Append(result.get(), element.get()) == 0;
  });
  if (!walked || PyList_Reverse(result.get()) < 0) return PyRef();
  return result;
}

// The Java object that a proxy of the package holds, as a local reference
// of its own, if it is a StackTraceElement; null otherwise, with an error
// set only where reading the proxy failed.
jni::Local<> element_object(JNIEnv* env, PyObject* item, ::jclass element_class) {
  PyRef holder = PyRef::steal(PyObject_GetAttr(item, state().s._pelsor_this));
  if (!holder) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return jni::Local<>();
    PyErr_Clear();
    return jni::Local<>();
  }
  if (!PyObject_TypeCheck(holder.get(), state().JNIRef)) return jni::Local<>();
  jobject obj = reinterpret_cast<contract::JNIRef*>(holder.get())->obj;
  if (!obj || !env->IsInstanceOf(obj, element_class)) return jni::Local<>();
  return jni::Local<>::copy(env, obj);
}

PyObject* tb_to_java(PyObject*, PyObject* tb) { return tb_to_java_with(nullptr, tb).release(); }

}  // namespace

PyRef tb_to_java_with(JNIEnv* env, PyObject* tb) {
  PyRef result = frames_of(env, tb);
  if (!result) add_traceback(kTbToJava, __LINE__);
  return result;
}

bool tb_to_java_ready(JNIEnv* env) { return direct_element_class(env) != nullptr; }

bool tb_to_java_frames(JNIEnv* env, PyObject* tb, PythonFrames* frames) {
  bool walked = walk_frames(tb, [&](PyObject* cls, PyObject* const* args, ElementText* texts) {
    PythonFrame frame;
    if (!make_element_either(env, cls, args, texts, &frame.java, &frame.item)) return false;
    // Each element holds a local reference until the array is made.
    if (frames->size() % 16 == 0 && env->EnsureLocalCapacity(static_cast<jint>(frames->size()) + 32) != 0) {
      env->ExceptionClear();
    }
    frames->push_back(std::move(frame));
    return true;
  });
  if (!walked) {
    add_traceback(kTbToJava, __LINE__);
    return false;
  }
  std::reverse(frames->begin(), frames->end());
  return true;
}

PyRef frames_as_list(JNIEnv* env, const PythonFrames& frames) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(frames.size())));
  if (!list) return PyRef();
  Py_ssize_t i = 0;
  for (const PythonFrame& frame : frames) {
    PyRef item = frame.java ? PyRef::steal(capi.j2p_object(env, frame.java.get())) : PyRef::borrow(frame.item.get());
    if (!item) return PyRef();
    PyList_SET_ITEM(list.get(), i++, item.release());
  }
  return list;
}

jni::Local<jobjectArray> frames_as_array(JNIEnv* env, const PythonFrames& frames) {
  ::jclass element_class = direct_element_class(env);
  auto array = jni::Local<jobjectArray>::adopt(
      env, env->NewObjectArray(static_cast<jsize>(frames.size()), element_class, nullptr));
  if (!array) {
    env->ExceptionClear();
    return array;
  }
  jsize i = 0;
  for (const PythonFrame& frame : frames) {
    jni::Local<> item = frame.java ? jni::Local<>() : element_object(env, frame.item.get(), element_class);
    jobject obj = frame.java ? frame.java.get() : item.get();
    if (!obj) return jni::Local<jobjectArray>();
    env->SetObjectArrayElement(array.get(), i++, obj);
  }
  return array;
}

PyMethodDef tb_to_java_def = {"tb_to_java", tb_to_java, METH_O, nullptr};

}  // namespace pelsor
