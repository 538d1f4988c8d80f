// The floors of the collection and buffer cases (P6 to P11): the least
// that any bridge must do for len(), x[i], iteration of a List and of a
// Map's items, a dict passed where Java wants a Map, and a buffer of a
// byte[], written straight against JNI and the C API with every lookup
// cached once. A Python extension module, pelsor_floor_collections, built
// only by the bench target.
#include <dlfcn.h>

#include "pelsor/pyref.h"

namespace {

using pelsor::PyRef;

constexpr jint kListLength = 1000;
constexpr jint kMapSize = 1000;
// 1,048,576 bytes.
constexpr jint kBytes = 1 << 20;

// Filled by setup, which has to run before the other functions of the module; they use the cached
// references without checking them.
JavaVM* vm;
jobject list;        // ArrayList of Integer 0..999
jobject map;         // HashMap of "k0".."k999" -> Integer
jobject byte_array;  // byte[1 MiB]
jclass cls_linked_hash_map, cls_integer, cls_collections;
jmethodID mid_size, mid_get, mid_iterator, mid_has_next, mid_next, mid_entry_set, mid_get_key, mid_get_value,
    mid_lhm_init, mid_put, mid_value_of, mid_unmodifiable_map;
// The private field of Integer that holds its number. Reading it directly spares unbox a call to
// intValue.
jfieldID fid_int_value;

JNIEnv* env_of() {
  JNIEnv* env = nullptr;
  vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6);
  return env;
}

// Java's stack trace goes to stderr, and Python gets only a general RuntimeError. Returns null so
// that callers can return it directly.
PyObject* java_failed(JNIEnv* env) {
  env->ExceptionDescribe();
  env->ExceptionClear();
  PyErr_SetString(PyExc_RuntimeError, "Java failed in the floor");
  return nullptr;
}

jclass global_class(JNIEnv* env, const char* name) {
  jclass local = env->FindClass(name);
  if (!local) return nullptr;
  auto global = static_cast<jclass>(env->NewGlobalRef(local));
  env->DeleteLocalRef(local);
  return global;
}

// Takes over the local reference: the caller must use only the global one afterwards.
jobject global(JNIEnv* env, jobject local) {
  jobject g = env->NewGlobalRef(local);
  env->DeleteLocalRef(local);
  return g;
}

// Also deletes the local reference it is given, so iterating over 1,000 elements does not pile
// them up. The object has to be an Integer, as the field is read without a check.
PyObject* unbox(JNIEnv* env, jobject integer) {
  PyObject* v = PyLong_FromLong(env->GetIntField(integer, fid_int_value));
  env->DeleteLocalRef(integer);
  return v;
}

PyObject* to_str(JNIEnv* env, jstring s) {
  jchar units[64];
  jsize n = env->GetStringLength(s);
  // Cut to the size of the buffer; the map's keys have at most four characters ("k999").
  if (n > 64) n = 64;
  env->GetStringRegion(s, 0, n, units);
  env->DeleteLocalRef(s);
  // The length is in bytes, so two per unit, and the null byte order means that of the machine.
  return PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(units), n * 2, nullptr, nullptr);
}

PyObject* setup(PyObject*, PyObject*) {
  using CreatedVMs = jint (*)(JavaVM**, jsize, jsize*);
  // Searches the libraries already loaded in the process, so this module needs no link to the JVM
  // library and can be imported without one.
  auto created = reinterpret_cast<CreatedVMs>(dlsym(RTLD_DEFAULT, "JNI_GetCreatedJavaVMs"));
  jsize count = 0;
  // There is room for one VM only, and exactly one is required.
  if (!created || created(&vm, 1, &count) != JNI_OK || count != 1) {
    PyErr_SetString(PyExc_RuntimeError, "no Java VM in this process");
    return nullptr;
  }
  JNIEnv* env = env_of();
  jclass array_list = env->FindClass("java/util/ArrayList");
  jclass hash_map = env->FindClass("java/util/HashMap");
  jclass list_cls = env->FindClass("java/util/List");
  jclass map_cls = env->FindClass("java/util/Map");
  jclass iterator = env->FindClass("java/util/Iterator");
  jclass set_cls = env->FindClass("java/util/Set");
  jclass entry = env->FindClass("java/util/Map$Entry");
  // These three are used after setup returns and so become global references; the other classes
  // only serve to look up IDs and to create the two collections.
  cls_linked_hash_map = global_class(env, "java/util/LinkedHashMap");
  cls_integer = global_class(env, "java/lang/Integer");
  cls_collections = global_class(env, "java/util/Collections");
  if (!array_list || !hash_map || !list_cls || !map_cls || !iterator || !set_cls || !entry || !cls_linked_hash_map ||
      !cls_integer || !cls_collections) {
    return java_failed(env);
  }
  mid_size = env->GetMethodID(list_cls, "size", "()I");
  mid_get = env->GetMethodID(list_cls, "get", "(I)Ljava/lang/Object;");
  // Taken from Iterable, so that one ID serves both the list and the map's entry set.
  jclass iterable = env->FindClass("java/lang/Iterable");
  mid_iterator = iterable ? env->GetMethodID(iterable, "iterator", "()Ljava/util/Iterator;") : nullptr;
  mid_has_next = env->GetMethodID(iterator, "hasNext", "()Z");
  mid_next = env->GetMethodID(iterator, "next", "()Ljava/lang/Object;");
  mid_entry_set = env->GetMethodID(map_cls, "entrySet", "()Ljava/util/Set;");
  mid_get_key = env->GetMethodID(entry, "getKey", "()Ljava/lang/Object;");
  mid_get_value = env->GetMethodID(entry, "getValue", "()Ljava/lang/Object;");
  mid_lhm_init = env->GetMethodID(cls_linked_hash_map, "<init>", "(I)V");
  mid_put = env->GetMethodID(map_cls, "put", "(Ljava/lang/Object;Ljava/lang/Object;)Ljava/lang/Object;");
  mid_value_of = env->GetStaticMethodID(cls_integer, "valueOf", "(I)Ljava/lang/Integer;");
  mid_unmodifiable_map = env->GetStaticMethodID(cls_collections, "unmodifiableMap", "(Ljava/util/Map;)Ljava/util/Map;");
  fid_int_value = env->GetFieldID(cls_integer, "value", "I");
  jmethodID list_init = env->GetMethodID(array_list, "<init>", "()V");
  jmethodID map_init = env->GetMethodID(hash_map, "<init>", "()V");
  jmethodID add = env->GetMethodID(list_cls, "add", "(Ljava/lang/Object;)Z");
  if (env->ExceptionCheck()) return java_failed(env);
  list = global(env, env->NewObject(array_list, list_init));
  map = global(env, env->NewObject(hash_map, map_init));
  for (jint i = 0; i < kListLength; ++i) {
    jobject boxed = env->CallStaticObjectMethod(cls_integer, mid_value_of, i);
    env->CallBooleanMethod(list, add, boxed);
    // Without the deletes these loops would hold a reference for each of their 1,000 turns until
    // control returns to Java.
    env->DeleteLocalRef(boxed);
  }
  for (jint i = 0; i < kMapSize; ++i) {
    char key[16];
    snprintf(key, sizeof key, "k%d", static_cast<int>(i));
    jstring k = env->NewStringUTF(key);
    jobject boxed = env->CallStaticObjectMethod(cls_integer, mid_value_of, i);
    // put returns the previous value as a local reference, which is null here since each key is
    // new.
    env->DeleteLocalRef(env->CallObjectMethod(map, mid_put, k, boxed));
    env->DeleteLocalRef(k);
    env->DeleteLocalRef(boxed);
  }
  byte_array = global(env, env->NewByteArray(kBytes));
  if (env->ExceptionCheck()) return java_failed(env);
  Py_RETURN_NONE;
}

PyObject* list_size(PyObject*, PyObject*) { return PyLong_FromLong(env_of()->CallIntMethod(list, mid_size)); }

PyObject* list_get(PyObject*, PyObject* index) {
  JNIEnv* env = env_of();
  long i = PyLong_AsLong(index);
  jobject o = env->CallObjectMethod(list, mid_get, static_cast<jint>(i));
  // An index outside 0 to 999 makes Java throw, which Python sees as a RuntimeError and not as an
  // IndexError.
  return env->ExceptionCheck() ? java_failed(env) : unbox(env, o);
}

// An iterator over a Java Iterator: hasNext and next per step, the element
// unboxed (list) or made a (key, value) pair (map entries).
struct JavaIter {
  PyObject_HEAD
  jobject it;
  // True when next gives map entries to be split into pairs, false when it gives Integers.
  bool entries;
};

// The global reference would keep the Java iterator alive forever if it were not deleted with its
// Python owner.
void iter_dealloc(PyObject* self) {
  auto* it = reinterpret_cast<JavaIter*>(self);
  if (it->it) env_of()->DeleteGlobalRef(it->it);
  PyObject_Del(self);
}

PyObject* iter_next(PyObject* self) {
  auto* it = reinterpret_cast<JavaIter*>(self);
  JNIEnv* env = env_of();
  // False can mean the end or a thrown exception. At the end, null without a Python error stops
  // the iteration; after an exception, java_failed sets one.
  if (!env->CallBooleanMethod(it->it, mid_has_next)) return env->ExceptionCheck() ? java_failed(env) : nullptr;
  jobject o = env->CallObjectMethod(it->it, mid_next);
  if (env->ExceptionCheck()) return java_failed(env);
  if (!it->entries) return unbox(env, o);
  // to_str and unbox delete the key and value references, while the entry is needed for both calls
  // and is deleted after them.
  PyRef key = PyRef::steal(to_str(env, static_cast<jstring>(env->CallObjectMethod(o, mid_get_key))));
  PyRef value = PyRef::steal(unbox(env, env->CallObjectMethod(o, mid_get_value)));
  env->DeleteLocalRef(o);
  // PyTuple_Pack takes its own references, so key and value can drop theirs. If either conversion
  // failed, its error is already set.
  return key && value ? PyTuple_Pack(2, key.get(), value.get()) : nullptr;
}

PyTypeObject JavaIterType = {PyVarObject_HEAD_INIT(nullptr, 0)};

PyObject* new_iter(jobject iterator, bool entries) {
  auto* it = PyObject_New(JavaIter, &JavaIterType);
  if (!it) return nullptr;
  JNIEnv* env = env_of();
  // The iterator is used across separate calls from Python, which a local reference is not meant
  // to outlast. The local one is taken over and deleted.
  it->it = env->NewGlobalRef(iterator);
  env->DeleteLocalRef(iterator);
  it->entries = entries;
  return reinterpret_cast<PyObject*>(it);
}

PyObject* list_iter(PyObject*, PyObject*) { return new_iter(env_of()->CallObjectMethod(list, mid_iterator), false); }

PyObject* map_items(PyObject*, PyObject*) {
  JNIEnv* env = env_of();
  jobject entries = env->CallObjectMethod(map, mid_entry_set);
  jobject it = env->CallObjectMethod(entries, mid_iterator);
  env->DeleteLocalRef(entries);
  return new_iter(it, true);
}

// dict of str -> int into a new LinkedHashMap, handed to
// Collections.unmodifiableMap as the P10 case hands it.
PyObject* dict_to_map(PyObject*, PyObject* d) {
  JNIEnv* env = env_of();
  // All local references made from here on belong to this frame, and PopLocalFrame frees them
  // together, including the map and its unmodifiable view.
  if (env->PushLocalFrame(16) < 0) return java_failed(env);
  // Sized so that the map does not have to grow at its load factor of 0.75: for 1,000 entries this
  // gives 1333 + 4 = 1337, which HashMap rounds up to a table of 2,048, enough for 1,536 entries.
  jobject m = env->NewObject(cls_linked_hash_map, mid_lhm_init, static_cast<jint>(PyDict_GET_SIZE(d) * 4 / 3 + 4));
  Py_ssize_t pos = 0;
  PyObject *k, *v;
  // k and v are borrowed from the dict, which must not change size during the walk.
  while (PyDict_Next(d, &pos, &k, &v)) {
    Py_ssize_t n;
    const char* utf8 = PyUnicode_AsUTF8AndSize(k, &n);
    jchar units[64];
    for (Py_ssize_t i = 0; i < n && i < 64; ++i) units[i] = static_cast<jchar>(utf8[i]);  // ASCII keys
    jstring key = env->NewString(units, static_cast<jsize>(n));
    jobject value = env->CallStaticObjectMethod(cls_integer, mid_value_of, static_cast<jint>(PyLong_AsLong(v)));
    env->DeleteLocalRef(env->CallObjectMethod(m, mid_put, key, value));
    env->DeleteLocalRef(key);
    env->DeleteLocalRef(value);
  }
  env->CallStaticObjectMethod(cls_collections, mid_unmodifiable_map, m);
  env->PopLocalFrame(nullptr);
  if (env->ExceptionCheck()) return java_failed(env);
  Py_RETURN_NONE;
}

// The buffer of the 1 MiB byte[] as a bridge must take it: the VM's copy
// of the elements (HotSpot), or the pinned array itself.
PyObject* byte_buffer(PyObject*, PyObject*) {
  JNIEnv* env = env_of();
  auto a = static_cast<jbyteArray>(byte_array);
  jbyte* elems = env->GetByteArrayElements(a, nullptr);
  if (!elems) return java_failed(env);
  // JNI_ABORT drops the elements without writing them back; mode 0 would copy the whole 1 MiB a
  // second time if the VM had made a copy.
  env->ReleaseByteArrayElements(a, elems, JNI_ABORT);
  Py_RETURN_NONE;
}

PyObject* byte_buffer_pinned(PyObject*, PyObject*) {
  JNIEnv* env = env_of();
  // Until the release, the thread may make no other JNI calls and must not block, since the VM may
  // hold off garbage collection meanwhile. So nothing but the null check stands between the two.
  void* elems = env->GetPrimitiveArrayCritical(static_cast<jarray>(byte_array), nullptr);
  if (!elems) return java_failed(env);
  env->ReleasePrimitiveArrayCritical(static_cast<jarray>(byte_array), elems, JNI_ABORT);
  Py_RETURN_NONE;
}

PyMethodDef methods[] = {
    {"setup", setup, METH_NOARGS, nullptr},
    {"list_size", list_size, METH_NOARGS, nullptr},
    {"list_get", list_get, METH_O, nullptr},
    {"list_iter", list_iter, METH_NOARGS, nullptr},
    {"map_items", map_items, METH_NOARGS, nullptr},
    {"dict_to_map", dict_to_map, METH_O, nullptr},
    {"byte_buffer", byte_buffer, METH_NOARGS, nullptr},
    {"byte_buffer_pinned", byte_buffer_pinned, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_def = {PyModuleDef_HEAD_INIT, "pelsor_floor_collections", nullptr, -1, methods};

}  // namespace

// The import system looks for PyInit_ followed by the module's name, so this symbol has to be
// exported and to match. No Java is touched here; that is left to setup.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit_pelsor_floor_collections() {
  JavaIterType.tp_name = "pelsor_floor_collections.JavaIter";
  JavaIterType.tp_basicsize = sizeof(JavaIter);
  JavaIterType.tp_flags = Py_TPFLAGS_DEFAULT;
  JavaIterType.tp_dealloc = iter_dealloc;
  JavaIterType.tp_iter = PyObject_SelfIter;
  JavaIterType.tp_iternext = iter_next;
  if (PyType_Ready(&JavaIterType) < 0) return nullptr;
  return PyModule_Create(&module_def);
}
