#pragma once
// A callable that a higher library installs at start-up and lower code calls later.
// Calls copy the callable out under the lock, so a hook runs without holding it.
#include <mutex>
#include <utility>

template <class Fn>
class hook_slot {
 public:
  void set(Fn f) {
    std::lock_guard<std::mutex> g(lock_);
    fn_ = std::move(f);
  }
  Fn get() const {
    std::lock_guard<std::mutex> g(lock_);
    return fn_;
  }

 private:
  mutable std::mutex lock_;
  Fn fn_;
};
