// An owner that keeps its object for the life of the process and never
// destroys it: for tables whose entries hold Python or JNI references,
// which must not be released while the process ends, when neither the
// interpreter lock nor the VM may be used any more.
#pragma once

#include <new>
#include <utility>

namespace pelsor {

template <class T>
class Forever {
 public:
  template <class... Args>
  explicit Forever(Args&&... args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  Forever(const Forever&) = delete;
  Forever& operator=(const Forever&) = delete;

  T& operator*() noexcept { return *get(); }
  T* operator->() noexcept { return get(); }

 private:
  T* get() noexcept { return std::launder(reinterpret_cast<T*>(storage_)); }
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace pelsor
