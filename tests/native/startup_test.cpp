// Start-up paths that are clearest from native code: a JVM made in-process
// whose class path lacks com.kavreen.python.PyException.
#include <gtest/gtest.h>
#include <jni.h>

#include <cstdlib>
#include <string>

#include "pelsor_java.h"

extern "C" jint JNI_OnLoad(JavaVM*, void*);
extern "C" int set_path(JNIEnv*, const char*);
extern "C" void Java_com_kavreen_python_Python_startNative(JNIEnv*, jclass, jobject, jstring);

namespace {

JNIEnv* jvm_env() {
  static JNIEnv* env = [] {
    JavaVMOption options[] = {{const_cast<char*>("-Djava.class.path=/nonexistent"), nullptr},
                              {const_cast<char*>("-Xrs"), nullptr}};
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_1_8;
    args.nOptions = 2;
    args.options = options;
    JavaVM* vm = nullptr;
    JNIEnv* e = nullptr;
    if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&e), &args) != JNI_OK) std::abort();
    return e;
  }();
  return env;
}

TEST(Startup, OnLoadReportsJni16ForAnyVm) { EXPECT_EQ(JNI_OnLoad(nullptr, nullptr), 0x00010006); }

TEST(Startup, SimpleExceptionWithoutItsClassIsPrinted) {
  JNIEnv* env = jvm_env();
  testing::internal::CaptureStdout();
  pelsor::throw_simple_exception(env, "boom");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "boom [FindClass failed in throw_simple_exception]\n");
  EXPECT_TRUE(env->ExceptionCheck());  // the failed lookup's own error
  env->ExceptionClear();
}

TEST(Startup, SetPathReplacesPythonPath) {
  JNIEnv* env = jvm_env();
  EXPECT_EQ(set_path(env, "/first"), 1);
  EXPECT_STREQ(std::getenv("PYTHONPATH"), "/first");
  EXPECT_EQ(set_path(env, "/second:/third"), 1);
  EXPECT_STREQ(std::getenv("PYTHONPATH"), "/second:/third");
  EXPECT_FALSE(env->ExceptionCheck());
}

// Starts the interpreter of this process, so it runs last.
TEST(StartupLast, EmptyPathSetsBothVariables) {
  JNIEnv* env = jvm_env();
  unsetenv("PELSOR_PROCESS_TYPE");
  testing::internal::CaptureStdout();
  Java_com_kavreen_python_Python_startNative(env, nullptr, nullptr, env->NewStringUTF(""));
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_STREQ(std::getenv("PYTHONPATH"), "");
  EXPECT_STREQ(std::getenv("PELSOR_PROCESS_TYPE"), "java");
  // No java package on an empty path, and no PyException class to throw.
  EXPECT_NE(printed.find("ModuleNotFoundError: No module named 'java'"), std::string::npos) << printed;
  EXPECT_NE(printed.find("[FindClass failed in throw_simple_exception]"), std::string::npos) << printed;
  env->ExceptionClear();
  // A failed start leaves the interpreter lock free.
  EXPECT_EQ(PyGILState_Check(), 0);
}

}  // namespace
