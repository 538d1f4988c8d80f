// The binary contract between libpelsor_java and the extension module
// java.pelsor. Both sides include this header, so the object layouts, the
// C-level method tables and the capsule signature texts cannot drift apart.
#pragma once

#include <cstdint>

#include "pelsor/pyref.h"

namespace pelsor::contract {

struct JNIRef;
struct LocalRef;

// Method table shared by every holder type. Each type's dictionary holds its
// address under "__pyx_vtable__" in an unnamed capsule.
struct JNIRefVTable {
  // A JNI local reference to the held object that outlives the holder.
  // Cannot fail; a holder of null gives null.
  jobject (*result_ref)(JNIRef* self, JNIEnv* env);
};

struct LocalRefVTable {
  JNIRefVTable base;
  // The LocalRef factory: wraps `obj` (null allowed) in a new LocalRef that
  // borrows the reference, or returns NULL with a Python exception set.
  LocalRef* (*create)(JNIEnv* env, jobject obj);
};

// Holder of one JNI reference. The library reads `obj` directly.
struct JNIRef {
  PyObject_HEAD
  const JNIRefVTable* vtab;
  jobject obj;
};

// `obj` is a JNI global reference, deleted when the holder dies.
struct GlobalRef {
  JNIRef base;
};

// `obj` is a weak global reference, deleted when the holder dies.
struct WeakRef {
  JNIRef base;
};

// `obj` is a local reference of the current native frame. When `owned` is
// non-zero the holder made the reference itself and deletes it when it dies,
// so long Python loops over Java objects keep the local table small; the
// factory's holders borrow (owned == 0) and never delete the caller's refs.
struct LocalRef {
  JNIRef base;
  int owned;
};

// Optional arguments of p2j; the library always passes NULL.
struct P2jOptArgs {
  int n;
};

using J2pFn = PyObject* (*)(JNIEnv*, JNIRef*);
using J2pPyObjectFn = PyObject* (*)(JNIEnv*, jobject);
using P2jFn = PyObject* (*)(JNIEnv*, PyObject*, PyObject*, P2jOptArgs*);
using P2jStringFn = JNIRef* (*)(JNIEnv*, PyObject*);
using P2jPyObjectFn = jlong (*)(JNIEnv*, PyObject*);
using CheckRangeFn = PyObject* (*)(PyObject*, int);
using BoxSigFn = PyObject* (*)(JNIEnv*, JNIRef*);
using SetJvmFn = PyObject* (*)(JavaVM*);
// The direct paths' conversions: a Java object (null allowed) as its
// Python value, the conversion of j2p without a holder.
using J2pObjectFn = PyObject* (*)(JNIEnv*, jobject);
// ... the same, unless the object is an instance of the class given (a
// global reference, the same at every call): then NULL with no error set.
using J2pArgumentFn = PyObject* (*)(JNIEnv*, jobject, jclass);
// ... and of a String (null allowed), whose class it need not test.
using J2pStringObjFn = PyObject* (*)(JNIEnv*, jstring);
// ... and a str as a new local Java String, the conversion of p2j_string
// without a holder.
using P2jStringRefFn = jstring (*)(JNIEnv*, PyObject*);
// ... and the value of a box of the primitive type of index `kind` (boolean,
// byte, char, short, int, long, float, double) whose value is `bits`
// (integers widened, float and double as the bits of a double), as the
// conversion of that box gives it.
using J2pPrimitiveFn = PyObject* (*)(int, jlong);
// The converted types of the package's table, for the deep copies: a
// Python value as its Java value in *out (1; 0 where no type converts it;
// -1 with an error set), a Java object as its Python value (NULL with no
// error set where no type converts it), and the classes that convert.
using PlainToJavaFn = int (*)(JNIEnv*, PyObject*, jobject*);
using PlainToPythonFn = PyObject* (*)(JNIEnv*, jobject);
using ConvertedClassesFn = jobjectArray (*)(JNIEnv*);

// Capsule names in java.pelsor.__pyx_capi__.
inline constexpr const char* kSigJ2p = "PyObject *(JNIEnv *, struct __pyx_obj_4java_6pelsor_JNIRef *)";
inline constexpr const char* kSigJ2pString = kSigJ2p;
inline constexpr const char* kSigJ2pPyObject = "PyObject *(JNIEnv *, jobject)";
inline constexpr const char* kSigP2j =
    "PyObject *(JNIEnv *, PyObject *, PyObject *, struct "
    "__pyx_opt_args_4java_6pelsor_p2j *__pyx_optional_args)";
inline constexpr const char* kSigP2jString = "struct __pyx_obj_4java_6pelsor_JNIRef *(JNIEnv *, PyObject *)";
inline constexpr const char* kSigP2jPyObject = "jlong (JNIEnv *, PyObject *)";
inline constexpr const char* kSigCheckRange = "PyObject *(PyObject *, int __pyx_skip_dispatch)";
inline constexpr const char* kSigBoxSig = kSigJ2p;
inline constexpr const char* kSigSetJvm = "PyObject *(JavaVM *)";
inline constexpr const char* kSigPlainToJava = "int (JNIEnv *, PyObject *, jobject *)";
inline constexpr const char* kSigPlainToPython = "PyObject *(JNIEnv *, jobject)";
inline constexpr const char* kSigConvertedClasses = "jobjectArray (JNIEnv *)";
inline constexpr const char* kSigJ2pObject = "PyObject *(JNIEnv *, jobject)";
inline constexpr const char* kSigJ2pArgument = "PyObject *(JNIEnv *, jobject, jclass)";
inline constexpr const char* kSigJ2pStringObj = "PyObject *(JNIEnv *, jstring)";
inline constexpr const char* kSigP2jStringRef = "jstring (JNIEnv *, PyObject *)";
inline constexpr const char* kSigJ2pPrimitive = "PyObject *(int, jlong)";

// The functions the library imports, in the order it imports them.
struct CapiEntry {
  const char* name;
  const char* signature;
};
inline constexpr CapiEntry kCapi[] = {
    {"j2p", kSigJ2p},
    {"j2p_string", kSigJ2pString},
    {"j2p_pyobject", kSigJ2pPyObject},
    {"p2j", kSigP2j},
    {"p2j_string", kSigP2jString},
    {"p2j_pyobject", kSigP2jPyObject},
    {"check_range_float32", kSigCheckRange},
    {"check_range_char", kSigCheckRange},
    {"box_sig", kSigBoxSig},
    {"set_jvm", kSigSetJvm},
    {"j2p_object", kSigJ2pObject},
    {"j2p_argument", kSigJ2pArgument},
    {"j2p_string_obj", kSigJ2pStringObj},
    {"p2j_string_ref", kSigP2jStringRef},
    {"j2p_primitive", kSigJ2pPrimitive},
    {"plain_to_java", kSigPlainToJava},
    {"plain_to_python", kSigPlainToPython},
    {"converted_classes", kSigConvertedClasses},
};
inline constexpr int kCapiCount = sizeof(kCapi) / sizeof(kCapi[0]);

// Holder types in the order the library imports them, with the instance
// size each must have.
struct HolderEntry {
  const char* name;
  Py_ssize_t size;
};
inline constexpr HolderEntry kHolders[] = {
    {"JNIRef", sizeof(JNIRef)},
    {"GlobalRef", sizeof(GlobalRef)},
    {"LocalRef", sizeof(LocalRef)},
    {"WeakRef", sizeof(WeakRef)},
};

// The exception record type SavedException of pelsor_java. Its C-level
// table has one entry, `throw`, which makes the matching Java exception
// pending and returns None, or NULL with a Python exception set.
struct SavedExceptionObject;
struct SavedExceptionVTable {
  PyObject* (*throw_)(SavedExceptionObject* self, JNIEnv* env);
};
struct SavedExceptionObject {
  PyObject_HEAD
  const SavedExceptionVTable* vtab;
  PyObject* exc_info;
  PyObject* java_cls_name;
};

// What libpelsor_java lends java.pelsor so that a Java call of a Python
// implementation of an interface ends as the library's own natives do: the
// steps of the native-method frame after a failed body. The library puts a
// capsule of it, named kLibraryCapsule, into java.pelsor under
// kLibraryAttr when it initialises, and never takes it back.
struct LibraryTable {
  // A failed body: the traceback entry `name`, the record of the pending
  // exception and its throw; `saved` is put back.
  void (*frame_failed)(JNIEnv* env, const char* name, int line, ExcInfoGuard* saved);
  // A record that a narrower handler made (a new reference, taken over) is
  // thrown; `saved` is put back.
  void (*frame_rethrow)(JNIEnv* env, const char* name, int line, PyObject* record, ExcInfoGuard* saved);
  // The library's records of interpreters: entering the interpreter of a
  // slot on this thread (see thread_state.h), leaving it, and the slot of
  // an interpreter (0 for one the library did not make).
  bool (*enter)(JNIEnv* env, unsigned slot, bool even_closing, pelsor::detail::Entered* out);
  void (*leave)(const pelsor::detail::Entered* entered);
  unsigned (*slot_of)(PyInterpreterState* interp);
};
inline constexpr const char* kLibraryAttr = "__pelsor_library__";
inline constexpr const char* kLibraryCapsule = "java.pelsor.__pelsor_library__";

// A handle: the `long` of a Java com.kavreen.python.PyObject, which owns
// one reference to a Python object until Java closes it. Its low 48 bits are
// the object's address (user space on x86-64 and aarch64 stays below 2^48),
// its top 16 the slot of the interpreter the object belongs to: 0 for the
// main interpreter, whose handles are the bare address. Both binaries make,
// read and close handles only through these functions.
struct Handle {
  static constexpr int kSlotShift = 48;
  static constexpr uint64_t kAddressMask = (uint64_t{1} << kSlotShift) - 1;
  // A handle owning the reference that `owned` gives up, of the interpreter
  // of `slot`; 0 for NULL.
  static jlong adopt(PyRef owned, unsigned slot) noexcept {
    PyObject* o = owned.release();
    if (!o) return 0;
    return static_cast<jlong>(address(o) | (static_cast<uint64_t>(slot) << kSlotShift));
  }
  // The object of an open handle, borrowed: valid while the handle is.
  static PyObject* borrow(jlong handle) noexcept {
    return reinterpret_cast<PyObject*>(static_cast<uintptr_t>(static_cast<uint64_t>(handle) & kAddressMask));
  }
  // The slot of the interpreter whose object the handle holds.
  static unsigned slot(jlong handle) noexcept {
    return static_cast<unsigned>(static_cast<uint64_t>(handle) >> kSlotShift);
  }
  // Gives up the reference an open handle owns; the handle is dead after.
  static void release(jlong handle) noexcept { Py_XDECREF(borrow(handle)); }

 private:
  static uint64_t address(PyObject* o) noexcept { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(o)); }
};

// Java side names shared by both modules.
inline constexpr const char* kPyObjectClass = "com/kavreen/python/PyObject";
inline constexpr const char* kPyExceptionClass = "com/kavreen/python/PyException";
// The module name of the traceback entries that java.pelsor adds for the
// Java frames of a Java exception raised in Python; tb_to_java leaves them
// out, as the Java exception carries those frames itself.
inline constexpr const char* kJavaFrameModule = "<java>";
// The attribute of a Python exception that came back from Java as itself: a
// WeakRef of the Java exception it went through Java as, which it becomes
// again when it goes back into Java.
inline constexpr const char* kJavaExceptionAttr = "_pelsor_java_exception";
// Field of com.kavreen.python.PyObject that holds the handle.
inline constexpr const char* kHandleField = "handle";

}  // namespace pelsor::contract
