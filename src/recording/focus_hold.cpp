#include "recording/focus_hold.h"

#include <algorithm>
#include <thread>
#include <optional>
#include <utility>

#include "base/log.h"
#include "desktop/accessibility_point.h"
#include "platform/platform.h"
#include "recording/listener.h"

namespace orvela::recording {

namespace {

int64_t mono_now() { return orvela::clock()->mono_ns(); }

// A line written now, past whatever is held.
void append_now(RecorderState& s, const std::string& line) {
  if (!s.recording || !s.events_file || !s.events_file->is_open()) return;
  s.events_file->append_line(line);
}

}  // namespace

// ---- What the focus is ----------------------------------------------------------------------------

FocusCheck check_focus(const platform::Platform& p) {
  const std::shared_ptr<platform::Accessibility>& accessibility = p.accessibility;
  if (!accessibility) return {FocusCheck::Answer::unknown, "no accessibility facility"};
  const Found<bool> password = accessibility->focused_is_password();
  if (password.failed()) return {FocusCheck::Answer::unknown, password.error()};
  if (password.found() && password.value()) return {FocusCheck::Answer::password, {}};
  return {FocusCheck::Answer::normal, {}};
}

FocusCheck ask_focus(const platform::Platform& p) {
  const std::shared_ptr<platform::Accessibility>& accessibility = p.accessibility;
  if (!accessibility) return {FocusCheck::Answer::unknown, "no accessibility facility"};
  const Found<platform::Element> focused = accessibility->focused_element();
  if (focused.failed()) return {FocusCheck::Answer::unknown, focused.error()};
  // The focus moved and no element has it: it went where the facility cannot see (a toolkit that
  // does not announce every field), which is no answer.
  if (!focused.found()) return {FocusCheck::Answer::unknown, "no element has the focus"};
  if (focused.value().is_password) return {FocusCheck::Answer::password, {}};
  return {FocusCheck::Answer::normal, {}};
}

bool note_focus_check(RecorderState& s, const FocusCheck& focus, uint64_t now_ms) {
  const bool held_back = focus.answer != FocusCheck::Answer::normal;
  const bool unknown = focus.answer == FocusCheck::Answer::unknown;
  const bool was_held_back = std::exchange(s.password_field_focused, held_back);
  const bool was_unknown = std::exchange(s.password_check_unknown, unknown);
  if (focus.answer == FocusCheck::Answer::password && (!was_held_back || was_unknown)) {
    log_line("🔒 Password field focused — keystrokes will NOT be recorded");
  }
  if (unknown && !was_unknown) {
    log_line("🔒 Password field check failed (" + focus.why + ") — keystrokes will NOT be recorded");
  }
  s.password_check_ms = now_ms;
  return held_back;
}

bool moves_focus(uint32_t vk) { return vk == 9 || vk == 13 || vk == 27; }

// ---- The waits ------------------------------------------------------------------------------------

void open_focus_wait(RecorderState& s, platform::Accessibility* accessibility,
                     std::chrono::milliseconds limit) {
  if (!s.focus_waits.empty() && !s.focus_waits.back().has_keys) s.focus_waits.pop_back();
  uint64_t seen = accessibility ? accessibility->focus_changes() : 0;
  // Keys still wait for an earlier focus: this one is announced after that one.
  if (!s.focus_waits.empty()) seen = std::max(seen, s.focus_waits.back().focus_seen + 1);
  s.focus_waits.push_back(FocusWait{
      s.next_focus_wait++, seen,
      mono_now() + std::chrono::duration_cast<std::chrono::nanoseconds>(limit).count(), false});
}

bool hold_key(RecorderState& s, platform::Accessibility* accessibility, std::string line) {
  if (s.focus_waits.empty()) return false;
  FocusWait& w = s.focus_waits.back();
  if (!w.has_keys) {
    // Past its limit, or its focus already announced: the focus is what the facility says now.
    const bool announced = accessibility && accessibility->focus_changes() > w.focus_seen;
    if (announced || mono_now() >= w.deadline_ns) {
      s.focus_waits.pop_back();
      return false;
    }
    w.has_keys = true;
  }
  s.held.push_back(HeldLine{std::move(line), w.id});
  return true;
}

namespace {

// Writes the held lines from the first one on while they are ready: up to a key whose focus is not
// known yet, or a press whose control is not.
void write_ready(RecorderState& s) {
  while (!s.held.empty()) {
    const HeldLine& h = s.held.front();
    if (h.focus_wait != 0 || h.press_ts != 0) break;
    append_now(s, h.line);
    s.held.pop_front();
  }
}

}  // namespace

void resolve_focus_wait(RecorderState& s, uint64_t id, const FocusCheck& focus) {
  if (s.focus_waits.empty() || s.focus_waits.front().id != id) return;
  const bool had_keys = s.focus_waits.front().has_keys;
  s.focus_waits.pop_front();
  const bool drop = had_keys && note_focus_check(s, focus, store::now_ms());
  // The keys of this wait are judged wherever they stand; they are written in their place.
  for (auto it = s.held.begin(); it != s.held.end();) {
    if (it->focus_wait != id) {
      ++it;
    } else if (drop) {
      it = s.held.erase(it);
    } else {
      it->focus_wait = 0;
      ++it;
    }
  }
  write_ready(s);
}

void hold_press(RecorderState& s, uint64_t press_ts, PressLine render) {
  s.held.push_back(HeldLine{{}, 0, press_ts == 0 ? 1 : press_ts, std::move(render)});
}

void complete_press(RecorderState& s, uint64_t press_ts, std::optional<std::string> label,
                    std::optional<store::ControlIdentity> target) {
  for (HeldLine& h : s.held) {
    if (h.press_ts == 0 || h.press_ts != press_ts) continue;
    h.line = h.render(std::move(label), std::move(target));
    h.press_ts = 0;
    h.render = nullptr;
    break;
  }
  write_ready(s);
}

void release_held(RecorderState& s, const FocusCheck& focus) {
  while (!s.focus_waits.empty()) resolve_focus_wait(s, s.focus_waits.front().id, focus);
  // Lines behind no wait cannot be left; write them all the same, a press without the identity it
  // lacks.
  while (!s.held.empty()) {
    HeldLine& h = s.held.front();
    if (h.press_ts != 0 && h.render) h.line = h.render(std::nullopt, std::nullopt);
    if (h.focus_wait == 0) append_now(s, h.line);
    s.held.pop_front();
  }
}

void flush_held_keys(const platform::Platform& p, const desktop::AccessibilityWorkers& workers,
                     const SharedRecorderState& state) {
  if (!state) return;
  const auto pressing = [&] {
    return state->with([](RecorderState& s) {
      return std::any_of(s.held.begin(), s.held.end(), [](const HeldLine& h) { return h.press_ts != 0; });
    });
  };
  const auto until =
      std::chrono::steady_clock::now() + desktop::click_identity_limit(workers) + kPressIdentityMargin;
  while (pressing() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const bool any = state->with([](RecorderState& s) { return !s.held.empty(); });
  if (!any) {
    state->with([](RecorderState& s) { s.focus_waits.clear(); });
    return;
  }
  const FocusCheck focus = ask_focus(p);
  state->with([&](RecorderState& s) { release_held(s, focus); });
}

// ---- The thread -----------------------------------------------------------------------------------

FocusHold::FocusHold(SharedRecorderState state, std::function<platform::Platform()> platform,
                     std::chrono::milliseconds limit)
    : state_(std::move(state)), platform_(std::move(platform)), limit_(limit) {
  thread_ = std::thread([this] { run(); });
}

FocusHold::~FocusHold() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void FocusHold::wake() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++wakes_;
    // The thread counts as running from here until it waits again, so that a script clock does not
    // move on before it has looked at the keys.
    if (!busy_) hold_ = ClockHold::for_new_thread();
  }
  cv_.notify_all();
}

void FocusHold::run() {
  uint64_t seen = 0;
  for (;;) {
    ClockHold hold;
    {
      std::unique_lock<std::mutex> lock(mu_);
      busy_ = false;
      mark_thread_idle();
      cv_.wait(lock, [&] { return stop_ || wakes_ != seen; });
      if (stop_) return;
      seen = wakes_;
      busy_ = true;
      hold = std::exchange(hold_, ClockHold());
    }
    hold.take();
    drain();
  }
}

void FocusHold::drain() {
  for (;;) {
    const std::optional<FocusWait> wait =
        state_->with([](RecorderState& s) -> std::optional<FocusWait> {
          if (s.held.empty() || s.focus_waits.empty()) return std::nullopt;
          return s.focus_waits.front();
        });
    if (!wait) return;
    const platform::Platform p = platform_ ? platform_() : platform::Platform{};
    const std::shared_ptr<platform::Accessibility>& accessibility = p.accessibility;
    // False once the wait has been resolved elsewhere (a stop flushed what was held).
    const auto still_oldest = [&] {
      return state_->with([&](RecorderState& s) {
        return !s.focus_waits.empty() && s.focus_waits.front().id == wait->id;
      });
    };
    FocusCheck focus;
    bool gone = false;
    for (;;) {
      if (!still_oldest()) {
        gone = true;
        break;
      }
      if (accessibility && accessibility->focus_changes() > wait->focus_seen) {
        focus = check_focus(p);
        break;
      }
      const int64_t now = mono_now();
      if (now >= wait->deadline_ns) {
        focus = ask_focus(p);
        break;
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          std::chrono::nanoseconds(wait->deadline_ns - now));
      if (accessibility && accessibility->wait_focus_change(wait->focus_seen, left)) continue;
      if (!still_oldest()) {
        gone = true;
        break;
      }
      // A facility that does not follow the focus answers at once: the rest of the limit passes
      // on the process clock.
      const int64_t after = mono_now();
      if (after < wait->deadline_ns) orvela::clock()->sleep_for(std::chrono::nanoseconds(wait->deadline_ns - after));
    }
    if (gone) continue;
    state_->with([&](RecorderState& s) { resolve_focus_wait(s, wait->id, focus); });
  }
}

}  // namespace orvela::recording
