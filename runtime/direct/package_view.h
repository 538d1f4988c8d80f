// What the direct paths know of java.pelsor and the java package: which
// functions and classes are the package's own, and whether the module
// globals they read are still bound as when they last looked. A direct path
// stands for its described steps only while both say so; its C functions
// are those of the one table of the contract, imported at module init
// (capi.j2p_object ...).
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "pelsor/python_compat.h"
#include "pelsor_java.h"

namespace pelsor::package {

// The functions whose calls a direct path stands in for.
enum class Function { kJarray, kJclass, kTbToJava };

// Whether `fn` is that function itself: java.pelsor's jarray or jclass, the
// library's tb_to_java. A builtin function is known by its method
// definition, which no other function has. With the interpreter lock held.
bool is_own(PyObject* fn, Function which);

// The class that the package's own jclass gives for `name`, as a direct
// path found it at its first use, and whether a class is still that class
// with the same metaclass call and the same attributes `watched` (looked up
// on the type, as instances find them).
class OwnClass {
 public:
  OwnClass(PyObject* const* name, std::initializer_list<PyObject* const*> watched);
  OwnClass(const OwnClass&) = delete;
  OwnClass& operator=(const OwnClass&) = delete;
  ~OwnClass();

  // Found once; false (nothing set) for good where the package gives no
  // class. With the interpreter lock held.
  bool ready();
  // Whether `cls` is the class found, unchanged; false before ready().
  bool is(PyObject* cls) const;
  // The class found (kept while this lives), NULL before.
  PyObject* get() const { return cls_; }

 private:
  static constexpr int kMaxWatched = 4;
  PyObject* const* name_;
  PyObject* const* watched_[kMaxWatched] = {};
  PyObject* found_[kMaxWatched] = {};  // kept
  int count_ = 0;
  bool looked_ = false;
  PyObject* cls_ = nullptr;  // kept
  ternaryfunc call_ = nullptr;
};

// Watches the library's module dictionary and those of a chain of plain
// modules from it: the module bound there as the first name (`java`, `os`),
// the one bound in that module as the next (`os.path`). holds(check) gives
// what check(the last module's dictionary) gave when last asked, while none
// of the dictionaries has changed since and each module is still a plain
// module; else it asks again. A plain module gives each name from its
// dictionary, so an unchanged dictionary binds what it bound. The versions
// are taken before `check` runs, as it may run code that rebinds them. With
// the interpreter lock held.
class GlobalsWatch {
 public:
  explicit GlobalsWatch(std::initializer_list<PyObject* const*> chain) {
    for (PyObject* const* name : chain) {
      if (length_ < kMaxLength) names_[length_++] = name;
    }
  }

  template <typename Check>
  bool holds(Check&& check) {
    if (unchanged()) return answer_;
    return look(std::forward<Check>(check));
  }

 private:
  static constexpr int kMaxLength = 2;

  bool unchanged() const {
    if (!found_ || compat::dict_version(*module_dict_) != versions_[0]) return false;
    for (int i = 0; i < length_; ++i) {
      if (Py_TYPE(modules_[i]) != &PyModule_Type || compat::dict_version(dicts_[i]) != versions_[i + 1]) return false;
    }
    return true;
  }

  // Out of line and cold, so that the answer for an unchanged chain, asked
  // at every call, costs a few loads and compares and no spilled registers.
  template <typename Check>
  [[gnu::noinline, gnu::cold]] bool look(Check&& check) {
    found_ = false;
    answer_ = false;
    uint64_t versions[kMaxLength + 1] = {compat::dict_version(*module_dict_)};
    PyObject* dict = *module_dict_;
    for (int i = 0; i < length_; ++i) {
      PyObject* module = PyDict_GetItemWithError(dict, *names_[i]);
      if (!module || !PyModule_CheckExact(module)) {
        PyErr_Clear();
        return false;
      }
      modules_[i] = module;
      dict = dicts_[i] = PyModule_GetDict(module);
      versions[i + 1] = compat::dict_version(dict);
    }
    bool answer = check(dict);
    PyErr_Clear();
    std::copy(versions, versions + length_ + 1, versions_);
    found_ = true;
    answer_ = answer;
    return answer;
  }

  // The dictionary of the interpreter the watch was made in, where it watches.
  PyObject* const* module_dict_ = &state().dict;
  PyObject* const* names_[kMaxLength] = {};
  int length_ = 0;
  // What look() found, borrowed: each module is bound in the dictionary
  // before it while that keeps its version.
  PyObject* modules_[kMaxLength] = {};
  PyObject* dicts_[kMaxLength] = {};
  uint64_t versions_[kMaxLength + 1] = {};
  bool found_ = false;
  bool answer_ = false;
};

}  // namespace pelsor::package
