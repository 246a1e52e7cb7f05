// What every part of a replay run shares: the platform bundle the run drives, the status record
// the pages poll, and what the run needs of the application.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <optional>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/time.h"
#include "base/wired.h"
#include "desktop/desktop_memory.h"
#include "platform/platform.h"
#include "platform/shell.h"
#include "replay/replay_status.h"
#include "replay/reporter.h"
#include "replay/screen_words.h"
#include "replay/takeover.h"
#include "replay/accessibility_elements.h"

namespace orvela::replay {

// What the replay needs from the application.
struct Services {
  // The analytics endpoint without a trailing slash, asked at each report.
  std::function<std::string()> analytics_url;
  // The application's version, sent with every report.
  std::string version;
  // The shell, for the recorder pill ("recorder").
  std::weak_ptr<platform::Shell> shell;
  // The local vision model's name, when one was found (unset: none).
  std::function<std::optional<std::string>()> vision_model;
  // A description of the screen image file by the named vision model (unset: none).
  std::function<std::optional<std::string>(const std::filesystem::path& image, const std::string& model)>
      describe_screen;
  // Sends the replay's analytics reports.
  Wired<Reporter> reports;
};

// One run's own stop request and end, shared by its worker and the commands. A stop is never
// taken back: a later run has a control of its own.
class RunControl {
 public:
  // stop_replay: the worker injects nothing more and ends at its next check.
  void request_stop();
  bool stop_requested() const;
  // The worker's last act: it injects and writes nothing after it.
  void mark_ended();
  bool ended() const;
  // Waits in real time until the worker has ended, at most `limit`; true when it has.
  bool wait_ended(std::chrono::milliseconds limit) const;
  // Fired by request_stop: it ends the run's waits at once.
  WakeSignal& wake() { return wake_; }

 private:
  WakeSignal wake_;
  mutable std::mutex mu_;
  mutable std::condition_variable ended_cv_;
  bool stop_ = false;
  bool ended_ = false;
};

class InputGate;

// Handed to every part of one run: the run uses this bundle and never looks the installed one up.
struct RunContext {
  platform::Platform platform;
  SharedReplayStatus status;
  Services services;
  // The run's own stop request; none outside a run (a step performed on its own never stops). The
  // worker always has one.
  std::shared_ptr<RunControl> control;
  // Multiplied into every recorded screen coordinate: current DPI / recorded DPI, set for this run
  // alone by start_replay (1.0 without a usable hardware context).
  double scale = 1.0;
  // While the worker runs: the check that every injected event passes (set by the worker; the
  // platform's injector is then the gate's).
  std::shared_ptr<InputGate> gate;
  // The person's input as the hooks see it: the commands' own, shared by their runs (a context of
  // its own for a step performed alone).
  Wired<HumanInput> human_input;
  // The accessibility searches' samples and limits: the commands' own, shared by their runs (a
  // search of its own for a step performed alone).
  Wired<AccessibilitySearch> accessibility_search;
  // What the replay remembers of the desktop (the window taken for the one in front, the screen's
  // size): the application's, which the recording shares (a memory of its own for a step performed
  // alone).
  Wired<desktop::DesktopMemory> desktop_memory;
  // The screen's words as the run last read them: its own, shared by its steps.
  Wired<ScreenWords> screen_words;

  // Whether the run was asked to stop: its control says so, or the status no longer runs
  // (stop_replay writes both). Never without a control.
  bool stopped() const;
};

}  // namespace orvela::replay
