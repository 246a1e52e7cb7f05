#include "replay/run.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "base/text.h"
#include "base/time.h"
#include "store/data_dir.h"

namespace orvela::replay {

void sleep_ms(uint64_t ms) { orvela::clock()->sleep_for(std::chrono::milliseconds(ms)); }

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

bool run_sleep(const RunContext& run, uint64_t ms) {
  // Outside a run a wait is one sleep.
  if (!run.control) {
    sleep_ms(ms);
    return true;
  }
  if (run.stopped()) return false;
  (void)orvela::clock()->sleep_unless(std::chrono::milliseconds(ms), run.control->wake());
  return !run.stopped();
}

bool names_match(std::string_view a, std::string_view b) {
  const std::string la = text::to_lower(a);
  const std::string lb = text::to_lower(b);
  return text::contains(la, lb) || text::contains(lb, la);
}

std::optional<std::string> pattern_session_name(std::string_view pattern_id) {
  // Safe ids are ASCII, so characters are bytes.
  if (pattern_id.size() < 8) return std::nullopt;
  return std::string(pattern_id.substr(0, 8)) + "_" + std::string(pattern_id.substr(8, 6));
}

std::optional<std::filesystem::path> pattern_session_dir(std::string_view pattern_id) {
  std::optional<std::string> folder = pattern_session_name(pattern_id);
  if (!folder) return std::nullopt;
  return store::data_dir() / "sessions" / *folder;
}

bool debug_output(const platform::Platform& p) { return p.system && p.system->env("ORVELA_DEBUG").has_value(); }

std::string no_decimals(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", v);
  return buf;
}

std::string three_decimals(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

}  // namespace orvela::replay
