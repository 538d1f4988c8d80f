// java.pelsor: the extension module of the package `java`. It publishes the
// holder types with their method tables, the C functions that
// libpelsor_java imports from __pyx_capi__, and the Python functions that
// the package builds on.
#include "module.h"

#include <iterator>

#include "arrays.h"
#include "boxes.h"
#include "capi.h"
#include "descriptors.h"
#include "holders.h"
#include "proxies.h"
#include "state.h"

namespace pelsor::ext {

namespace {

// The entries are copied from variables defined in other source files. The order of dynamic
// initialization between files is not specified, so those definitions must be
// constant-initialized. The all-null entry ends the table for CPython.
PyMethodDef functions[] = {
    jclass_def,
    jarray_def,
    cast_def,
    start_jvm_def,
    jvm_started_def,
    run_java_shutdown_def,
    check_range_float32_def,
    check_range_char_def,
    {nullptr, nullptr, 0, nullptr},
};

// The C functions in the order of contract::kCapi, each cast to the type
// the contract gives it, under the name and signature text of its entry.
bool add_capi(PyObject* module) {
  // Each static_cast fails to compile when a function's type differs from the contract's, and
  // reinterpret_cast then erases that type for storage. Two functions of the same type, such as
  // capi_j2p and capi_j2p_string, could still be swapped unnoticed, so the order must be kept by
  // hand.
  void* const pointers[] = {
      reinterpret_cast<void*>(static_cast<contract::J2pFn>(capi_j2p)),
      reinterpret_cast<void*>(static_cast<contract::J2pFn>(capi_j2p_string)),
      reinterpret_cast<void*>(static_cast<contract::J2pPyObjectFn>(capi_j2p_pyobject)),
      reinterpret_cast<void*>(static_cast<contract::P2jFn>(capi_p2j)),
      reinterpret_cast<void*>(static_cast<contract::P2jStringFn>(capi_p2j_string)),
      reinterpret_cast<void*>(static_cast<contract::P2jPyObjectFn>(capi_p2j_pyobject)),
      reinterpret_cast<void*>(static_cast<contract::CheckRangeFn>(capi_check_range_float32)),
      reinterpret_cast<void*>(static_cast<contract::CheckRangeFn>(capi_check_range_char)),
      reinterpret_cast<void*>(static_cast<contract::BoxSigFn>(capi_box_sig)),
      reinterpret_cast<void*>(static_cast<contract::SetJvmFn>(capi_set_jvm)),
      reinterpret_cast<void*>(static_cast<contract::J2pObjectFn>(capi_j2p_object)),
      reinterpret_cast<void*>(static_cast<contract::J2pArgumentFn>(capi_j2p_argument)),
      reinterpret_cast<void*>(static_cast<contract::J2pStringObjFn>(capi_j2p_string_obj)),
      reinterpret_cast<void*>(static_cast<contract::P2jStringRefFn>(capi_p2j_string_ref)),
      reinterpret_cast<void*>(static_cast<contract::J2pPrimitiveFn>(capi_j2p_primitive)),
      reinterpret_cast<void*>(static_cast<contract::PlainToJavaFn>(capi_plain_to_java)),
      reinterpret_cast<void*>(static_cast<contract::PlainToPythonFn>(capi_plain_to_python)),
      reinterpret_cast<void*>(static_cast<contract::ConvertedClassesFn>(capi_converted_classes)),
  };
  static_assert(std::size(pointers) == contract::kCapiCount, "one function per entry of the contract");
  PyRef capi = PyRef::steal(PyDict_New());
  if (!capi) return false;
  for (int i = 0; i < contract::kCapiCount; ++i) {
    const contract::CapiEntry& e = contract::kCapi[i];
    // The signature text serves as the capsule's name, which an importer must match to get the
    // pointer out. A capsule stores the name's address and does not copy it, so the text must live
    // as long as the capsule.
    PyRef capsule = PyRef::steal(PyCapsule_New(pointers[i], e.signature, nullptr));
    if (!capsule || PyDict_SetItemString(capi.get(), e.name, capsule.get()) < 0) return false;
  }
  return PyModule_AddObject(module, "__pyx_capi__", capi.release()) == 0;
}

// Runs when a module object is being set up and returns -1 with an error set. The state must come
// first, because each later step fills or reads it. The chain stops at the first failure, so the C
// functions are published once all the types are ready.
int exec_module(PyObject* module) {
  if (!init_state(module)) return -1;
  State& s = module_state(module);
  bool ready = ready_holder_types(module, s) && ready_proxy_types(module, s) && ready_member_types(module, s) &&
               ready_array_types(module, s) && ready_box_types(module, s) && add_capi(module);
  return ready ? 0 : -1;
}

// The definition has static lifetime because PyInit_pelsor hands out its address and Python keeps
// using it.
PyModuleDef module_def = [] {
  PyModuleDef def = {
      PyModuleDef_HEAD_INIT,
      "java.pelsor",
      "Conversions between Python and Java, JNI reference holders and proxies of Java classes.",
      0,
      functions,
      compat::module_slots<exec_module>,
      nullptr,
      nullptr,
      nullptr,
  };
  set_state_functions(def);
  return def;
}();

}  // namespace
}  // namespace pelsor::ext

using namespace pelsor::ext;

// Returns the definition and no module: under multi-phase initialization the import system creates
// the module itself and then runs its slots. Default visibility keeps the symbol exported when the
// library is built with hidden symbols.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit_pelsor() { return PyModuleDef_Init(&module_def); }
