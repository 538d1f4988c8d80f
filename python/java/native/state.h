// The state of java.pelsor in one interpreter: its types, caches, interned
// names and the registry of Java types. Each interpreter that imports the
// module has its own, since Python objects (types included) belong to the
// interpreter that made them; only JNI ids, the VM and immutable tables are
// shared by the whole process.
#pragma once

#include <atomic>
#include <iterator>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "pelsor/primitives.h"
#include "pelsor/pyref.h"
#include "types.h"

namespace pelsor::ext {

constexpr size_t kPrimitiveCount = std::size(kPrimitives);

// Interned names used on hot paths.
struct Names {
  PyObject* pelsor_interfaces;  // "_pelsor_interfaces"
  PyObject* pelsor_proxy;       // "_pelsor_proxy"
  PyObject* start_default;      // "_start_default"
  PyObject* java;               // "java"
  PyObject* instance;           // "instance"
  PyObject* fspath;             // "__fspath__"
};

// The names of the Java methods that the protocols of proxies call.
struct MethodNames {
  PyObject *iterator, *hasNext, *next, *size, *contains, *get, *java_get, *set, *remove, *put, *containsKey, *keySet,
      *length, *close, *setslice, *delslice;
};

// The Java types of every class met so far. Records are freed with the
// state: proxies, members and other records of the same interpreter point
// to them.
struct Registry {
  // The eight primitive types in the order of kPrimitives, then void.
  JavaType primitives[kPrimitiveCount + 1];
  std::vector<std::unique_ptr<JavaType>> records;
  std::unordered_map<std::string, JavaType*> by_name;
  std::unordered_multimap<jint, JavaType*> by_identity;
  // Conversions meet few classes over and over (Integer, String); a look-up
  // by identity hash is an up-call into Java, several times dearer than
  // comparing with the classes seen last, most recent first.
  JavaType* recent[4] = {};
  // The class that type_of_object_unless skips, and its record.
  jclass skip_cls = nullptr;
  JavaType* skip_type = nullptr;
};

// What a method of an interface needs each time Python runs it.
struct Callback {
  enum Kind { kPlain, kEquals, kHashCode, kToString } kind = kPlain;
  PyRef name;  // interned
  JavaType* ret = nullptr;
  JavaType* boxed = nullptr;  // the box of a primitive result
};

// The copies' classes and members, and the interfaces that decide a kind.
struct Collections {
  bool ready = false;
  jclass LinkedHashMap, ArrayList, LinkedHashSet;
  jmethodID LinkedHashMap_init, LinkedHashMap_put, ArrayList_init, ArrayList_add, LinkedHashSet_init, LinkedHashSet_add;
  JavaType *Map, *List, *Set, *Collection, *Iterable, *Object;
  PyObject *Mapping, *Sequence, *AbstractSet;  // of collections.abc
};

// The most rows the table of converted types may have (one accept bit each).
constexpr size_t kMaxConversions = 21;

struct State {
  PyObject* module = nullptr;  // borrowed: the module owns its state
  PyInterpreterState* interp = nullptr;
  bool main = false;  // of the main interpreter: kept until the process ends

  PyTypeObject *JNIRef = nullptr, *GlobalRef = nullptr, *LocalRef = nullptr, *WeakRef = nullptr;
  PyTypeObject *JavaClass = nullptr, *JavaObject = nullptr, *JavaThrowable = nullptr;
  PyTypeObject *JavaArray = nullptr, *ArrayIterator = nullptr;
  PyTypeObject *JavaMethod = nullptr, *JavaStaticMethod = nullptr, *JavaField = nullptr, *JavaNested = nullptr;
  // The typed values JByte...JDouble, in the order of kPrimitives (none for
  // boolean).
  PyTypeObject* boxes[kPrimitiveCount] = {};

  Names names{};
  MethodNames methods{};
  PyObject* class_cache = nullptr;         // name given to jclass -> proxy class
  PyObject* array_cache = nullptr;         // signature given to jarray -> class
  PyObject* collections_module = nullptr;  // java._collections
  // Each converted type's Python class once its module has been imported,
  // and the module's name as a str.
  PyObject* python_classes[kMaxConversions] = {};
  PyObject* module_names[kMaxConversions] = {};

  Registry registry;
  std::unordered_map<jmethodID, std::unique_ptr<Callback>> callbacks;
  PyObject* frame_globals = nullptr;  // of those frames: {"__name__": "<java>"}
  // The frames of the Java entries of tracebacks, by function, file and line.
  std::unordered_map<std::string, PyObject*> frames;
  Collections collections{};

  // Every Python object the state holds, for the module's traverse and
  // clear.
  template <class F>
  void each_object(F f);
};

// The state of the module that `module` is.
State& module_state(PyObject* module);

namespace detail {
extern std::atomic<PyInterpreterState*> main_interp;
extern std::atomic<State*> main_state;
State& state_of(PyInterpreterState* interp);

inline PyInterpreterState* current_interpreter() {
#if PY_VERSION_HEX >= 0x03090000
  return PyInterpreterState_Get();
#else
  return _PyInterpreterState_Get();
#endif
}
}  // namespace detail

// The state of the running interpreter's module, for code that has no
// object of the module at hand: the C functions that the library calls,
// and the paths that enter from Python without one. The main interpreter
// is asked first; others are found in a small table.
inline State& st() {
  PyInterpreterState* interp = detail::current_interpreter();
  if (interp == detail::main_interp.load(std::memory_order_acquire)) {
    return *detail::main_state.load(std::memory_order_relaxed);
  }
  return detail::state_of(interp);
}

// The state of a type that the module made from a PyType_Spec (not of a class
// derived from one).
inline State& type_state(PyTypeObject* type) {
#if PY_VERSION_HEX >= 0x03090000
  return **static_cast<State**>(PyType_GetModuleState(type));
#else
  (void)type;
  return st();
#endif
}

// Makes the state of a module being executed and lists it under its
// interpreter; false with an error set.
bool init_state(PyObject* module);
// Gives the module's definition the size and the functions of its state.
void set_state_functions(PyModuleDef& def);

// A heap type of `module` made from a type written as a static one: its
// slots, flags and offsets, with `base` (or object) as its base. Instances
// of a heap type hold a reference to it: their deallocator gives it back
// (dealloc_heap) and a collected type visits it. NULL with an error set.
PyTypeObject* heap_type(PyObject* module, const PyTypeObject& written, PyTypeObject* base);

// Adds a type to the module under `name`; false with an error set.
bool add_type(PyObject* module, const char* name, PyTypeObject* type);

// Frees `self` and gives up its reference to its heap type.
inline void free_instance(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

// Visits the type of a collected instance: each instance of a heap type
// holds a reference to its type.
inline int visit_type(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  return 0;
}

}  // namespace pelsor::ext
