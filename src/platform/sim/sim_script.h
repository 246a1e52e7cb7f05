// Scripting the simulated desktop with JSON actions: loading a scene, playing a person, and
// reading the desktop's state back. The headless driver (orvela-ipc) hands it its lines
// {"sim": ACTION, "args": {...}}; tests use it the same way. docs/simulated-desktop.md lists the
// actions and the scene format.
//
// Actions:
//   scene and world: load_scene, open_window, close_window, set_screen, set_sound_device,
//     set_failure, set_input_desktop, set_clipboard, move_control, remove_control, set_delay
//   a person: move, press, release, click, drag, type, key, scroll, switch_window, wait
//   explicit answers: add_element, clear_elements, set_ocr_words
//   read-back: windows, controls, focused, injected, invoked, launches, clipboard, screen, pointer,
//     keep_awake, shell_window
// Every action takes an object of arguments (null counts as {}); an unknown action, an unknown or
// missing argument, a value of the wrong kind or beyond its bound is rejected with a text that
// names it, before anything happens. A person's gesture calls ScriptHooks::settle after each
// press (button or key) and at its end, so that the work the input started finishes before the
// next input.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/json/value.h"
#include "base/result.h"
#include "platform/sim/sim_desktop.h"
#include "platform/sim/sim_shell.h"
#include "platform/sim/sim_system.h"

namespace orvela::platform::sim {

// What the script needs from whoever runs it: time passing and background work settling.
struct ScriptHooks {
  // Lets the given time pass (the "wait" action): on virtual time it advances the clock; on the
  // real clock it sleeps. Without it, "wait" is rejected.
  std::function<void(std::chrono::milliseconds)> wait;
  // Waits until the program's background work that the last input started has finished (the
  // click-label lookup after a press, for one), so that a script gives the same answers each run.
  // Without it, nothing is waited for; a failure rejects the action with its text.
  std::function<Status()> settle;
};

class SimScript {
 public:
  // Bounds of a person's gestures.
  static constexpr size_t kMaxTypedChars = 10000;
  static constexpr int64_t kMaxDragSteps = 1000;
  static constexpr int64_t kMaxWaitMs = 24LL * 60 * 60 * 1000;
  // The longest delay of a slow facility.
  static constexpr int64_t kMaxDelayMs = 60000;

  SimScript(std::shared_ptr<SimDesktop> desktop, std::shared_ptr<SimProcesses> processes,
            std::shared_ptr<SimSystem> system, ScriptHooks hooks);

  // The application shell whose windows "shell_window" reads back (none at start: that action
  // answers null).
  void set_shell(std::shared_ptr<SimShell> shell);

  // Runs one action; the reply value, or the rejection text (an unknown action, bad arguments,
  // or a failure of the action itself). Actions run one at a time.
  Result<json::Value> run(const std::string& action, const json::Value& args);

 private:
  std::shared_ptr<SimDesktop> desktop_;
  std::shared_ptr<SimProcesses> processes_;
  std::shared_ptr<SimSystem> system_;
  std::shared_ptr<SimShell> shell_;
  ScriptHooks hooks_;
  std::mutex run_mu_;  // one action at a time
};

}  // namespace orvela::platform::sim
