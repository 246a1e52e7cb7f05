// Scripting the simulated desktop with JSON actions: loading a scene, playing a person, and
// reading the desktop's state back. The headless driver (orvela-ipc) hands it its lines
// {"sim": ACTION, "args": {...}}; tests use it the same way. docs/simulated-desktop.md lists the
// actions and the scene format.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/json/value.h"
#include "base/result.h"
#include "platform/sim/sim_desktop.h"
#include "platform/sim/sim_system.h"

namespace orvela::platform::sim {

// What the script needs from whoever runs it: time passing and background work settling.
struct ScriptHooks {
  // Lets the given time pass (the "wait" action, and the pauses inside a played gesture): on
  // virtual time it advances the clock; on the real clock it sleeps.
  std::function<void(std::chrono::milliseconds)> wait;
  // Waits until the program's background work that the last input started has finished (the
  // click-label lookup after a press, for one), so that a script gives the same answers each run.
  std::function<Status()> settle;
};

class SimScript {
 public:
  SimScript(std::shared_ptr<SimDesktop> desktop, std::shared_ptr<SimProcesses> processes,
            std::shared_ptr<SimSystem> system, ScriptHooks hooks);

  // Runs one action; the reply value, or the rejection text (an unknown action, bad arguments,
  // or a failure of the action itself). Actions run one at a time.
  Result<json::Value> run(const std::string& action, const json::Value& args);

 private:
  std::shared_ptr<SimDesktop> desktop_;
  std::shared_ptr<SimProcesses> processes_;
  std::shared_ptr<SimSystem> system_;
  ScriptHooks hooks_;
};

}  // namespace orvela::platform::sim
