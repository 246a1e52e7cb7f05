// What the shell's handlers and the set-up hook use of the process: the shell, log-on start,
// console events, the brain rebuild of the exit flush, the recorder threads' bodies, and the way
// the process ends. run builds one; tests build their own.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "app/run_flags.h"
#include "base/result.h"
#include "base/wired.h"
#include "desktop/accessibility_worker.h"
#include "local_ai/shimmy.h"
#include "desktop/desktop_memory.h"
#include "patterns/commands.h"
#include "platform/host.h"
#include "platform/shell.h"
#include "recording/recorder_state.h"
#include "store/pattern_store.h"
#include "store/boxes.h"

namespace orvela::app {

// The bodies of the recorder's background threads, started by the set-up hook: the recording
// subsystem's (recorder_threads), or bodies that only idle (tests).
struct RecorderThreads {
  // "window-tracker": the recorder state, the last-match slot, the patterns that titles are matched
  // against and the application's desktop memory.
  std::function<void(recording::SharedRecorderState, patterns::LastMatchSlot,
                     std::shared_ptr<store::PatternStore>, std::shared_ptr<desktop::DesktopMemory>)>
      window_tracker;
  // "uia-resolver": the receiving end of the press points, the resolver's answer slot, the
  // application's accessibility workers and its desktop memory.
  std::function<void(recording::ClickPoints, recording::ResolvedLabel,
                     std::shared_ptr<desktop::AccessibilityWorkers>, std::shared_ptr<desktop::DesktopMemory>)>
      accessibility_resolver;
  // "input-listener": the sending end of the press points, the recorder state, the answer slot.
  std::function<void(recording::ClickPoints, recording::SharedRecorderState,
                     recording::ResolvedLabel)>
      input_listener;
};

// The recording subsystem's bodies: the window tracker, whose title changes are matched against
// the learned patterns (patterns::background_pattern_match), the click-label resolver and the
// input listener.
RecorderThreads recorder_threads();

// Bodies that wait until the process ends.
RecorderThreads idle_recorder_threads();

struct Env {
  // Held weakly: the shell keeps the handlers that hold this.
  std::weak_ptr<platform::Shell> shell;
  std::shared_ptr<platform::Autostart> autostart;
  std::shared_ptr<platform::ConsoleEvents> console;
  // Rebuilds and saves the brain rules (the exit flush's first step); the failure of the save.
  std::function<Status()> rebuild_brain;
  RecorderThreads recorder_threads = idle_recorder_threads();
  // At exit, before the flush: finishes a running recording the normal way within the time given,
  // saying what was and was not saved; false when a recording was not saved. Null: none to finish.
  std::function<bool(std::chrono::milliseconds)> finish_recording;
  // At start, on a thread of the set-up's: takes up the given session folders that an earlier
  // process left unindexed or unanalysed. Null: nothing is taken up.
  std::function<void(const std::vector<std::filesystem::path>&)> recover_sessions;
  // Ends the process with the code at once; nothing unwinds.
  std::function<void(int code)> end_process;
  // The run's shared values (the application state holds the same).
  Wired<RunFlags> flags;
  // The accessibility workers of the application (the application state holds the same).
  Wired<desktop::AccessibilityWorkers> accessibility_workers;
  // The Shimmy server that the commands started, stopped by the Ctrl-C handler (the application
  // state holds the same).
  Wired<local_ai::ShimmyServer> shimmy;
  // The application's pattern store (the application state holds the same).
  Wired<store::PatternStore> patterns;
  // boxes.json as the listings hold it, read ahead at start (the application state holds the same).
  Wired<store::BoxesCache> boxes;
  // What the recording and the replay remember of the desktop (the application state holds the
  // same).
  Wired<desktop::DesktopMemory> desktop_memory;
};

// How long the end of the process waits at most for whole-file writes still running on other
// threads, so that a stop does not leave a half-done write behind.
inline constexpr std::chrono::milliseconds kExitWriteWait{2000};

// Puts the desktop's accessibility back as the person had it (put_desktop_accessibility_back), waits
// (for at most write_wait) until no whole-file write of this process is half done, flushes
// standard output and error, then ends the process with the code (no other clean-up runs).
[[noreturn]] void end_process_now(int code, std::chrono::milliseconds write_wait = kExitWriteWait);

}  // namespace orvela::app
