// A virtual clock whose sleeps wait until the test moves time past their end, so that a thread
// that sleeps between ticks (the window tracker, the pill keeper) runs exactly the ticks the test
// lets pass, without real waiting.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "base/time.h"

namespace orvela::testing {

class GatedClock final : public Clock {
 public:
  explicit GatedClock(int64_t start_wall_ns) : wall_ns_(start_wall_ns) {}

  int64_t wall_ns() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return wall_ns_;
  }
  int64_t mono_ns() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return mono_ns_;
  }
  void sleep_for(std::chrono::nanoseconds d) override {
    std::unique_lock<std::mutex> lock(mu_);
    const int64_t until = mono_ns_ + d.count();
    ++sleepers_;
    ++sleeps_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return mono_ns_ >= until; });
    --sleepers_;
    cv_.notify_all();
  }

  // As sleep_for, ended early when the signal fires.
  bool sleep_unless(std::chrono::nanoseconds d, WakeSignal& wake) override {
    bool woken = false;
    const uint64_t id = wake.add([this, &woken] {
      std::lock_guard<std::mutex> lock(mu_);
      woken = true;
      cv_.notify_all();
    });
    if (id == 0) return false;
    {
      std::unique_lock<std::mutex> lock(mu_);
      const int64_t until = mono_ns_ + d.count();
      ++sleepers_;
      ++sleeps_;
      cv_.notify_all();
      cv_.wait(lock, [&] { return mono_ns_ >= until || woken; });
      --sleepers_;
      cv_.notify_all();
    }
    wake.remove(id);
    return !wake.fired();
  }

  // Moves time forward; the sleeps that end by then return.
  void advance(std::chrono::nanoseconds d) {
    std::lock_guard<std::mutex> lock(mu_);
    wall_ns_ += d.count();
    mono_ns_ += d.count();
    cv_.notify_all();
  }

  // Waits (at most 10 s of real time) until exactly n threads sleep; false on time-out.
  bool wait_for_sleepers(int n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return sleepers_ == n; });
  }

  int sleepers() const {
    std::lock_guard<std::mutex> lock(mu_);
    return sleepers_;
  }

  // How many sleeps have begun so far.
  int sleeps() const {
    std::lock_guard<std::mutex> lock(mu_);
    return sleeps_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int64_t wall_ns_;
  int64_t mono_ns_ = 0;
  int sleepers_ = 0;
  int sleeps_ = 0;
};

}  // namespace orvela::testing
