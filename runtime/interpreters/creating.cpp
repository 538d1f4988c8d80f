// Interpreter.createNative: a new interpreter beside the main one, with its
// own modules and, from 3.12 unless a shared lock is asked for, its own
// lock and allocator.
#include <string>
#include <vector>

#include "interpreters/entering.h"
#include "interpreters/records.h"
#include "pyobject/objects.h"

using namespace pelsor;

namespace {

// What crosses from the main interpreter into the new one: plain text, as
// no object may (an isolated interpreter has its own allocator).
using Texts = std::vector<std::string>;

// The entries of `path` separated by ':' (none for null), then the main
// interpreter's sys.path. Lock of the main interpreter held.
bool search_path(JNIEnv* env, jstring path, Texts* out) {
  if (path) {
    const char* chars = env->GetStringUTFChars(path, nullptr);
    if (!chars) return PyErr_NoMemory(), false;
    std::string given(chars);
    env->ReleaseStringUTFChars(path, chars);
    for (size_t start = 0; start <= given.size();) {
      size_t end = given.find(':', start);
      if (end == std::string::npos) end = given.size();
      if (end > start) out->push_back(given.substr(start, end - start));
      start = end + 1;
    }
  }
  PyObject* list = PySys_GetObject("path");
  if (!list || !PyList_Check(list)) return true;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    PyObject* item = PyList_GET_ITEM(list, i);
    if (!PyUnicode_Check(item)) continue;
    const char* text = PyUnicode_AsUTF8(item);
    if (!text) return false;
    out->emplace_back(text);
  }
  return true;
}

// pelsor_java in the current interpreter, where the library's natives
// find their state, in its sys.modules as an import would leave it.
bool install_library_module() {
  PyRef module = PyRef::steal(install_module());
  return module && PyDict_SetItemString(PyImport_GetModuleDict(), "pelsor_java", module.get()) == 0;
}

// sys.path of the current interpreter from the texts.
bool set_search_path(const Texts& path) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(path.size())));
  if (!list) return false;
  for (size_t i = 0; i < path.size(); ++i) {
    PyObject* item = PyUnicode_DecodeFSDefault(path[i].c_str());
    if (!item) return false;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return PySys_SetObject("path", list.get()) == 0;
}

// The pending error of the new interpreter as text ("ImportError: ..."),
// taken: the interpreter ends without it.
std::string error_text() {
  std::string result = "an error";
  {
    HandledException handled;
    PyObject* value = handled.take() ? handled.value() : nullptr;
    PyRef text = value ? PyRef::steal(PyObject_Str(value)) : PyRef();
    const char* chars = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
    if (chars) result = std::string(Py_TYPE(value)->tp_name) + ": " + chars;
  }
  PyErr_Clear();
  PyErr_SetExcInfo(nullptr, nullptr, nullptr);
  return result;
}

// A new interpreter made current, its lock held, in place of `main` (whose
// lock is released where the new one has its own); null with no error set
// when CPython refuses, `main` current again.
PyThreadState* new_interpreter(bool shared_lock, std::string* refusal) {
#if PY_VERSION_HEX >= 0x030C0000
  PyInterpreterConfig config = _PyInterpreterConfig_INIT;
  if (shared_lock) config = _PyInterpreterConfig_LEGACY_INIT;
  PyThreadState* created = nullptr;
  PyStatus status = Py_NewInterpreterFromConfig(&created, &config);
  if (PyStatus_Exception(status)) {
    *refusal = status.err_msg ? status.err_msg : "Py_NewInterpreterFromConfig failed";
    return nullptr;
  }
  return created;
#else
  (void)shared_lock;
  PyThreadState* created = Py_NewInterpreter();
  if (!created) *refusal = "Py_NewInterpreter failed";
  return created;
#endif
}

bool own_lock(bool shared_lock) {
#if PY_VERSION_HEX >= 0x030C0000
  return !shared_lock;
#else
  (void)shared_lock;
  return false;
#endif
}

}  // namespace

// The slot (bits 0-15), whether the interpreter has its own lock (bit 16)
// and its CPython id (from bit 17).
extern "C" JNIEXPORT jlong JNICALL Java_com_kavreen_python_Interpreter_createNative(JNIEnv* env, ::jclass,
                                                                                    jboolean shared_lock,
                                                                                    jstring python_path) {
  return native_frame<jlong>(
      env, "pelsor_java.Java_com_kavreen_python_Interpreter_createNative", 0, [&]() -> Outcome<jlong> {
        Texts path;
        if (!search_path(env, python_path, &path)) return Failed{};
        unsigned slot = interpreters::claim_slot();
        if (!slot) {
          PyErr_Format(PyExc_RuntimeError, "no more than %u interpreters can be open at once",
                       interpreters::kSlots - 1);
          return Failed{};
        }
        PyThreadState* main = PyThreadState_Get();
        std::string refusal;
        PyThreadState* created = new_interpreter(shared_lock, &refusal);
        if (!created) {
          interpreters::free_slot(slot);
          if (current_thread_state() != main) take_lock([main] { PyEval_RestoreThread(main); });
          PyErr_Format(PyExc_RuntimeError, "the interpreter could not be made: %s", refusal.c_str());
          return Failed{};
        }
        fit_recursion_budget();
        if (!set_search_path(path) || !install_library_module()) {
          refusal = error_text();
          Py_EndInterpreter(created);
#if PY_VERSION_HEX >= 0x030C0000
          take_lock([main] { PyEval_RestoreThread(main); });
#else
          PyThreadState_Swap(main);
#endif
          interpreters::free_slot(slot);
          PyErr_Format(PyExc_RuntimeError, "the interpreter could not be made: %s", refusal.c_str());
          return Failed{};
        }
        auto id = static_cast<jlong>(PyInterpreterState_GetID(created->interp));
        interpreters::open_record(slot, created, own_lock(shared_lock));
        PyEval_SaveThread();
        take_lock([main] { PyEval_RestoreThread(main); });
        return static_cast<jlong>(slot) | (own_lock(shared_lock) ? jlong{1} << 16 : 0) | (id << 17);
      });
}
