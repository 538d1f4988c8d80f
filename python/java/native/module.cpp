// java.pelsor: placeholder module so the build links; replaced by the full
// conversion module.
#include "companions/contract.h"

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_pelsor() {
  static PyModuleDef def = {PyModuleDef_HEAD_INIT, "java.pelsor", nullptr, -1, nullptr};
  return PyModule_Create(&def);
}
