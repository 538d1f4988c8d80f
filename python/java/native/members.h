// The public members of a Java type, read once by reflection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "types.h"

namespace pelsor::ext {

struct Overload {
  jmethodID id = nullptr;
  JavaType* declaring = nullptr;
  std::vector<JavaType*> params;
  JavaType* ret = nullptr;  // null for constructors
  bool is_static = false;
  bool is_abstract = false;
  bool varargs = false;
  // Takes and returns primitive values only (or returns nothing), with no
  // varargs array: a call of it makes no local reference.
  bool primitive_only = false;
  std::string text;  // "max(int, int)" for messages
};

// One cached choice of an overload for the types of the arguments.
struct ChoiceCache {
  static constexpr int kEntries = 4;
  static constexpr int kMaxArgs = 6;
  struct Entry {
    int n = -1;
    uintptr_t keys[kMaxArgs];
    int mode;
    const Overload* chosen;
    bool spread;  // the trailing arguments fill a varargs array
  };
  Entry entries[kEntries];
  int next = 0;
};

struct MethodGroup {
  std::string name;
  JavaType* owner = nullptr;
  std::vector<std::unique_ptr<Overload>> overloads;
  bool has_static = false, has_instance = false;
  bool has_primitive_only = false;  // some overload is primitive_only
};

struct Field {
  std::string name;
  jfieldID id = nullptr;
  JavaType* type = nullptr;
  JavaType* declaring = nullptr;
  bool is_static = false, is_final = false;
};

struct Members {
  std::vector<std::unique_ptr<MethodGroup>> methods;
  std::vector<std::unique_ptr<Field>> fields;
  MethodGroup constructors;
  ChoiceCache constructor_cache;
  std::vector<std::string> nested;  // simple names of public member classes
};

// The public members of a type, read by reflection on first use and kept
// with the type; NULL with an error set when reading them failed.
Members* build_members(JNIEnv* env, JavaType* t);

}  // namespace pelsor::ext
