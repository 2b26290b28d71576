#pragma once
// A value guarded by a mutex, for small state that several threads touch (counters, tables,
// the responder's context). Readers take a copy; writers run a function under the lock.
#include <mutex>
#include <utility>

namespace hearthwall {

template <class T>
class Box {
 public:
  Box() = default;
  explicit Box(T value) : value_(std::move(value)) {}
  Box(const Box&) = delete;
  Box& operator=(const Box&) = delete;

  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

  template <class F>
  decltype(auto) withLock(F&& body) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(body)(value_);
  }

  template <class F>
  decltype(auto) withLock(F&& body) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(body)(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace hearthwall
