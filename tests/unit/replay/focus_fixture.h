// A replay run on the simulated desktop for the focus, launch and takeover tests: a simulated
// bundle, a virtual process clock whose sleeps can make things happen at given moments, and the
// log lines the code under test writes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/value.h"
#include "base/log.h"
#include "base/time.h"
#include "desktop/foreground.h"
#include "platform/sim/sim_desktop.h"
#include "platform/sim/sim_scene.h"
#include "platform/sim/sim_system.h"
#include "replay/run.h"
#include "replay/takeover.h"
#include "replay/accessibility_elements.h"

namespace orvela::replay::sim_run {

// 2025-03-14T09:30:00Z
inline constexpr int64_t kStartWallNs = 1741944600000LL * 1000000;

// Virtual time that moves only when the code sleeps; actions scheduled at a moment run as soon as
// a sleep reaches it, on the sleeping thread.
class StepClock final : public Clock {
 public:
  StepClock() : inner_(kStartWallNs), start_mono_(inner_.mono_ns()) {}
  int64_t wall_ns() const override { return inner_.wall_ns(); }
  int64_t mono_ns() const override { return inner_.mono_ns(); }
  void sleep_for(std::chrono::nanoseconds d) override {
    inner_.sleep_for(d);
    std::vector<std::function<void()>> due;
    {
      std::lock_guard<std::mutex> lock(mu_);
      const int64_t now = elapsed_ms_locked();
      auto it = std::stable_partition(actions_.begin(), actions_.end(), [&](const auto& a) { return a.first > now; });
      for (auto d_it = it; d_it != actions_.end(); ++d_it) due.push_back(std::move(d_it->second));
      actions_.erase(it, actions_.end());
    }
    for (auto& f : due) f();
  }
  // Runs `action` once time has reached `ms` after the start.
  void at(int64_t ms, std::function<void()> action) {
    std::lock_guard<std::mutex> lock(mu_);
    actions_.emplace_back(ms, std::move(action));
  }
  // Moves time on without running anything.
  void advance(std::chrono::milliseconds d) { inner_.advance(d); }
  int64_t elapsed_ms() const {
    std::lock_guard<std::mutex> lock(mu_);
    return elapsed_ms_locked();
  }

 private:
  int64_t elapsed_ms_locked() const { return (inner_.mono_ns() - start_mono_) / 1000000; }
  VirtualClock inner_;
  const int64_t start_mono_;
  mutable std::mutex mu_;
  std::vector<std::pair<int64_t, std::function<void()>>> actions_;
};

class SimRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_ = platform::sim::make_platform(std::nullopt, kStartWallNs);
    platform_.clock = clock_;
    desktop_ = platform::sim::sim_desktop(platform_);
    old_clock_ = clock();
    set_clock(clock_);
    old_sink_ = set_log_sink([this](std::string_view line) {
      std::lock_guard<std::mutex> lock(log_mu_);
      log_.emplace_back(line);
    });
  }
  void TearDown() override {
    set_log_sink(old_sink_);
    set_clock(old_clock_);
  }

  // Replaces the desktop with a scene (JSON text); the windows' handles in scene order.
  std::vector<platform::WindowHandle> load(std::string_view scene) {
    auto value = json::parse(scene);
    EXPECT_TRUE(value.ok()) << value.error();
    auto s = platform::sim::read_scene(value.value(), desktop_->own_process_id());
    EXPECT_TRUE(s.ok()) << s.error();
    if (!s.ok()) return {};
    return desktop_->load_scene(std::move(s.value()));
  }

  std::vector<std::string> log() {
    std::lock_guard<std::mutex> lock(log_mu_);
    return log_;
  }

  RunContext run_context() {
    return RunContext{.platform = platform_,
                      .status = make_shared_guarded<ReplayStatus>(),
                      .services = {.reports = std::make_shared<Reporter>()},
                      .human_input = human_,
                      .accessibility_search = search_,
                      .desktop_memory = memory_,
                      .screen_words = std::make_shared<ScreenWords>()};
  }

  HumanInput& human() { return *human_; }
  desktop::DesktopMemory& desktop_memory() { return *memory_; }
  AccessibilitySearch& search() { return *search_; }
  // Accessibility workers that replace a worker stuck in one call for this long.
  static std::shared_ptr<desktop::AccessibilityWorkers> workers_with_stuck_limit(
      std::chrono::milliseconds limit) {
    desktop::AccessibilityWorkerOptions options;
    options.stuck_limit = limit;
    return std::make_shared<desktop::AccessibilityWorkers>(std::move(options));
  }
  // The searches go on under other limits, their samples kept, on these accessibility workers
  // (none: the same ones).
  void use_search_options(AccessibilitySearchOptions options,
                          std::shared_ptr<desktop::AccessibilityWorkers> workers = nullptr) {
    auto next = std::make_shared<AccessibilitySearch>(
        options, workers ? std::move(workers) : search_->shared_workers());
    next->timings().set(search_->timings().get());
    search_ = std::move(next);
  }

  std::string foreground_title() {
    auto fg = desktop_->foreground_window();
    return fg ? fg->title : std::string();
  }

  std::shared_ptr<StepClock> clock_ = std::make_shared<StepClock>();
  platform::Platform platform_;
  std::shared_ptr<platform::sim::SimDesktop> desktop_;
  // The person's input as the hooks of a run of this test see it.
  std::shared_ptr<HumanInput> human_ = std::make_shared<HumanInput>();
  // The accessibility searches' samples and limits.
  std::shared_ptr<AccessibilitySearch> search_ = std::make_shared<AccessibilitySearch>();
  // What the code under test remembers of the desktop (the window last taken for the one in front).
  std::shared_ptr<desktop::DesktopMemory> memory_ = std::make_shared<desktop::DesktopMemory>();

 private:
  std::shared_ptr<Clock> old_clock_;
  LogSink old_sink_;
  std::mutex log_mu_;
  std::vector<std::string> log_;
};

}  // namespace orvela::replay::sim_run
