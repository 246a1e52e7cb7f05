#include "replay/focus.h"

#include <limits>
#include <vector>

#include "base/text.h"
#include "base/time.h"
#include "replay/environment.h"
#include "replay/gate.h"
#include "replay/waits.h"
#include "store/data_dir.h"

namespace orvela::replay {

bool names_match(std::string_view a, std::string_view b) {
  const std::string la = text::to_lower(a);
  const std::string lb = text::to_lower(b);
  return text::contains(la, lb) || text::contains(lb, la);
}

namespace {

// After an activation: how often and how far apart the window in front is read.
constexpr uint64_t kActivatePollPauseMs = 100;
constexpr int kActivatePolls = 30;
// The pause between two looks of wait_for_app_window.
constexpr uint64_t kWindowWaitPauseMs = 500;

constexpr const char* kPromptUpText = "a security prompt is up";

// Whether a window is one of the application's: the same rule as the step's input is held to, so
// that a window brought forward is one the step may send its input to.
bool is_app_window(const platform::Platform& p, const platform::WindowInfo& w, const store::AppName& app) {
  if (!p.windows || w.process_id == p.windows->own_process_id()) return false;
  return belongs_to_app(p, w.handle, app);
}

// Whether the activated window, or another window of the application (a dialog it opened), is in
// front.
bool activated_in_front(const platform::Platform& p, platform::WindowHandle activated, const store::AppName& app) {
  auto front = p.windows->foreground_window();
  if (!front || front->process_id == p.windows->own_process_id()) return false;
  return front->handle == activated || is_app_window(p, *front, app);
}

}  // namespace

std::optional<std::string> target_process_name(const platform::Platform& p, desktop::DesktopMemory& memory) {
  if (!p.windows) return std::nullopt;
  const auto handle = desktop::target_window(p, memory);
  if (!handle) return std::nullopt;
  auto info = p.windows->window(*handle);
  if (!info || info->process_id == 0) return std::nullopt;
  const std::string& path = info->exe_path;
  // The file name: after the last separator (a backslash, or a slash on a system that uses it).
  const size_t cut = path.find_last_of("\\/");
  std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  if (name.empty()) return std::nullopt;
  if (name.size() >= 4 && text::to_lower(name.substr(name.size() - 4)) == ".exe") {
    if (name.size() == 4) return std::nullopt;
    name.resize(name.size() - 4);
  }
  return name;
}

Result<std::vector<platform::WindowInfo>> app_windows(const platform::Platform& p, const store::AppName& app) {
  std::vector<platform::WindowInfo> out;
  if (!p.windows || text::trim(app.name).empty()) return out;
  Result<std::vector<platform::WindowInfo>> all = p.windows->top_level_windows();
  if (!all.ok()) return err(all.error());
  for (platform::WindowInfo& w : all.value()) {
    if (w.visible && is_app_window(p, w, app)) out.push_back(std::move(w));
  }
  return out;
}

bool app_in_front(const platform::Platform& p, const store::AppName& app) {
  if (!p.windows) return false;
  auto front = p.windows->foreground_window();
  return front && is_app_window(p, *front, app);
}

Activation activate_app_window(const RunContext& run, const store::AppName& app) {
  using Outcome = Activation::Outcome;
  const platform::Platform& p = run.platform;
  if (!p.windows) return {Outcome::no_window, {}};
  Result<std::vector<platform::WindowInfo>> windows = app_windows(p, app);
  if (!windows.ok()) return {Outcome::unknown, windows.error()};
  if (windows->empty()) return {Outcome::no_window, {}};
  const platform::WindowHandle target = windows->front().handle;

  // Within a run, the gate decides as for input: nothing once the run is stopped, nothing onto
  // this program's windows, a pause while the person works, nothing on the secure desktop or
  // while a security prompt is up.
  InputGate* gate = gate_of(p);
  if (gate) {
    if (Status admitted = gate->admit_action(target); !admitted.ok()) {
      return {gate->run_stopped() ? Outcome::stopped : Outcome::failed, admitted.error()};
    }
  }
  if (security_prompt_up(p)) return {Outcome::held, kPromptUpText};
  if (Status s = p.windows->activate_window(target); !s.ok()) {
    if (s.error() == platform::kActivationNotSupported) {
      return {Outcome::not_supported, "this desktop cannot bring a window to the front"};
    }
    return {Outcome::failed, s.error()};
  }
  for (int poll = 0; poll <= kActivatePolls; ++poll) {
    if (activated_in_front(p, target, app)) return {Outcome::in_front, {}};
    if (poll == kActivatePolls) break;
    if (!run_sleep(run, kActivatePollPauseMs) || (gate && gate->run_stopped())) {
      return {Outcome::stopped, std::string(kStoppedText)};
    }
  }
  return {Outcome::failed, "the window did not come to the front"};
}

bool bring_app_forward(const RunContext& run, std::string_view window_title) {
  return bring_step_app_forward(run, store::AppName(store::app_from_title(window_title)));
}

bool bring_step_app_forward(const RunContext& run, const store::AppName& app) {
  const platform::Platform& p = run.platform;
  // A name that is empty names no window.
  if (text::trim(app.name).empty()) return false;
  // Already in front: the window in front belongs to the application, by the rule its input is
  // held to (a title that merely holds the name, such as a browser's page about it, does not).
  if (app_in_front(p, app)) return true;
  return activate_app_window(run, app).outcome == Activation::Outcome::in_front;
}

bool wait_for_app_window(const RunContext& run, const store::AppName& app, uint64_t seconds) {
  const std::shared_ptr<Clock> c = clock();
  // The deadline in nanoseconds, held within range for a huge number of seconds.
  constexpr uint64_t kMaxSeconds = static_cast<uint64_t>(std::numeric_limits<int64_t>::max() / 1000000000) / 2;
  const int64_t span = static_cast<int64_t>(std::min(seconds, kMaxSeconds)) * 1000000000;
  const int64_t deadline = c->mono_ns() + span;
  while (c->mono_ns() < deadline) {
    if (run.stopped()) return false;
    if (app_in_front(run.platform, app)) return true;
    if (!run_sleep(run, kWindowWaitPauseMs)) return false;
  }
  return false;
}

}  // namespace orvela::replay
