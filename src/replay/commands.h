// The replay's IPC commands: start_replay, stop_replay, get_replay_status, get_resume_point,
// check_human_takeover, get_diagnostic_report and apply_diagnostic_action.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/ipc/command.h"
#include "replay/run.h"
#include "store/replay_memory.h"

namespace orvela::replay {

// The run that start_replay started last: stop_replay stops it, and the next start_replay waits
// for it to end.
struct RunSlot {
  std::mutex mu;
  std::shared_ptr<RunControl> current;  // none before the first run
  bool starting = false;                // a start_replay is under way
};

// What the replay commands need from the application.
struct CommandServices {
  Services services;
  SharedReplayStatus status;
  // get_replay_status's reply, kept while the status does not change.
  Wired<ipc::PollReply> status_reply;
  // The platform bundle that a started run drives; asked at each start_replay.
  std::function<platform::Platform()> platform;
  // Whether the previous run of the program ended cleanly; none while unknown.
  std::function<std::optional<bool>()> last_shutdown_clean;
  // Whether a recording runs now: start_replay refuses then. None: no recording can run.
  std::function<bool()> recording_running;
  // The runs of these commands.
  Wired<RunSlot> runs;
  // The person's input, watched while a run of these commands runs.
  Wired<HumanInput> human_input;
  // The accessibility searches' samples and limits, kept from one run to the next.
  Wired<AccessibilitySearch> accessibility_search;
  // The replays that run now: each run marks its pattern here while it lives. The application's
  // own, which the commands that change what a run reads or saves look at.
  Wired<store::RunningReplays> running_replays;
  // What the runs remember of the desktop: the application's, shared with the recording.
  Wired<desktop::DesktopMemory> desktop_memory;
};

// Whether a worker started by these commands still runs (or a start_replay is under way).
bool replay_worker_running(const CommandServices& services);

// How long start_replay waits for a stopped run's worker to end before it refuses.
inline constexpr std::chrono::milliseconds kStoppedWorkerWait{2000};

// Registers every command of the replay.
void register_commands(ipc::CommandTable& table, const CommandServices& services);

// The parts, each registered by its own module.
void register_run_commands(ipc::CommandTable& table, const CommandServices& services);

}  // namespace orvela::replay
