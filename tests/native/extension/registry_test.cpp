// The type registry, the member reflection and the containers' classes of
// java.pelsor when Java fails at every step in turn: each failure must reach
// Python as an error, leave no Java exception pending, and (checked by the
// leak detector of the sanitizer build, and by reference counts) free
// whatever the failed step had made.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "containers.h"
#include "fit.h"
#include "members.h"
#include "proxies.h"
#include "vm.h"

extern "C" PyObject* PyInit_pelsor();

namespace pelsor::ext {
namespace {

// Fails the `countdown`th of the JNI calls below that can fail, as the VM
// fails them: a pending exception and a zero result.
int countdown = 0;
const char* thrown = "java/lang/RuntimeException";
// Where set, only calls of this method count (and fail).
jmethodID only = nullptr;
const JNINativeInterface_* real = nullptr;
JNINativeInterface_ failing;

bool fail_now(JNIEnv* env, jmethodID m = nullptr) {
  if ((only && m != only) || countdown <= 0 || --countdown > 0) return false;
  jclass cls = real->FindClass(env, thrown);
  real->ThrowNew(env, cls, "injected failure");
  real->DeleteLocalRef(env, cls);
  return true;
}

jobject JNICALL call_object(JNIEnv* env, jobject o, jmethodID m, va_list a) {
  return fail_now(env, m) ? nullptr : real->CallObjectMethodV(env, o, m, a);
}
jboolean JNICALL call_boolean(JNIEnv* env, jobject o, jmethodID m, va_list a) {
  return fail_now(env, m) ? JNI_FALSE : real->CallBooleanMethodV(env, o, m, a);
}
jint JNICALL call_int(JNIEnv* env, jobject o, jmethodID m, va_list a) {
  return fail_now(env, m) ? 0 : real->CallIntMethodV(env, o, m, a);
}
jobject JNICALL call_static_object(JNIEnv* env, jclass c, jmethodID m, va_list a) {
  return fail_now(env, m) ? nullptr : real->CallStaticObjectMethodV(env, c, m, a);
}
jboolean JNICALL call_static_boolean(JNIEnv* env, jclass c, jmethodID m, va_list a) {
  return fail_now(env, m) ? JNI_FALSE : real->CallStaticBooleanMethodV(env, c, m, a);
}
jint JNICALL call_static_int(JNIEnv* env, jclass c, jmethodID m, va_list a) {
  return fail_now(env, m) ? 0 : real->CallStaticIntMethodV(env, c, m, a);
}
jobject JNICALL array_element(JNIEnv* env, jobjectArray a, jsize i) {
  return fail_now(env) ? nullptr : real->GetObjectArrayElement(env, a, i);
}
jint JNICALL push_frame(JNIEnv* env, jint capacity) {
  return fail_now(env) ? JNI_ENOMEM : real->PushLocalFrame(env, capacity);
}
// The VM throws nothing when it has no room for a global reference.
jobject JNICALL new_global(JNIEnv* env, jobject o) {
  if (!only && countdown > 0 && --countdown == 0) return nullptr;
  return real->NewGlobalRef(env, o);
}

class Registry : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string class_path = std::string("-Djava.class.path=") + std::getenv("PELSOR_BUILD") + "/pelsor.jar";
    JavaVMOption options[] = {{const_cast<char*>(class_path.c_str()), nullptr}, {const_cast<char*>("-Xrs"), nullptr}};
    JavaVMInitArgs args{JNI_VERSION_1_8, 2, options, JNI_FALSE};
    JNIEnv* e = nullptr;
    ASSERT_EQ(JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&e), &args), JNI_OK);
    Py_InitializeEx(0);
    // The module's types and names, which the conversions of Java
    // exceptions use: a module of two phases, made from its definition.
    auto* def = reinterpret_cast<PyModuleDef*>(PyInit_pelsor());
    PyRef machinery = PyRef::steal(PyImport_ImportModule("importlib.machinery"));
    ASSERT_TRUE(machinery);
    PyRef origin = PyRef::steal(PyObject_CallMethod(machinery.get(), "ModuleSpec", "sO", "java.pelsor", Py_None));
    ASSERT_TRUE(origin);
    PyRef module = PyRef::steal(PyModule_FromDefAndSpec(def, origin.get()));
    ASSERT_TRUE(module);
    ASSERT_EQ(PyModule_ExecDef(module.get(), def), 0) << (PyErr_Print(), "");
    // Kept for the whole run, as an imported module would be.
    module.release();
    ASSERT_TRUE(ensure_core(e)) << (PyErr_Print(), "");
    env = e;
    real = env->functions;
    failing = *real;
    failing.CallObjectMethodV = call_object;
    failing.CallBooleanMethodV = call_boolean;
    failing.CallIntMethodV = call_int;
    failing.CallStaticObjectMethodV = call_static_object;
    failing.CallStaticBooleanMethodV = call_static_boolean;
    failing.CallStaticIntMethodV = call_static_int;
    failing.GetObjectArrayElement = array_element;
    failing.PushLocalFrame = push_frame;
    failing.NewGlobalRef = new_global;
  }

  // Runs `step` with the kth failing call failed, for k = 1, 2, ... until
  // it succeeds with no failure left to inject; returns how many failed.
  template <typename Step>
  static int fail_each_call(Step step) {
    for (int k = 1; k < 10000; ++k) {
      countdown = k;
      env->functions = &failing;
      bool ok = step();
      env->functions = real;
      bool injected = countdown == 0;
      countdown = 0;
      if (ok) return injected ? -1 : k - 1;
      EXPECT_TRUE(PyErr_Occurred()) << "step " << k;
      EXPECT_FALSE(env->ExceptionCheck()) << "step " << k;
      PyErr_Clear();
      env->ExceptionClear();
    }
    return -1;
  }

  static JNIEnv* env;
};

JNIEnv* Registry::env = nullptr;

// Classes that nothing else here has looked up, each with members, a
// superclass chain and array types of its own.
const char* const kClasses[] = {
    "java.util.concurrent.ConcurrentSkipListMap",
    "[Ljava.util.zip.CRC32;",
    "java.util.BitSet",
    "java.text.DecimalFormat",
};

TEST_F(Registry, EveryFailingStepOfMakingATypeIsAnError) {
  for (const char* name : kClasses) {
    JavaType* t = nullptr;
    int failures = fail_each_call([&] { return (t = type_for_name(env, name)) != nullptr; });
    EXPECT_GT(failures, 0) << name;
    ASSERT_NE(t, nullptr) << name;
    EXPECT_EQ(type_for_name(env, name), t) << name;
  }
}

// A Java error thrown while a class is registered is converted before the
// registration ends: where it is of that very class (a StackOverflowError
// thrown as StackOverflowError is first met, deep in a recursion), its
// proxy is asked for while the record's superclass is still unknown.
TEST_F(Registry, AnErrorOfTheClassBeingRegisteredIsAnError) {
  thrown = "java/lang/StackOverflowError";
  only = core.Class_getSuperclass;
  countdown = 1;
  env->functions = &failing;
  JavaType* failed = type_for_name(env, "java.lang.StackOverflowError");
  env->functions = real;
  thrown = "java/lang/RuntimeException";
  only = nullptr;
  EXPECT_EQ(countdown, 0);
  EXPECT_EQ(failed, nullptr);
  EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_RecursionError)) << (PyErr_Print(), "");
  PyErr_Clear();
  EXPECT_FALSE(env->ExceptionCheck());
  JavaType* t = type_for_name(env, "java.lang.StackOverflowError");
  ASSERT_NE(t, nullptr) << (PyErr_Print(), "");
  ASSERT_NE(t->superclass, nullptr);
  EXPECT_NE(proxy_class(env, t), nullptr) << (PyErr_Print(), "");
}

TEST_F(Registry, EveryFailingStepOfReadingMembersIsAnError) {
  for (const char* name : {"java.util.ArrayDeque", "java.util.zip.Deflater", "java.lang.StringBuilder"}) {
    JavaType* t = type_for_name(env, name);
    ASSERT_NE(t, nullptr) << name;
    Members* m = nullptr;
    int failures = fail_each_call([&] { return (m = build_members(env, t)) != nullptr; });
    EXPECT_GT(failures, 10) << name;
    ASSERT_NE(m, nullptr) << name;
    EXPECT_FALSE(m->methods.empty()) << name;
    EXPECT_FALSE(m->constructors.overloads.empty()) << name;
  }
}

// The first fit of a Python container readies the copies' classes and
// collections.abc's types; each failed attempt must give back what it took,
// so that the types keep one reference more in the end, the one kept.
TEST_F(Registry, EveryFailingStepOfReadyingContainersIsAnError) {
  PyRef abc = PyRef::steal(PyImport_ImportModule("collections.abc"));
  ASSERT_TRUE(abc) << (PyErr_Print(), "");
  const char* const names[] = {"Mapping", "Sequence", "Set"};
  PyRef types[3];
  Py_ssize_t counts[3];
  for (int i = 0; i < 3; ++i) {
    types[i] = PyRef::steal(PyObject_GetAttrString(abc.get(), names[i]));
    ASSERT_TRUE(types[i]) << names[i];
    counts[i] = Py_REFCNT(types[i].get());
  }
  JavaType* map = type_for_name(env, "java.util.Map");
  ASSERT_NE(map, nullptr) << (PyErr_Print(), "");
  PyRef dict = PyRef::steal(PyDict_New());
  int failures = fail_each_call([&] { return fit_container(env, dict.get(), map) != kFitError; });
  EXPECT_GE(failures, 6);
  EXPECT_EQ(fit_container(env, dict.get(), map), kFitCollection);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Py_REFCNT(types[i].get()), counts[i] + 1) << names[i];
}

}  // namespace
}  // namespace pelsor::ext
