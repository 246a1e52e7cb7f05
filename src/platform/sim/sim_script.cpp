#include "platform/sim/sim_script.h"

namespace orvela::platform::sim {

SimScript::SimScript(std::shared_ptr<SimDesktop> desktop, std::shared_ptr<SimProcesses> processes,
                     std::shared_ptr<SimSystem> system, ScriptHooks hooks)
    : desktop_(std::move(desktop)),
      processes_(std::move(processes)),
      system_(std::move(system)),
      hooks_(std::move(hooks)) {}

Result<json::Value> SimScript::run(const std::string& action, const json::Value&) {
  return err("unknown simulated-desktop action: " + action);
}

}  // namespace orvela::platform::sim
