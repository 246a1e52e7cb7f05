// The {"sim": ACTION, "args": {...}} lines of the headless driver: the time actions that the
// driver answers itself, and every other action handed to the simulated desktop's script.
//
//   "clock" {"at": MS or "YYYY-MM-DDTHH:MM:SSZ"}  goes over to virtual time at that wall time; on
//                                                 virtual time it moves the time forward to it (as
//                                                 "wait" does) and refuses to go back
//   "wait"  {"ms": N}    virtual time: advances the clock by N ms, settling at each step; real
//                        time: sleeps N ms
//   "settle"             waits until the background work is done and, on virtual time, every
//                        thread that the clock woke has gone back to sleep
//   "now"                the clock's time
// "clock", "wait" and "now" reply {"now_ms":N,"virtual":BOOL}; "settle" replies null. The shell,
// when given, is the one whose windows the script's "shell_window" reads back. Without a simulated
// desktop (the driver on a real desktop) every other action, "clock" included, is refused.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/json/value.h"
#include "base/result.h"
#include "base/time.h"
#include "platform/sim/sim_script.h"

namespace orvela::ipc_driver {

// The longest real-time "wait".
inline constexpr uint64_t kMaxRealWaitMs = 600'000;
// The longest single step of virtual time ("wait", or "clock" forward): one day.
inline constexpr uint64_t kMaxVirtualStepMs = 86'400'000;
// The latest wall time "clock" takes: the last millisecond of 2261.
inline constexpr uint64_t kLatestClockMs = 9'214'646'399'999;

class SimLines {
 public:
  SimLines(std::shared_ptr<ScriptClock> clock, std::shared_ptr<platform::sim::SimDesktop> desktop,
           std::shared_ptr<platform::sim::SimProcesses> processes,
           std::shared_ptr<platform::sim::SimSystem> system,
           std::shared_ptr<platform::sim::SimShell> shell = nullptr);

  // Runs one action on the calling thread, which is the one that drives the clock. `args` is an
  // object (empty when the line had none).
  Result<json::Value> run(const std::string& action, const json::Value& args);

  // The "settle" action.
  Status settle();

  // The application is ending: a real-time wait in progress, and every later one, ends at once
  // with a failure. Safe from any thread.
  void interrupt();
  bool interrupted() const;

 private:
  Result<json::Value> clock_action(const json::Value& args);
  Result<json::Value> wait_action(const json::Value& args);
  // Lets the time pass: advances virtual time, or sleeps on real time.
  Status pass(std::chrono::milliseconds ms);
  json::Value now() const;

  std::shared_ptr<ScriptClock> clock_;
  std::unique_ptr<platform::sim::SimScript> script_;
  // The first failure of a wait inside a script action (its hook cannot answer one).
  std::optional<std::string> hook_failure_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool interrupted_ = false;
};

}  // namespace orvela::ipc_driver
