// Conversion of single values between Python and Java.
#pragma once

#include <cstddef>
#include <vector>

#include "types.h"

namespace pelsor::ext {

// Deletes local references when the scope ends; used where one native
// stretch makes several.
class LocalRefs {
 public:
  explicit LocalRefs(JNIEnv* env) noexcept : env_(env) {}
  ~LocalRefs() {
    for (int i = 0; i < n_; ++i) env_->DeleteLocalRef(refs_[i]);
    for (jobject o : more_) env_->DeleteLocalRef(o);
  }
  LocalRefs(const LocalRefs&) = delete;
  LocalRefs& operator=(const LocalRefs&) = delete;
  jobject add(jobject o) {
    if (!o) return o;
    if (n_ < kInline) {
      refs_[n_++] = o;
    } else {
      more_.push_back(o);
    }
    return o;
  }

 private:
  static constexpr int kInline = 8;
  JNIEnv* env_;
  jobject refs_[kInline];
  int n_ = 0;
  std::vector<jobject> more_;
};

// Python value to a Java value of `t`. A reference result is a new local
// reference, which the caller deletes (it is also added to `refs`).
bool p2j_value(JNIEnv* env, PyObject* v, JavaType* t, jvalue* out, LocalRefs* refs);
// A reference for `v` as type `t`, or NULL (with *ok false on error). The
// result is a new local reference.
jobject p2j_ref(JNIEnv* env, PyObject* v, JavaType* t, bool* ok);
// Raises the TypeError of a value that `t` cannot hold; NULL.
std::nullptr_t cannot_convert(PyObject* v, JavaType* t);
// Java reference (a local or global reference, null allowed) to Python: str,
// int, float, bool, None, the object of a Java PyObject, or a proxy.
PyObject* j2p_object(JNIEnv* env, jobject obj, JavaType* hint = nullptr);
PyObject* j2p_value(JNIEnv* env, const jvalue& v, JavaType* t);
// A Python object that is neither a proxy nor a common value as a new local
// com.kavreen.python.PyObject.
jobject wrap_pyobject(JNIEnv* env, PyObject* v);
// The object a Java PyObject holds (new reference).
PyObject* unwrap_pyobject(JNIEnv* env, jobject o);

}  // namespace pelsor::ext
