// Python.getModuleNative: imports a module for Java and returns its handle.
#include "exceptions/frame.h"
#include "pelsor_java.h"
#include "pyobject/objects.h"

using namespace pelsor;

// `slot` is the interpreter's that imports: 0 for the main one.
extern "C" JNIEXPORT jlong JNICALL Java_com_kavreen_python_Python_getModuleNative(JNIEnv* env, jclass, jint slot,
                                                                                  jstring name) {
  // Each step tests its result before the next and returns Failed as soon as one comes back empty,
  // so no later call gets a null object.
  return native_frame<jlong>(
      env, Slot{static_cast<unsigned>(slot)}, "pelsor_java.Java_com_kavreen_python_Python_getModuleNative", 0,
      [&]() -> Outcome<jlong> {
        PyRef import_module = module_global(state().s.import_module);
        if (!import_module) return Failed{};
        PyRef holder = local_ref(env, name);
        if (!holder) return Failed{};
        PyRef text = PyRef::steal(capi.j2p_string(env, reinterpret_cast<contract::JNIRef*>(holder.get())));
        // The local reference goes before the import, which can run any amount of Python code, so
        // it is not held meanwhile.
        holder.reset();
        if (!text) return Failed{};
        PyRef module = PyRef::steal(PyObject_CallFunctionObjArgs(import_module.get(), text.get(), nullptr));
        if (!module) return Failed{};
        jlong handle = capi.p2j_pyobject(env, module.get());
        // A zero handle alone is no failure: it counts as one only with a Python error set.
        if (handle == 0 && PyErr_Occurred()) return Failed{};
        return handle;
      });
}
