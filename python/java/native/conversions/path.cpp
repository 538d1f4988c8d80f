// java.nio.file.Path <-> os.PathLike: pathlib's paths and any object with
// __fspath__ (a str does not convert: text and a file's name look the same).
// A Path of the default file system becomes a pathlib.Path; one of another
// (inside a zip file, say) means nothing to Python's file functions and
// stays a Java object.
#include <iterator>

#include "conversions/registry.h"
#include "conversions/resolved.h"
#include "fit.h"
#include "module.h"
#include "state.h"
#include "text.h"
#include "values.h"

namespace pelsor::ext {
namespace {

enum : int { kGet };
java::Class Paths{"java/nio/file/Paths",
                  {{java::kStaticMethod, "get", "(Ljava/lang/String;[Ljava/lang/String;)Ljava/nio/file/Path;"}}};
enum : int { kGetFileSystem };
java::Class Path{"java/nio/file/Path", {{java::kMethod, "getFileSystem", "()Ljava/nio/file/FileSystem;"}}};
enum : int { kGetDefault };
java::Class FileSystems{"java/nio/file/FileSystems",
                        {{java::kStaticMethod, "getDefault", "()Ljava/nio/file/FileSystem;"}}};

// What os.fspath() takes besides str and bytes: a class with __fspath__.
int fits(PyObject* v) {
  if (PyUnicode_Check(v) || PyBytes_Check(v)) return kFitNone;
  return _PyType_Lookup(Py_TYPE(v), st().names.fspath) ? kFitExact : kFitNone;
}

jobject to_java(JNIEnv* env, PyObject* v) {
  PyRef text = PyRef::steal(PyOS_FSPath(v));
  if (text && PyBytes_Check(text.get())) {
    text = PyRef::steal(PyUnicode_DecodeFSDefaultAndSize(PyBytes_AS_STRING(text.get()), PyBytes_GET_SIZE(text.get())));
  }
  if (!text || !resolved(env, Paths) || !resolved(env, java::StringClass)) return nullptr;
  auto first = jni::Local<jstring>::adopt(env, p2j_string_obj(env, text.get()));
  if (!first) return nullptr;
  auto more = jni::Local<>::adopt(env, env->NewObjectArray(0, java::StringClass.cls(), nullptr));
  if (java_failed(env)) return nullptr;
  jobject path = env->CallStaticObjectMethod(Paths.cls(), Paths.method(kGet), first.get(), more.get());
  return java_failed(env) ? nullptr : path;
}

PyObject* to_python(JNIEnv* env, jobject obj, PyObject*) {
  if (!resolved(env, FileSystems)) return nullptr;
  auto system = jni::Local<>::adopt(env, env->CallObjectMethod(obj, Path.method(kGetFileSystem)));
  if (java_failed(env)) return nullptr;
  auto default_system =
      jni::Local<>::adopt(env, env->CallStaticObjectMethod(FileSystems.cls(), FileSystems.method(kGetDefault)));
  if (java_failed(env)) return nullptr;
  if (!env->IsSameObject(system.get(), default_system.get())) return j2p_object(env, obj, nullptr);
  auto text = jni::Local<jstring>::adopt(env, static_cast<jstring>(env->CallObjectMethod(obj, core.Object_toString)));
  if (java_failed(env)) return nullptr;
  PyRef str = PyRef::steal(j2p_string_obj(env, text.get()));
  PyRef pathlib = str ? PyRef::steal(PyImport_ImportModule("pathlib")) : PyRef();
  return pathlib ? PyObject_CallMethod(pathlib.get(), "Path", "O", str.get()) : nullptr;
}

}  // namespace

extern const Conversion kConvertPath = {
    &Path, nullptr, nullptr, to_java, to_python, fits, false,
};

}  // namespace pelsor::ext
