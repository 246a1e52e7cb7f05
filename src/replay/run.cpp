#include "replay/run.h"

#include <chrono>

namespace orvela::replay {

void RunControl::request_stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  wake_.fire();
}

bool RunControl::stop_requested() const {
  std::lock_guard<std::mutex> lock(mu_);
  return stop_;
}

void RunControl::mark_ended() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ended_ = true;
  }
  ended_cv_.notify_all();
}

bool RunControl::ended() const {
  std::lock_guard<std::mutex> lock(mu_);
  return ended_;
}

bool RunControl::wait_ended(std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mu_);
  return ended_cv_.wait_for(lock, limit, [this] { return ended_; });
}

bool RunContext::stopped() const {
  if (!control) return false;
  if (control->stop_requested()) return true;
  return !status->with([](ReplayStatus& s) { return s.running; });
}

}  // namespace orvela::replay
