// A value behind its own mutex, shared by reference count between the threads that hold it.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace orvela {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  // Runs f with the value under the lock and returns what f returns.
  template <class F>
  auto with(F&& f) {
    std::lock_guard<std::mutex> lock(mu_);
    return f(value_);
  }

  T get() const {
    std::lock_guard<std::mutex> lock(mu_);
    return value_;
  }

  void set(T value) {
    std::lock_guard<std::mutex> lock(mu_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mu_;
  T value_{};
};

template <class T>
using Shared = std::shared_ptr<Guarded<T>>;

template <class T>
Shared<T> make_shared_guarded(T value = T{}) {
  return std::make_shared<Guarded<T>>(std::move(value));
}

}  // namespace orvela
