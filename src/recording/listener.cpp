#include "recording/listener.h"

#include <algorithm>

#include <cmath>
#include <thread>
#include <type_traits>

#include "base/log.h"
#include "base/rt.h"
#include "base/time.h"
#include "base/utf8.h"
#include "desktop/foreground.h"
#include "desktop/accessibility_point.h"
#include "platform/platform.h"
#include "recording/focus_hold.h"

namespace orvela::recording {

namespace {

// ---- The windows facility ------------------------------------------------------------------------

// The top-level window under the point and its owner process; nothing when there is none or a
// look-up fails.
std::optional<platform::WindowInfo> top_level_window_at(platform::Windows& w, double x, double y) {
  const std::optional<platform::WindowHandle> at = w.window_at(platform::to_pixel_point(x, y)).get();
  if (!at) return std::nullopt;
  const platform::WindowHandle root = w.root_window(*at).get().value_or(*at);
  return w.window(root).get();
}

// ---- Slow-callback reports -----------------------------------------------------------------------

int64_t elapsed_ms(int64_t since_mono_ns) {
  const int64_t ns = orvela::clock()->mono_ns() - since_mono_ns;
  return ns > 0 ? ns / 1'000'000 : 0;
}

// A short rendering of an event for the timing lines. A key event is only ever "key": the lines
// must not tell which keys were pressed.
std::string render(const platform::InputEvent& event) {
  if (std::holds_alternative<platform::KeyEvent>(event)) return "key";
  const auto& m = std::get<platform::MouseEvent>(event);
  switch (m.kind) {
    case platform::MouseEvent::Kind::move:
      return "move " + std::to_string(m.at.x) + "," + std::to_string(m.at.y);
    case platform::MouseEvent::Kind::button_down: return "press " + button_name(m.button);
    case platform::MouseEvent::Kind::button_up: return "release " + button_name(m.button);
    case platform::MouseEvent::Kind::wheel:
      return "wheel " + std::to_string(m.wheel_x) + "," + std::to_string(m.wheel_y);
  }
  return "input";
}

// ---- Handlers (the recorder lock held) -----------------------------------------------------------

void on_press(RecorderState& s, platform::PointerButton button, const HookShared& shared,
              const platform::Platform& p) {
  // Button events carry no position of their own: the press is where the pointer last moved.
  const double x = s.mouse_x;
  const double y = s.mouse_y;
  if (!s.recording || point_in_own_window(p, x, y)) return;
  s.button_down = true;
  s.press_x = x;
  s.press_y = y;
  s.drag_path.clear();
  s.press_ts = now_ms();
  if (shared.click_points) {
    // The send never waits; the lookup counts as background work until its answer is stored.
    (void)shared.click_points->send(ClickPoint{x, y, s.press_ts,
                                               std::make_shared<rt::WorkGauge::Token>(rt::background_work()),
                                               shared.recorder_state});
  }
  s.press_button = button_name(button);
  s.press_window = window_title_at_point(p, x, y);
  s.press_app = window_app_at_point(p, x, y);
  // The press may give another element the focus: the keys that follow wait until it is known.
  if (shared.focus_hold) {
    FocusWait click;
    click.cause = WaitCause::click;
    click.x = x;
    click.y = y;
    open_focus_wait(s, p.accessibility.get(), shared.focus_hold->limit(), click);
  }
}

void on_release(RecorderState& s, const HookShared& shared) {
  if (!s.recording || !s.button_down) return;
  s.button_down = false;
  const double dx = s.mouse_x - s.press_x;
  const double dy = s.mouse_y - s.press_y;
  const double distance = std::sqrt(dx * dx + dy * dy);
  std::string button = std::exchange(s.press_button, std::string());

  // The resolver's answer counts only when it is the answer for this press.
  std::optional<std::string> label;
  std::optional<store::ControlIdentity> target;
  bool answered = false;
  if (shared.resolved) {
    shared.resolved->with([&](std::optional<ResolvedPress>& slot) {
      if (slot && slot->press_ts == s.press_ts) {
        answered = true;
        label = std::move(slot->name);
        target = std::move(slot->target);
        slot.reset();
      }
    });
  }
  std::optional<std::string> window = std::exchange(s.press_window, std::nullopt);
  std::optional<std::string> app = std::exchange(s.press_app, std::nullopt);
  std::vector<std::array<double, 2>> path = std::exchange(s.drag_path, {});

  // The line of the press, with the identity of the control pressed.
  PressLine render;
  if (distance > kDragDistance && button == "left") {
    render = [drag = RecordedDrag{s.press_x, s.press_y, s.mouse_x, s.mouse_y, std::move(path), std::move(button),
                                  s.press_ts, std::nullopt, std::move(window), std::nullopt, std::move(app)}](
                 std::optional<std::string> name, std::optional<store::ControlIdentity> identity) mutable {
      drag.label = std::move(name);
      drag.target = std::move(identity);
      return event_line(drag);
    };
  } else {
    render = [click = RecordedClick{s.press_x, s.press_y, std::move(button), s.press_ts, std::nullopt,
                                    std::move(window), std::nullopt, std::move(app)}](
                 std::optional<std::string> name, std::optional<store::ControlIdentity> identity) mutable {
      click.label = std::move(name);
      click.target = std::move(identity);
      return event_line(click);
    };
  }
  // A quick click is released before the question about its control (asked off this thread at the
  // press) is answered: its line waits for the answer, and what comes after waits behind it.
  if (!answered && shared.click_points && shared.resolved) {
    if (s.recording && s.events_file && s.events_file->is_open()) hold_press(s, s.press_ts, std::move(render));
    return;
  }
  const std::string line = render(std::move(label), std::move(target));
  write_line(s, line);
}

void on_move(RecorderState& s, platform::Point at, RecorderStateCell& recorder) {
  s.mouse_x = at.x;
  s.mouse_y = at.y;
  if (s.recording) recorder.set_last_activity_ms(now_ms());
  if (!s.button_down || s.drag_path.size() >= kMaxDragPoints) return;
  const double ref_x = s.drag_path.empty() ? s.press_x : s.drag_path.back()[0];
  const double ref_y = s.drag_path.empty() ? s.press_y : s.drag_path.back()[1];
  if (std::abs(s.mouse_x - ref_x) >= kDragStep || std::abs(s.mouse_y - ref_y) >= kDragStep) {
    s.drag_path.push_back({s.mouse_x, s.mouse_y});
  }
}

void on_wheel(RecorderState& s, int32_t vertical_units) {
  const int64_t notches = vertical_units / kWheelUnitsPerNotch;  // the fraction dropped
  if (notches == 0 || !s.recording) return;
  write_event(s, RecordedScroll{notches, now_ms()});
}

// The focus of a key press judged at once: the facility's answer in the window where the focus was
// last found (without a focus hold, wherever it is).
FocusCheck focus_now(const RecorderState& s, const HookShared& shared, const platform::Platform& p) {
  if (shared.focus_hold && !s.focus_place.found) {
    return {FocusCheck::Answer::unknown, s.focus_place.why};
  }
  return check_focus(p);
}

// Answers false when the key press was dropped.
bool on_key_press(RecorderState& s, const platform::KeyEvent& key, const HookShared& shared,
                  const platform::Platform& p) {
  const std::string name = key_name(key.vk);
  const uint64_t now = now_ms();
  std::optional<std::string> typed;
  if (key.typed != 0 && is_printable_char(key.typed)) typed = utf8::encode(key.typed);
  const bool types_char = typed.has_value();
  RecordedKey line{name, now, std::move(typed)};
  if (key.shortcut) line.shortcut = true;
  // A held key is written once the focus it went to is known, with that control.
  const KeyLine with_focus = [line](const std::optional<store::ControlIdentity>& focus) {
    RecordedKey at = line;
    at.focus = focus;
    return event_line(at);
  };
  platform::Accessibility* accessibility = p.accessibility.get();

  bool logged = true;
  bool held = false;
  if (shared.focus_hold && s.recording) {
    // Right after a click or a focus-moving key: held until the focus it went to is known.
    held = hold_key(s, accessibility, event_line(line), types_char, with_focus);
    if (!held) {
      // Another window in front, or a focus announced since it was last found: the focus is looked
      // for again before the key is judged.
      const Foreground fg = foreground_of(p);
      const uint64_t changes = accessibility ? accessibility->focus_changes() : 0;
      const FocusPlace& at = s.focus_place;
      if (!at.valid || at.window != fg.handle || at.seen != changes) {
        FocusWait change;
        change.cause = WaitCause::window;
        change.window = fg.handle;
        change.before = at.valid && at.window != fg.handle ? at.element : 0;
        open_focus_wait(s, accessibility, std::chrono::milliseconds(0), change);
        held = hold_key(s, accessibility, event_line(line), types_char, with_focus);
      }
    }
  }
  if (held) {
    shared.recorder_state->set_last_activity_ms(now);
    shared.focus_hold->wake();
  } else {
    // Every other key press is checked at once: a fast typist leaving a normal field for a password
    // field must not get a single key of the password into the log.
    const int64_t check_start = orvela::clock()->mono_ns();
    const FocusCheck focus = focus_now(s, shared, p);
    if (const int64_t took = elapsed_ms(check_start); took > kSlowPasswordCheckMs) {
      log_line("⏱ PW-field UIA check took " + std::to_string(took) + "ms (hook thread!)");
    }
    (void)note_focus_check(s, focus, now);
    logged = !drops_key(focus, types_char);
    if (!logged && focus.answer == FocusCheck::Answer::unknown) note_left_out(s, s.focus_place.app, focus.why);
    if (logged && s.recording) {
      shared.recorder_state->set_last_activity_ms(now);
      if (shared.focus_hold && s.focus_place.found) line.focus = s.focus_place.identity;
      write_event(s, line);
    }
  }
  if (shared.focus_hold && s.recording && moves_focus(key.vk)) {
    FocusWait moved;
    moved.cause = WaitCause::key;
    moved.vk = key.vk;
    open_focus_wait(s, accessibility, shared.focus_hold->limit(), moved);
  }
  return logged;
}

// The keyboard's input goes elsewhere now (another window has the X input focus, or is the active
// window): the keys from here on wait for the focus that window gives. The focus the window
// announces from this moment counts, even before the first key. A wait that a click or a
// focus-moving key opened just before, and that holds no key yet, stays: that input made the
// change, and its wait knows more (a click's point). A change told again for the same window
// while keys wait for its focus leaves that wait as it is; a wait that holds no key yet is opened
// anew.
void on_input_focus(RecorderState& s, const HookShared& shared, const platform::Platform& p) {
  if (!s.recording || !shared.focus_hold) return;
  const Foreground fg = foreground_of(p);
  if (!s.focus_waits.empty()) {
    const FocusWait& newest = s.focus_waits.back();
    const bool open = newest.has_keys || orvela::clock()->mono_ns() < newest.final_ns;
    if (open && !newest.has_keys && newest.cause != WaitCause::window) return;
    if (open && newest.has_keys && newest.cause == WaitCause::window && newest.window == fg.handle) return;
  }
  const FocusPlace& at = s.focus_place;
  // The focus is known in that window already, and none was announced since it was found: the
  // change is told late, after a key that looked for the focus itself. The keys from here on are
  // judged at once by that focus, as they would be had the change been told in time; a wait
  // would hold them until the next focus announced, which a later Tab or click brings, and judge
  // them by that one. Not while keys still wait: their focus decides where the focus is.
  const bool keys_wait =
      std::any_of(s.focus_waits.begin(), s.focus_waits.end(), [](const FocusWait& w) { return w.has_keys; });
  const uint64_t changes = p.accessibility ? p.accessibility->focus_changes() : 0;
  if (!keys_wait && at.valid && at.window == fg.handle && at.seen == changes) {
    s.focus_waits.clear();  // a wait holding no key, for a window no longer in front
    return;
  }
  FocusWait change;
  change.cause = WaitCause::window;
  change.window = fg.handle;
  change.before = at.valid && at.window != fg.handle ? at.element : 0;
  open_focus_wait(s, p.accessibility.get(), shared.focus_hold->limit(), change);
}

// Answers false when the event was a key press dropped for a password field.
bool handle(RecorderState& s, const platform::InputEvent& event, const HookShared& shared,
            const platform::Platform& p) {
  if (const auto* key = std::get_if<platform::KeyEvent>(&event)) {
    if (!key->down) return true;  // releases are not logged
    return on_key_press(s, *key, shared, p);
  }
  const auto& m = std::get<platform::MouseEvent>(event);
  switch (m.kind) {
    case platform::MouseEvent::Kind::move: on_move(s, m.at, *shared.recorder_state); break;
    case platform::MouseEvent::Kind::button_down: on_press(s, m.button, shared, p); break;
    case platform::MouseEvent::Kind::button_up: on_release(s, shared); break;
    case platform::MouseEvent::Kind::wheel: on_wheel(s, m.wheel_y); break;
  }
  return true;
}

}  // namespace

// ---- Lines ---------------------------------------------------------------------------------------

void write_line(RecorderState& state, const std::string& line) {
  if (!state.recording || !state.events_file || !state.events_file->is_open()) return;
  // Behind a held line, in the order of the input.
  if (!state.held.empty()) {
    state.held.push_back(HeldLine{line, 0});
    return;
  }
  state.events_file->append_line(line);
}

void write_event(RecorderState& state, const RecordedEvent& event) { write_line(state, event_line(event)); }

// ---- Windows under a point -----------------------------------------------------------------------

bool point_in_own_window(const platform::Platform& p, double x, double y) {
  const std::shared_ptr<platform::Windows>& w = p.windows;
  if (!w) return false;
  const std::optional<platform::WindowInfo> top = top_level_window_at(*w, x, y);
  return top && top->process_id == w->own_process_id();
}

std::optional<std::string> window_title_at_point(const platform::Platform& p, double x, double y) {
  const std::shared_ptr<platform::Windows>& w = p.windows;
  if (!w) return std::nullopt;
  const std::optional<platform::WindowInfo> top = top_level_window_at(*w, x, y);
  if (!top || top->process_id == w->own_process_id()) return std::nullopt;
  // A pop-up (a menu, a combo box's list) is a window of its own that the window manager does
  // not manage: the press is in the window it belongs to.
  if (top->owner != 0) {
    const Result<std::vector<platform::WindowInfo>> managed = w->top_level_windows();
    const bool popup = managed.ok() && std::none_of(managed->begin(), managed->end(), [&](const platform::WindowInfo& m) {
                         return m.handle == top->handle;
                       });
    if (popup) {
      if (std::optional<std::string> owner = desktop::read_window_title(*w, top->owner)) return owner;
    }
  }
  return desktop::read_window_title(*w, top->handle);
}

std::optional<std::string> window_app_at_point(const platform::Platform& p, double x, double y) {
  const std::shared_ptr<platform::Windows>& w = p.windows;
  if (!w) return std::nullopt;
  const std::optional<platform::WindowInfo> top = top_level_window_at(*w, x, y);
  if (!top || top->process_id == w->own_process_id()) return std::nullopt;
  std::string program = desktop::window_program_of(*w, *top);
  if (program.empty()) return std::nullopt;
  return program;
}

// ---- The hook ------------------------------------------------------------------------------------

void on_input_event(const platform::InputEvent& event, const HookShared& shared) {
  if (!shared.recorder_state || !shared.recorder_state->recording_active.load()) return;
  // Synthetic input (a replay's, or any other program's flagged as such) is not the person's: it
  // is neither recorded nor counted as activity, and moves nothing the recorder tracks.
  const bool injected = std::visit([](const auto& e) { return e.injected; }, event);
  if (injected) return;
  const int64_t start = orvela::clock()->mono_ns();
  const std::string what = render(event);
  const platform::Platform p = shared.platform ? shared.platform() : platform::Platform{};
  shared.recorder_state->with([&](RecorderState& s) {
    if (const int64_t waited = elapsed_ms(start); waited > kSlowLockWaitMs) {
      log_line("⏱ hook waited " + std::to_string(waited) + "ms for the listener mutex (" + what +
               ")");
    }
    if (!handle(s, event, shared, p)) return;  // a dropped key press reports no total
    if (const int64_t total = elapsed_ms(start); total > kSlowCallbackMs) {
      log_line("⏱ hook callback total " + std::to_string(total) + "ms (" + what + ")");
    }
  });
}

void on_input_focus_change(const HookShared& shared) {
  if (!shared.recorder_state || !shared.recorder_state->recording_active.load()) return;
  const platform::Platform p = shared.platform ? shared.platform() : platform::Platform{};
  shared.recorder_state->with([&](RecorderState& s) { on_input_focus(s, shared, p); });
}

Result<platform::HookId> install_input_hook(HookShared shared) {
  if (!shared.platform) return err("no platform installed");
  const std::shared_ptr<platform::InputHook> hook = shared.platform().input_hook;
  if (!hook) return err("the platform has no input hook");
  if (!shared.focus_hold && shared.recorder_state) {
    shared.focus_hold = std::make_shared<FocusHold>(shared.recorder_state, shared.platform);
  }
  Result<platform::HookId> id =
      hook->install_hook([shared](const platform::InputEvent& e) { on_input_event(e, shared); });
  if (!id.ok()) return id;
  // Where the facility follows the input focus, a change opens the focus wait at once; elsewhere
  // the first key after the window in front changed opens it.
  Result<bool> watched = hook->watch_input_focus(
      id.value(), [shared = std::move(shared)] { on_input_focus_change(shared); });
  if (!watched.ok()) log_line("The input focus is not followed (" + watched.error() + ")");
  return id;
}

void input_listener_main(std::function<platform::Platform()> platform, ClickPoints click_points,
                         SharedRecorderState recorder_state, ResolvedLabel resolved) {
  Result<platform::HookId> installed = install_input_hook(HookShared{
      std::move(click_points), std::move(recorder_state), std::move(resolved), nullptr, std::move(platform)});
  if (!installed.ok()) return;
  // The hook is in: from here the thread only waits, so it stops counting as running for the
  // script clocks.
  mark_thread_idle();
  rt::wait_forever();
}

}  // namespace orvela::recording
