#include "sim_lines.h"

#include <utility>

namespace orvela::ipc_driver {

namespace {

constexpr int64_t kNsPerMs = 1'000'000;

std::string ms_text(uint64_t ms) { return std::to_string(ms); }

}  // namespace

SimLines::SimLines(std::shared_ptr<ScriptClock> clock,
                   std::shared_ptr<platform::sim::SimDesktop> desktop,
                   std::shared_ptr<platform::sim::SimProcesses> processes,
                   std::shared_ptr<platform::sim::SimSystem> system,
                   std::shared_ptr<platform::sim::SimShell> shell)
    : clock_(std::move(clock)) {
  // Without a simulated desktop (the driver on a real desktop) only the time actions run.
  if (!desktop) return;
  platform::sim::ScriptHooks hooks;
  hooks.wait = [this](std::chrono::milliseconds ms) {
    const Status s = pass(ms);
    if (!s.ok() && !hook_failure_) hook_failure_ = s.error();
  };
  hooks.settle = [this] { return settle(); };
  script_ = std::make_unique<platform::sim::SimScript>(std::move(desktop), std::move(processes),
                                                        std::move(system), std::move(hooks));
  script_->set_shell(std::move(shell));
}

Result<json::Value> SimLines::run(const std::string& action, const json::Value& args) {
  if (!script_ && (action == "clock" || (action != "wait" && action != "now" && action != "settle"))) {
    return err(action + ": the driver runs on the real desktop, which has no simulated desktop " +
               "and no virtual time; only \"wait\", \"now\" and \"settle\" run there");
  }
  if (action == "clock") return clock_action(args);
  if (action == "wait") return wait_action(args);
  if (action == "now") return now();
  if (action == "settle") {
    if (Status s = settle(); !s.ok()) return err("settle: " + s.error());
    return json::Value();
  }
  hook_failure_.reset();
  Result<json::Value> r = script_->run(action, args);
  // A wait inside the action that could not settle makes the action's answer unreliable.
  if (r.ok() && hook_failure_) return err(action + ": " + *std::exchange(hook_failure_, std::nullopt));
  return r;
}

Status SimLines::settle() { return clock_->settle(); }

Result<json::Value> SimLines::clock_action(const json::Value& args) {
  const json::Value* at = args.find("at");
  int64_t wall_ns = 0;
  if (at && at->is_string()) {
    Result<int64_t> parsed = parse_utc_time(at->as_string());
    if (!parsed.ok()) return err("clock: `at`: " + parsed.error());
    wall_ns = *parsed;
  } else if (at && at->is_u64()) {
    if (at->as_u64() > kLatestClockMs) {
      return err("clock: `at` must be at most " + ms_text(kLatestClockMs) +
                 " (the end of 2261), got " + ms_text(at->as_u64()));
    }
    wall_ns = static_cast<int64_t>(at->as_u64()) * kNsPerMs;
  } else if (at && at->is_number() && at->is_i64()) {
    return err("clock: `at` must not lie before 1970");
  } else {
    return err(
        "clock: `at` must be Unix milliseconds (a whole number) or a UTC time like "
        "2025-03-14T09:30:00Z");
  }

  if (!clock_->is_virtual()) {
    if (Status s = clock_->switch_to_virtual(wall_ns); !s.ok()) return err("clock: " + s.error());
    return now();
  }
  const int64_t current = clock_->wall_ns();
  if (wall_ns < current) {
    return err("clock: virtual time is at " + std::to_string(current / kNsPerMs) +
               " ms and cannot go back to " + std::to_string(wall_ns / kNsPerMs) + " ms");
  }
  const int64_t step = wall_ns - current;
  if (step > static_cast<int64_t>(kMaxVirtualStepMs) * kNsPerMs) {
    return err("clock: a step forward is at most " + ms_text(kMaxVirtualStepMs) +
               " ms (one day), this one is " + std::to_string(step / kNsPerMs) + " ms");
  }
  if (Status s = clock_->advance(std::chrono::nanoseconds(step)); !s.ok()) {
    return err("clock: " + s.error());
  }
  return now();
}

Result<json::Value> SimLines::wait_action(const json::Value& args) {
  const json::Value* ms = args.find("ms");
  if (!ms || !ms->is_u64()) return err("wait: `ms` must be a whole number of milliseconds");
  const bool on_virtual = clock_->is_virtual();
  const uint64_t limit = on_virtual ? kMaxVirtualStepMs : kMaxRealWaitMs;
  if (ms->as_u64() > limit) {
    return err("wait: `ms` must be at most " + ms_text(limit) + " on " +
               (on_virtual ? "virtual" : "real") + " time");
  }
  if (Status s = pass(std::chrono::milliseconds(ms->as_u64())); !s.ok()) {
    return err("wait: " + s.error());
  }
  return now();
}

Status SimLines::pass(std::chrono::milliseconds ms) {
  if (ms.count() < 0) return err("a wait of " + std::to_string(ms.count()) + " ms");
  const uint64_t n = static_cast<uint64_t>(ms.count());
  if (clock_->is_virtual()) {
    if (n > kMaxVirtualStepMs) {
      return err("a wait of " + ms_text(n) + " ms is longer than one day of virtual time");
    }
    return clock_->advance(ms);
  }
  if (n > kMaxRealWaitMs) {
    return err("a wait of " + ms_text(n) + " ms is longer than " + ms_text(kMaxRealWaitMs) +
               " ms of real time");
  }
  std::unique_lock<std::mutex> lock(mu_);
  if (cv_.wait_for(lock, ms, [&] { return interrupted_; })) return err("the application is exiting");
  return {};
}

void SimLines::interrupt() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    interrupted_ = true;
  }
  cv_.notify_all();
}

bool SimLines::interrupted() const {
  std::lock_guard<std::mutex> lock(mu_);
  return interrupted_;
}

json::Value SimLines::now() const {
  json::Object o;
  o.emplace("now_ms", json::Value(unix_ms(*clock_)));
  o.emplace("virtual", json::Value(clock_->is_virtual()));
  return json::Value(std::move(o));
}

}  // namespace orvela::ipc_driver
