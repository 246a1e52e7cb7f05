// The replay's IPC commands: start_replay, stop_replay, get_replay_status, get_resume_point,
// check_human_takeover, get_diagnostic_report and apply_diagnostic_action.
#pragma once

#include <functional>
#include <optional>

#include "base/ipc/command.h"
#include "replay/run.h"

namespace orvela::replay {

// What the replay commands need from the application.
struct CommandServices {
  Services services;
  SharedReplayStatus status;
  // The platform bundle that a started run drives; asked at each start_replay.
  std::function<platform::Platform()> platform;
  // Whether the previous run of the program ended cleanly; none while unknown.
  std::function<std::optional<bool>()> last_shutdown_clean;
};

// Registers every command of the replay.
void register_commands(ipc::CommandTable& table, const CommandServices& services);

// The parts, each registered by its own module.
void register_run_commands(ipc::CommandTable& table, const CommandServices& services);

}  // namespace orvela::replay
