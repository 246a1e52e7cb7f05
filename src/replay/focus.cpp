#include "replay/focus.h"

#include <chrono>
#include <limits>
#include <vector>

#include "base/text.h"
#include "base/time.h"
#include "desktop/foreground.h"
#include "replay/gate.h"
#include "replay/screen_labels.h"
#include "replay/accessibility_elements.h"
#include "store/data_dir.h"

namespace orvela::replay {

bool names_match(std::string_view a, std::string_view b) {
  const std::string la = text::to_lower(a);
  const std::string lb = text::to_lower(b);
  return text::contains(la, lb) || text::contains(lb, la);
}
namespace {

using std::chrono::milliseconds;

// The click on an application's name: the pause after the move and between press and release.
constexpr milliseconds kClickMovePause{100};
constexpr milliseconds kClickPressPause{50};
// After the click: how often and how far apart the window in front is read.
constexpr int kForwardPolls = 10;
constexpr milliseconds kForwardPollPause{500};
// After an activation: how often and how long the window in front is read.
constexpr milliseconds kActivatePollPause{100};
constexpr int kActivatePolls = 30;
// The pause between two looks of wait_for_app_window.
constexpr milliseconds kWindowWaitPause{500};

// Whether the label lies on one of this program's own windows (the window under its point, or the
// top-level window holding that one, belongs to this process). A point the windows facility
// cannot answer for counts as own: nothing is clicked there.
bool on_own_window(const platform::Platform& p, const desktop::ScreenLabel& label) {
  if (!p.windows) return true;
  auto at = p.windows->window_at(platform::Point{label.x, label.y});
  if (at.failed()) return true;
  if (!at) return false;  // the desktop itself
  if (is_own_process_window(p, *at)) return true;
  auto root = p.windows->root_window(*at);
  if (root.failed()) return true;
  return root && is_own_process_window(p, *root);
}

// The first label whose lower-cased text holds the lower-cased application name and that lies on
// no window of this program.
std::optional<desktop::ScreenLabel> first_naming(const platform::Platform& p,
                                                 const std::vector<desktop::ScreenLabel>& labels,
                                                 const std::string& app_lower) {
  for (const desktop::ScreenLabel& l : labels) {
    if (!text::contains(text::to_lower(l.text), app_lower)) continue;
    if (on_own_window(p, l)) continue;
    return l;
  }
  return std::nullopt;
}

// Whether the window in front is one of this program's, or has no title.
bool front_is_own_or_untitled(const platform::Platform& p) {
  if (!p.windows) return false;
  auto front = p.windows->foreground_window();
  if (!front) return false;
  return front->process_id == p.windows->own_process_id() || front->title.empty();
}

// Whether a window is one of the application's: the same rule as the step's input is held to, so
// that a window brought forward is one the step may send its input to.
bool is_app_window(const platform::Platform& p, const platform::WindowInfo& w, std::string_view app) {
  if (!p.windows || w.process_id == p.windows->own_process_id()) return false;
  return belongs_to_app(p, w.handle, app);
}

// Whether a window of the application (the activated one, or another of its windows such as a
// dialog it opened) is in front.
bool app_in_front(const platform::Platform& p, platform::WindowHandle activated, std::string_view app) {
  auto front = p.windows->foreground_window();
  if (!front) return false;
  if (front->process_id == p.windows->own_process_id()) return false;
  return front->handle == activated || is_app_window(p, *front, app);
}

void click_at(const platform::Platform& p, const desktop::ScreenLabel& label) {
  const std::shared_ptr<Clock> c = clock();
  // Failures of the injection are left to the poll that follows.
  if (p.injector) (void)p.injector->move_pointer(platform::Point{label.x, label.y});
  c->sleep_for(kClickMovePause);
  if (p.injector) (void)p.injector->send_button(platform::PointerButton::left, true);
  c->sleep_for(kClickPressPause);
  if (p.injector) (void)p.injector->send_button(platform::PointerButton::left, false);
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

Result<std::vector<platform::WindowInfo>> app_windows(const platform::Platform& p, std::string_view app) {
  std::vector<platform::WindowInfo> out;
  if (!p.windows || text::trim(app).empty()) return out;
  Result<std::vector<platform::WindowInfo>> all = p.windows->top_level_windows();
  if (!all.ok()) return err(all.error());
  for (platform::WindowInfo& w : all.value()) {
    if (w.visible && is_app_window(p, w, app)) out.push_back(std::move(w));
  }
  return out;
}

Activation activate_app_window(const platform::Platform& p, std::string_view app) {
  using Outcome = Activation::Outcome;
  if (!p.windows) return {Outcome::no_window, {}};
  Result<std::vector<platform::WindowInfo>> windows = app_windows(p, app);
  if (!windows.ok()) return {Outcome::unknown, windows.error()};
  if (windows->empty()) return {Outcome::no_window, {}};
  const platform::WindowHandle target = windows->front().handle;

  // Within a run, the gate decides as for input: nothing once the run is stopped, nothing onto
  // this program's windows, a pause while the person works, nothing on the secure desktop.
  InputGate* gate = gate_of(p);
  if (gate) {
    if (Status admitted = gate->admit_action(target); !admitted.ok()) {
      return {gate->run_stopped() ? Outcome::stopped : Outcome::failed, admitted.error()};
    }
  }
  if (Status s = p.windows->activate_window(target); !s.ok()) {
    if (s.error() == platform::kActivationNotSupported) {
      return {Outcome::not_supported, "this desktop cannot bring a window to the front"};
    }
    return {Outcome::failed, s.error()};
  }
  const std::shared_ptr<Clock> c = clock();
  for (int poll = 0; poll <= kActivatePolls; ++poll) {
    if (app_in_front(p, target, app)) return {Outcome::in_front, {}};
    if (poll == kActivatePolls) break;
    c->sleep_for(kActivatePollPause);
    if (gate && gate->run_stopped()) return {Outcome::stopped, std::string(kStoppedText)};
  }
  return {Outcome::failed, "the window did not come to the front"};
}

bool bring_app_forward(const platform::Platform& p, desktop::DesktopMemory& memory,
                       AccessibilitySearch& search, std::string_view window_title) {
  const std::string app = store::app_from_title(window_title);
  const std::string app_lower = text::to_lower(app);

  // Already in front: by the program that owns the window, or by the window's title. When this
  // program's window or an untitled one is in front, the last window seen does not stand in for
  // it: the application is brought forward.
  if (!front_is_own_or_untitled(p)) {
    if (auto process = target_process_name(p, memory);
        process && !process->empty() && !app_lower.empty() && names_match(*process, app)) {
      return true;
    }
    if (auto title = desktop::foreground_window_title(p, memory)) {
      if (text::to_lower(store::app_from_title(*title)) == app_lower) return true;
      if (text::contains(text::to_lower(*title), app_lower)) return true;
    }
  }

  // A name that is empty names no window and nothing on screen.
  if (app_lower.empty()) return false;

  // A window of it, wherever it is, is activated; no input is sent. Only a desktop that cannot
  // activate a window has its name clicked.
  const Activation activation = activate_app_window(p, app);
  switch (activation.outcome) {
    case Activation::Outcome::in_front: return true;
    case Activation::Outcome::not_supported: break;
    case Activation::Outcome::no_window:
      if (p.windows && p.windows->can_activate_windows()) return false;
      break;
    case Activation::Outcome::failed:
    case Activation::Outcome::unknown:
    case Activation::Outcome::stopped: return false;
  }

  // Its name on screen: an element of the window in front (or of the taskbar), else an OCR word.
  std::optional<desktop::ScreenLabel> target =
      first_naming(p, uia_collect_named_elements(p, memory, search, "taskbar"), app_lower);
  if (!target) target = first_naming(p, ocr_screen_labels(p), app_lower);
  if (!target) return false;

  click_at(p, *target);

  const std::shared_ptr<Clock> c = clock();
  for (int poll = 0; poll < kForwardPolls; ++poll) {
    c->sleep_for(kForwardPollPause);
    auto title = desktop::foreground_window_title(p, memory);
    if (!title) continue;
    if (names_match(store::app_from_title(*title), app)) return true;
  }
  return false;
}

bool wait_for_app_window(const platform::Platform& p, desktop::DesktopMemory& memory, std::string_view app,
                         uint64_t seconds, const std::function<bool()>& give_up) {
  const std::shared_ptr<Clock> c = clock();
  const std::string wanted = text::to_lower(app);
  // The deadline in nanoseconds, held within range for a huge number of seconds.
  constexpr uint64_t kMaxSeconds = static_cast<uint64_t>(std::numeric_limits<int64_t>::max() / 1000000000) / 2;
  const int64_t span = static_cast<int64_t>(std::min(seconds, kMaxSeconds)) * 1000000000;
  const int64_t deadline = c->mono_ns() + span;
  while (c->mono_ns() < deadline) {
    if (auto title = desktop::foreground_window_title(p, memory); title && text::contains(text::to_lower(*title), wanted)) {
      return true;
    }
    if (give_up && give_up()) return false;
    c->sleep_for(kWindowWaitPause);
    if (give_up && give_up()) return false;
  }
  return false;
}

}  // namespace orvela::replay
