// The application state of one run.
#pragma once

#include <memory>
#include <optional>

#include "app/run_flags.h"
#include "base/guarded.h"
#include "base/wired.h"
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
  Wired<desktop::AccessibilityWorkers> accessibility_workers;
  // Where the local model servers answer and their programs are found.
  local_ai::LocalServers local_servers;
  // The vision model, found once for the run by the first of the recording and the replay to ask.
  Wired<local_ai::VisionModelOnce> vision_model;
  // The Shimmy server that the commands start (the exit path stops the same one).
  Wired<local_ai::ShimmyServer> shimmy;
  // The patterns of the pattern folder, held for the commands, the analyses and the background
  // match.
  Wired<store::PatternStore> patterns;
  // The replays that run now: marked by the replay commands' runs, looked at by the commands that
  // change what a run reads or saves.
  Wired<store::RunningReplays> running_replays;
  // boxes.json and group_meta.json as the listings hold them.
  Wired<store::BoxesCache> boxes;
  Wired<patterns::GroupMetaCache> group_meta;
  // The window taken for the one in front and the screen size, as the recording and the replay
  // both remember them.
  Wired<desktop::DesktopMemory> desktop_memory;
};

// A fresh state as run creates it; the recorder state, the last-match slot and the run's flags are
// the given shared objects (the set-up hook holds second references to them). No flags: new ones.
// Every other shared object of the state is made new here; run then puts in the ones that it
// shares with the exit paths.
std::shared_ptr<AppState> make_app_state(recording::SharedRecorderState recorder_state,
                                         patterns::LastMatchSlot last_match,
                                         RunFlagsPtr flags = nullptr);

}  // namespace orvela::app
