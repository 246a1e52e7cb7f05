#include "recording/pill.h"

#include <algorithm>

#include "base/rt.h"
#include "base/time.h"
#include "recording/recorder_state.h"
#include "store/data_dir.h"

namespace orvela::recording {

namespace {

// On the UI thread: shows, restores and focuses the main window, each failure ignored. Answers
// whether the main window exists.
bool bring_main_back(platform::Shell& shell) {
  if (!shell.has_window(kMainWindowLabel)) return false;
  (void)shell.show(kMainWindowLabel);
  (void)shell.unminimize(kMainWindowLabel);
  (void)shell.set_focus(kMainWindowLabel);
  return true;
}

// On the UI thread: whether the keeper should go on, after applying the style when it should.
bool keep_styling(platform::Shell& shell) {
  if (!shell.has_window(kRecorderWindowLabel)) return false;
  const Result<bool> visible = shell.is_visible(kRecorderWindowLabel);
  if (!visible.ok() || !visible.value()) return false;
  (void)shell.apply_pill_style(kRecorderWindowLabel);
  return true;
}

}  // namespace

double pill_x(const platform::Monitor& monitor) {
  const double logical_width = static_cast<double>(monitor.width) / monitor.scale_factor;
  return std::max((logical_width - kPillWidth) * 0.5, 0.0);
}

void show_recorder_window(const std::weak_ptr<platform::Shell>& weak, const SharedRecorderState& recorder) {
  std::shared_ptr<platform::Shell> shell = weak.lock();
  if (!shell) return;
  // The time the pill page counts from, or nothing when there is no pill to show.
  const std::optional<std::optional<uint64_t>> shown = shell->on_ui([&]() -> std::optional<uint64_t> {
    if (shell->has_window(kMainWindowLabel)) (void)shell->minimize(kMainWindowLabel);
    if (!shell->has_window(kRecorderWindowLabel)) return std::nullopt;
    const uint64_t t = now_ms();
    if (Result<std::optional<platform::Monitor>> monitor =
            shell->current_monitor(kRecorderWindowLabel);
        monitor.ok() && monitor.value()) {
      (void)shell->set_position(kRecorderWindowLabel,
                                platform::Position{pill_x(*monitor.value()), kPillTop});
    }
    (void)shell->set_ignore_cursor_events(kRecorderWindowLabel, false);
    (void)shell->show(kRecorderWindowLabel);
    (void)shell->apply_pill_style(kRecorderWindowLabel);
    return t;
  });
  if (!shown || !*shown) return;

  if (recorder && !recorder->recorder_keeper_running.exchange(true)) {
    // On a script clock the keeper counts as running until its first sleep, so its ticks fall
    // at the same virtual times whatever the thread's start-up time.
    ClockHold hold = ClockHold::for_new_thread();
    Result<rt::Thread> keeper = rt::Thread::spawn("", [weak, recorder, hold]() mutable {
      hold.take();
      pill_keeper(weak, std::move(recorder));
    });
    if (!keeper.ok()) rt::panic("failed to spawn thread: " + keeper.error());
    keeper.value().detach();
  }
  shell->emit_all(kRecorderStartEvent, std::to_string(**shown));
}

void hide_recorder_window(const std::weak_ptr<platform::Shell>& weak) {
  std::shared_ptr<platform::Shell> shell = weak.lock();
  if (!shell) return;
  (void)shell->on_ui([&] {
    if (shell->has_window(kRecorderWindowLabel)) (void)shell->hide(kRecorderWindowLabel);
    (void)bring_main_back(*shell);
  });
}

void stop_recording_from_overlay(const std::weak_ptr<platform::Shell>& weak) {
  std::shared_ptr<platform::Shell> shell = weak.lock();
  if (!shell) return;
  const std::optional<bool> main_exists = shell->on_ui([&] {
    if (shell->has_window(kRecorderWindowLabel)) (void)shell->hide(kRecorderWindowLabel);
    return bring_main_back(*shell);
  });
  if (main_exists && *main_exists) shell->emit_all(kStopFromOverlayEvent, "null");
}

void pill_keeper(std::weak_ptr<platform::Shell> weak, SharedRecorderState recorder) {
  for (;;) {
    orvela::clock()->sleep_for(kKeeperInterval);
    std::shared_ptr<platform::Shell> shell = weak.lock();
    if (!shell) break;
    const std::optional<bool> go_on = shell->on_ui([&] { return keep_styling(*shell); });
    if (!go_on || !*go_on) break;
  }
  if (recorder) recorder->recorder_keeper_running.store(false);
}

}  // namespace orvela::recording
