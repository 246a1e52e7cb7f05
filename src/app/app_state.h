// The application state of one run.
#pragma once

#include <memory>
#include <optional>

#include "app/run_flags.h"
#include "base/guarded.h"
#include "desktop/accessibility_worker.h"
#include "local_ai/servers.h"
#include "local_ai/shimmy.h"
#include "local_ai/vision.h"
#include "desktop/desktop_memory.h"
#include "patterns/commands.h"
#include "patterns/task_groups.h"
#include "recording/recorder_state.h"
#include "recording/session.h"
#include "replay/replay_status.h"
#include "store/boxes.h"
#include "store/last_match.h"
#include "store/pattern_store.h"
#include "store/replay_memory.h"

namespace orvela::app {

// Created once by run and handed to the shell as managed state; commands reach it through the
// shell's managed-state lookup. Each field sits behind its own mutex; the shared ones are also
// held by the background threads.
struct AppState {
  recording::SharedRecorderState recorder_state;
  replay::SharedReplayStatus replay_status;
  // How many session analyses run; "processing" while above 0.
  recording::ProcessingCount processing;
  // The folders whose analysis runs.
  recording::RunningAnalyses running_analyses;
  recording::SharedActiveSession active_session;
  patterns::LastMatchSlot last_match;
  RunFlagsPtr flags;
  // The accessibility workers that the recording and the replay ask the control at a point on.
  std::shared_ptr<desktop::AccessibilityWorkers> accessibility_workers =
      std::make_shared<desktop::AccessibilityWorkers>();
  // Where the local model servers answer and their programs are found.
  local_ai::LocalServers local_servers;
  // The vision model, found once for the run by the first of the recording and the replay to ask.
  std::shared_ptr<local_ai::VisionModelOnce> vision_model = std::make_shared<local_ai::VisionModelOnce>();
  // The Shimmy server that the commands start (the exit path stops the same one).
  std::shared_ptr<local_ai::ShimmyServer> shimmy = std::make_shared<local_ai::ShimmyServer>();
  // The patterns of the pattern folder, held for the commands, the analyses and the background
  // match.
  std::shared_ptr<store::PatternStore> patterns = std::make_shared<store::PatternStore>();
  // The replays that run now: marked by the replay commands' runs, looked at by the commands that
  // change what a run reads or saves.
  std::shared_ptr<store::RunningReplays> running_replays =
      std::make_shared<store::RunningReplays>();
  // boxes.json and group_meta.json as the listings hold them.
  std::shared_ptr<store::BoxesCache> boxes = std::make_shared<store::BoxesCache>();
  std::shared_ptr<patterns::GroupMetaCache> group_meta =
      std::make_shared<patterns::GroupMetaCache>();
  // The window taken for the one in front and the screen size, as the recording and the replay
  // both remember them.
  std::shared_ptr<desktop::DesktopMemory> desktop_memory = std::make_shared<desktop::DesktopMemory>();
};

// A fresh state as run creates it; the recorder state, the last-match slot and the run's flags are
// the given shared objects (the set-up hook holds second references to them). No flags: new ones.
std::shared_ptr<AppState> make_app_state(recording::SharedRecorderState recorder_state,
                                         patterns::LastMatchSlot last_match,
                                         RunFlagsPtr flags = nullptr);

}  // namespace orvela::app
