// Python takes sys.executable from the program name, which an embedded
// interpreter would look up as "python3" on PATH: often another Python than
// the one running, so subprocess and multiprocessing's spawn would start the
// wrong interpreter.
#include "startup/executable.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "exceptions/frame.h"
#include "pelsor/python_compat.h"
#include "pelsor_java.h"

namespace pelsor {
namespace {

// What Java configured; only touched by start-up, under Python's class lock.
std::string configured;

std::string parent(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

bool is_executable(const std::string& path) { return !path.empty() && access(path.c_str(), X_OK) == 0; }

// <prefix>/lib/libpython3.X.so.1.0 belongs with <prefix>/bin/python3.X, and a
// multiarch <prefix>/lib/<triplet>/... one level deeper.
std::string installation_executable() {
  Dl_info info;
  if (!dladdr(reinterpret_cast<void*>(&Py_Initialize), &info) || !info.dli_fname) return std::string();
  char real[PATH_MAX];
  if (!realpath(info.dli_fname, real)) return std::string();
  std::string name = std::string("/bin/python") + compat::kCompiletimeVersion;
  std::string dir = parent(real);
  for (int up = 0; up < 2 && !dir.empty(); ++up) {
    dir = parent(dir);
    if (is_executable(dir + name)) return dir + name;
  }
  return std::string();
}

}  // namespace

void set_program_name() {
  std::string program = !configured.empty() ? configured : installation_executable();
  if (program.empty()) return;
  // Kept for the life of the process, as Python may read it at any time.
  wchar_t* name = Py_DecodeLocale(program.c_str(), nullptr);
  if (name) compat::set_program_name(name);
}

}  // namespace pelsor

extern "C" JNIEXPORT void JNICALL Java_com_kavreen_python_Python_setExecutableNative(JNIEnv* env, jclass,
                                                                                     jstring executable) {
  const char* chars = executable ? env->GetStringUTFChars(executable, nullptr) : nullptr;
  if (executable && !chars) {
    pelsor::throw_simple_exception(env, "GetStringUTFChars failed in setExecutableNative");
    return;
  }
  pelsor::configured = chars ? chars : "";
  if (chars) env->ReleaseStringUTFChars(executable, chars);
}
