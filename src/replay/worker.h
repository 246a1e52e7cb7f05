// The replay worker: the thread that start_replay starts for one run of a pattern. It counts down,
// performs the pattern's steps one after the other with synthetic input, keeps the status up to
// date, hands control back whenever the person touches the mouse or keyboard, waits at security
// prompts, the secure desktop and log-in windows, and saves the pattern's replay memory at the
// start of every step and at the end of the run.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "replay/run.h"
#include "store/pattern.h"
#include "store/replay_memory.h"

namespace orvela::replay {

// How often the whole replay memory is saved during a run, at most.
inline constexpr std::chrono::milliseconds kMemorySaveInterval{5000};

// Everything start_replay hands to the worker; the worker owns it alone.
struct ReplayJob {
  // The id the run was started for: the replay memory is saved under it.
  std::string pattern_id;
  // 0-based index of the step to start from; none: the first.
  std::optional<uint64_t> resume_step;
  // The pattern's replay memory, prepared for this run (run count and time of the run set).
  store::ReplayMemory memory;
  std::vector<store::BehaviorStep> steps;
  std::vector<std::string> app_sequence;
  std::string dominant_app;
  // Where the person's task ended (the pattern's end_app): none when not known.
  std::optional<std::string> end_app;
  // The kind ("dialog" or "normal") and title of the window the task ended in (the pattern's
  // end_kind and end_title): none for patterns that do not know them.
  std::optional<std::string> end_kind;
  std::optional<std::string> end_title;
  std::string task_type;
  // Recorded text -> the text to type instead.
  std::map<std::string, std::string> variables;
  uint32_t total_steps = 0;
  // Marks the pattern as being replayed while the run lives (store::RunningReplays::mark).
  std::shared_ptr<void> running_mark;
  // The least real time between two saves of the whole memory during the run.
  std::chrono::milliseconds memory_save_interval = kMemorySaveInterval;
};

// What a click step answers.
enum class ClickResult {
  done,        // the click was performed and changed the screen (or could not be checked)
  no_effect,   // the click was performed but changed nothing, even after self-correction
  not_done,    // nothing was clicked (refused, failed, or skipped for earlier failures)
  skipped,     // the person chose to skip the step: not counted against the run
  failed,      // the run ends as failed (the status error says why)
  end_of_run,  // the run stops here (the status error says why)
};

// Performs the click step of index i (see click.h); `no_effect` is the run's mark of a click that
// had no effect.
using ClickPerformer = std::function<ClickResult(const RunContext& run, ReplayJob& job, size_t i,
                                                 std::string_view app, bool& no_effect)>;

// The body of the worker thread. Ends in one of four ways: normal (every step reached; announced
// as complete only when every step was done), stopped by a click step, cancelled (stop_replay),
// or failed (the first step's application could not be started, a permission prompt waited too
// long, or a destructive click failed). Every end gives the person back the mouse and keyboard
// hooks, the clickable pill, the machine's sleep and every key or button the run held; the run's
// control is marked ended last, after which the worker writes and injects nothing.
//
// Every event the run injects passes the run's input gate (gate.h): the run's platform is given
// the gate's injector. Every wait ends as soon as the run is asked to stop.
//
// The resume point is written at every step (a small file of its own) and the whole replay memory
// at the first step, at the end and at most every `memory_save_interval` of real time between. A
// resume point that its file does not take is kept by saving the whole memory at once (the file,
// which would stand over it, is removed): a kill loses at most the step in progress.
void run_replay(const RunContext& run, ReplayJob job);
// The same with another click performer (tests).
void run_replay(const RunContext& run, ReplayJob job, const ClickPerformer& click);

// Texts the worker writes into the status.
inline constexpr const char* kStoppedText = "Stopped by user";
inline constexpr const char* kPausedText = "⏸ Paused — you're in control. Resuming when you stop…";
inline constexpr const char* kResumingText = "Resuming…";
inline constexpr const char* kTakeoverText =
    "⏸ Human takeover detected — paused. Recording your correction...";
inline constexpr const char* kPermissionText =
    "🔒 Windows is asking for permission — please click Yes to continue";
inline constexpr const char* kPermissionTimeoutText =
    "Replay paused too long waiting for a Windows permission prompt.";
inline constexpr const char* kProblemsPrefix = "Replay finished with problems — ";
// After kProblemsPrefix, for a run whose every step was done but whose end state was not seen.
inline constexpr const char* kEndStateNotConfirmed = "its end state was not confirmed";
// A type step after a click in the same application that was not done or did not take, before any
// step that was done.
inline constexpr const char* kTypingAfterMissedClick =
    "Not typed: the control it was typed into was not clicked";
inline constexpr const char* kLoginText =
    "🔐 Login detected — please sign in, then replay resumes automatically";

// The program's own application name, the desktop and the system's pop-up host.
inline constexpr const char* kOwnAppName = "Orvela";
inline constexpr const char* kDesktopAppName = "Program Manager";
inline constexpr const char* kPopupHostName = "PopupHost";

}  // namespace orvela::replay
