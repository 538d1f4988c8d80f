// Owning JNI references, one type per kind, and the local frame that every
// entry from Python opens. Nothing outside this header creates or deletes a
// JNI reference by hand: on a Python thread attached to the VM no Java frame
// ever pops, so a local reference that is not deleted lives as long as the
// thread.
#pragma once

#include <jni.h>

#include <utility>
#include <vector>

namespace pelsor::jni {

// Owns one local reference of the current frame (or nothing). Locals never
// cross threads, so the env given at adoption is the one that deletes it.
template <class T = jobject>
class Local {
 public:
  Local() noexcept = default;
  // Takes over a local reference that a JNI call returned (null allowed).
  static Local adopt(JNIEnv* env, T ref) noexcept { return Local(env, ref); }
  // A local reference of its own to `ref`, a reference of any kind.
  static Local copy(JNIEnv* env, jobject ref) noexcept {
    return Local(env, static_cast<T>(ref ? env->NewLocalRef(ref) : nullptr));
  }
  Local(Local&& other) noexcept : env_(other.env_), ref_(std::exchange(other.ref_, nullptr)) {}
  Local& operator=(Local&& other) noexcept {
    Local(std::move(other)).swap(*this);
    return *this;
  }
  Local(const Local&) = delete;
  Local& operator=(const Local&) = delete;
  ~Local() {
    if (ref_) env_->DeleteLocalRef(ref_);
  }

  T get() const noexcept { return ref_; }
  // Hands the reference on to the caller, who returns it to Java or keeps
  // it past a frame.
  T release() noexcept { return std::exchange(ref_, nullptr); }
  void reset() noexcept { Local().swap(*this); }
  void swap(Local& other) noexcept {
    std::swap(env_, other.env_);
    std::swap(ref_, other.ref_);
  }
  explicit operator bool() const noexcept { return ref_ != nullptr; }
  // The same reference under a narrower JNI type (jclass, jstring...).
  template <class U>
  Local<U> as() && noexcept {
    return Local<U>::adopt(env_, static_cast<U>(release()));
  }

 private:
  Local(JNIEnv* env, T ref) noexcept : env_(env), ref_(ref) {}
  JNIEnv* env_ = nullptr;
  T ref_ = nullptr;
};

// Owns the local references of one stretch that makes several, such as the
// arguments of a call. Kept raw inside: a call's arguments are mostly
// primitives, and an empty set must cost next to nothing.
class Locals {
 public:
  explicit Locals(JNIEnv* env) noexcept : env_(env) {}
  Locals(const Locals&) = delete;
  Locals& operator=(const Locals&) = delete;
  ~Locals() {
    for (int i = 0; i < n_; ++i) env_->DeleteLocalRef(inline_[i]);
    for (jobject ref : more_) env_->DeleteLocalRef(ref);
  }
  // Takes over `ref` (null allowed) and returns it.
  jobject add(jobject ref) {
    if (!ref) return ref;
    if (n_ < kInline) {
      inline_[n_++] = ref;
    } else {
      more_.push_back(ref);
    }
    return ref;
  }

 private:
  static constexpr int kInline = 8;
  JNIEnv* env_;
  int n_ = 0;
  jobject inline_[kInline];
  std::vector<jobject> more_;
};

// The env of the thread that gives up a global or weak reference: its own,
// without attaching it. A reference given up on a thread the VM does not
// know is left to the VM, which frees it when it ends.
inline JNIEnv* current_env(JavaVM* vm) noexcept {
  JNIEnv* env = nullptr;
  if (!vm || vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK) return nullptr;
  return env;
}

namespace detail {
struct GlobalKind {
  static jobject make(JNIEnv* env, jobject o) noexcept { return env->NewGlobalRef(o); }
  static void drop(JNIEnv* env, jobject o) noexcept { env->DeleteGlobalRef(o); }
};
struct WeakKind {
  static jobject make(JNIEnv* env, jobject o) noexcept { return env->NewWeakGlobalRef(o); }
  static void drop(JNIEnv* env, jobject o) noexcept { env->DeleteWeakGlobalRef(static_cast<jweak>(o)); }
};

// A reference that any thread may use and give up: it keeps the VM, not an
// env, and gives the reference up through the env of the thread it dies on.
template <class T, class Kind>
class Shared {
 public:
  Shared() noexcept = default;
  // A new reference of this kind to `ref` (any kind, null allowed). Empty
  // while `ref` is not null means the VM ran out of memory.
  static Shared make(JNIEnv* env, jobject ref) noexcept {
    if (!ref) return Shared();
    JavaVM* vm = nullptr;
    env->GetJavaVM(&vm);
    return Shared(vm, static_cast<T>(Kind::make(env, ref)));
  }
  // Gives up a reference of this kind that a holder kept (null allowed).
  // Safe with a Java exception pending, as the holder may die then.
  static void drop(JNIEnv* env, jobject ref) noexcept {
    if (ref) Kind::drop(env, ref);
  }
  Shared(Shared&& other) noexcept : vm_(other.vm_), ref_(std::exchange(other.ref_, nullptr)) {}
  Shared& operator=(Shared&& other) noexcept {
    Shared(std::move(other)).swap(*this);
    return *this;
  }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
  ~Shared() {
    if (!ref_) return;
    if (JNIEnv* env = current_env(vm_)) Kind::drop(env, ref_);
  }

  T get() const noexcept { return ref_; }
  // Hands the reference on: to a holder that owns it from then on, or to
  // a table that keeps it for the life of the process.
  T release() noexcept { return std::exchange(ref_, nullptr); }
  void swap(Shared& other) noexcept {
    std::swap(vm_, other.vm_);
    std::swap(ref_, other.ref_);
  }
  explicit operator bool() const noexcept { return ref_ != nullptr; }

 private:
  Shared(JavaVM* vm, T ref) noexcept : vm_(vm), ref_(ref) {}
  JavaVM* vm_ = nullptr;
  T ref_ = nullptr;
};
}  // namespace detail

template <class T = jobject>
using Global = detail::Shared<T, detail::GlobalKind>;
using Weak = detail::Shared<jweak, detail::WeakKind>;

// A JNI local frame: every local reference made while it is open dies when
// it closes, except the one result that keep() carries out.
class LocalFrame {
 public:
  explicit LocalFrame(JNIEnv* env, jint capacity = 16) noexcept
      : env_(env), open_(env->PushLocalFrame(capacity) == 0) {}
  // A frame not yet open, for a holder that opens it once it has an env.
  LocalFrame() noexcept : env_(nullptr), open_(false) {}
  ~LocalFrame() {
    if (open_) env_->PopLocalFrame(nullptr);
  }
  LocalFrame(const LocalFrame&) = delete;
  LocalFrame& operator=(const LocalFrame&) = delete;

  // False when the frame could not be opened: an OutOfMemoryError is then
  // pending in the VM.
  bool ok() const noexcept { return open_; }
  // Opens a frame made closed; false as ok() is.
  bool open(JNIEnv* env, jint capacity = 16) noexcept {
    env_ = env;
    open_ = env->PushLocalFrame(capacity) == 0;
    return open_;
  }
  // Closes the frame and returns `result` (a local reference of the frame,
  // or null) as a new local reference of the enclosing one.
  template <class T>
  T keep(T result) noexcept {
    if (!open_) return result;
    open_ = false;
    return static_cast<T>(env_->PopLocalFrame(result));
  }

 private:
  JNIEnv* env_;
  bool open_;
};

}  // namespace pelsor::jni
