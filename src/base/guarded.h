// A value behind its own mutex, shared by reference count between the threads that hold it.
// Every change through with() or set() counts one generation: a reader that kept something made
// from the value (a poll's reply text) knows from an unchanged generation that it still holds.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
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
    ++generation_;
    return f(value_);
  }

  // Runs f with the value, read only, under the lock; the generation stays.
  template <class F>
  auto read(F&& f) const {
    std::lock_guard<std::mutex> lock(mu_);
    return f(static_cast<const T&>(value_));
  }

  // How many times the value was open to change (with) or set.
  uint64_t generation() const {
    std::lock_guard<std::mutex> lock(mu_);
    return generation_;
  }
  // The generation when the lock is free now; nothing when another thread holds it (a caller that
  // must not wait goes the slow way then).
  std::optional<uint64_t> generation_now() const {
    std::unique_lock<std::mutex> lock(mu_, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return generation_;
  }

  T get() const {
    std::lock_guard<std::mutex> lock(mu_);
    return value_;
  }

  void set(T value) {
    std::lock_guard<std::mutex> lock(mu_);
    ++generation_;
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mu_;
  T value_{};
  uint64_t generation_ = 0;
};

template <class T>
using Shared = std::shared_ptr<Guarded<T>>;

template <class T>
Shared<T> make_shared_guarded(T value = T{}) {
  return std::make_shared<Guarded<T>>(std::move(value));
}

}  // namespace orvela
