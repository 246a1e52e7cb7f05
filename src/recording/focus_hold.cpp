#include "recording/focus_hold.h"

#include <algorithm>
#include <thread>
#include <optional>
#include <utility>

#include "base/log.h"
#include "base/time.h"
#include "desktop/foreground.h"
#include "store/data_dir.h"
#include "desktop/accessibility_point.h"
#include "platform/platform.h"
#include "recording/listener.h"
#include "recording/tracker.h"

namespace orvela::recording {

namespace {

int64_t mono_now() { return orvela::clock()->mono_ns(); }

// At most this many applications are named as left out in one recording.
constexpr size_t kMaxLeftOutApps = 64;
// A stop judges at most this many waits (keys pressed during the stop open no more than a few).
constexpr int kMaxStopRounds = 64;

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
  // No element has the focus: the key goes where the facility cannot see.
  if (!password.found()) return {FocusCheck::Answer::unknown, std::string(kNoFocusedElement)};
  if (password.value()) return {FocusCheck::Answer::password, {}};
  return {FocusCheck::Answer::normal, {}};
}

FocusCheck ask_focus(const platform::Platform& p) {
  const std::shared_ptr<platform::Accessibility>& accessibility = p.accessibility;
  if (!accessibility) return {FocusCheck::Answer::unknown, "no accessibility facility"};
  const Found<platform::Element> focused = accessibility->focused_element();
  if (focused.failed()) return {FocusCheck::Answer::unknown, focused.error()};
  if (!focused.found()) return {FocusCheck::Answer::unknown, std::string(kNoFocusedElement)};
  if (focused.value().is_password) return {FocusCheck::Answer::password, {}};
  return {FocusCheck::Answer::normal, {}};
}

bool drops_key(const FocusCheck& focus, bool types_char) {
  if (focus.answer == FocusCheck::Answer::password) return true;
  return focus.answer == FocusCheck::Answer::unknown && types_char;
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

namespace {

// A text of another program for a log line: control characters become spaces.
std::string loggable(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return out;
}

}  // namespace

Foreground foreground_of(const platform::Platform& p) {
  Foreground out;
  if (!p.windows) return out;
  out.facility = true;
  const Found<platform::WindowInfo> fg = p.windows->foreground_window();
  if (fg.failed()) {
    out.why = fg.error();
    return out;
  }
  if (!fg.found()) {
    out.why = std::string(kNoWindow);
    return out;
  }
  out.handle = fg.value().handle;
  out.pid = fg.value().process_id;
  out.rect = fg.value().rect;
  // Named as the steps name it: by its program, else by its title.
  std::string program = desktop::window_program_of(*p.windows, fg.value());
  out.app = program.empty() ? store::app_from_title(fg.value().title) : std::move(program);
  return out;
}

void note_left_out(RecorderState& s, const std::string& app, const std::string& why) {
  if (!s.recording) return;
  const std::string name = app.empty() ? std::string("an untitled window") : loggable(app);
  if (std::find(s.typing_left_out.begin(), s.typing_left_out.end(), name) != s.typing_left_out.end()) return;
  if (s.typing_left_out.size() >= kMaxLeftOutApps) return;
  s.typing_left_out.push_back(name);
  log_line("Typing in " + name + " was not recorded: " + loggable(why));
}

bool moves_focus(uint32_t vk) { return vk == 9 || vk == 13 || vk == 27; }

namespace {

bool contains(const platform::Rect& r, double x, double y) {
  return r.width() > 0 && r.height() > 0 && x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

bool inside(const platform::Rect& window, const platform::Rect& element) {
  if (window.width() <= 0 || window.height() <= 0) return true;  // a window of no known extent
  return contains(window, element.left + element.width() / 2.0, element.top + element.height() / 2.0);
}

// The kinds of control that take the keyboard focus when clicked.
bool takes_focus(int32_t type) {
  using namespace platform::control_type;
  switch (type) {
    case kButton:
    case kCheckBox:
    case kComboBox:
    case kEdit:
    case kHyperlink:
    case kListItem:
    case kRadioButton:
    case kTabItem:
    case kDocument:
    case kSplitButton:
    case 50008:  // List
    case 50015:  // Slider
    case 50016:  // Spinner
    case 50023:  // Tree
    case 50024:  // TreeItem
    case 50028:  // DataGrid
    case 50029:  // DataItem
    case 50036:  // Table
      return true;
    default: return false;
  }
}

}  // namespace

std::optional<WaitFocus> judge_wait(const platform::Platform& p, const FocusWait& wait, WaitStage stage) {
  const bool last = stage == WaitStage::final;
  const Foreground fg = foreground_of(p);
  platform::Accessibility* accessibility = p.accessibility.get();
  WaitFocus out;
  out.place.valid = true;
  out.place.window = fg.handle;
  out.place.pid = fg.pid;
  out.place.app = fg.app;
  // Counted before the question: a focus announced meanwhile is looked at again.
  out.place.seen = accessibility ? accessibility->focus_changes() : 0;
  // A facility that fails tells nothing of the place: the next key looks for the focus again.
  const auto not_known = [&](std::string why, bool failed = false) -> std::optional<WaitFocus> {
    if (!last) return std::nullopt;
    out.focus = {FocusCheck::Answer::unknown, why};
    out.place.valid = !failed;
    out.place.found = false;
    out.place.why = std::move(why);
    return out;
  };
  if (fg.facility && fg.handle == 0) return not_known(fg.why, !fg.why.empty() && fg.why != kNoWindow);
  if (!accessibility) return not_known("no accessibility facility");
  const Found<platform::Element> focused = accessibility->focused_element();
  if (focused.failed()) return not_known(focused.error(), true);
  if (!focused.found()) return not_known(std::string(kNoFocusedElement));
  const platform::Element& e = focused.value();
  // The element belongs to the application of the window in front; a desktop without a windows
  // facility cannot tell windows apart.
  const bool in_app = !fg.facility || (fg.pid != 0 && e.process_id == fg.pid);
  if (!in_app) return not_known(std::string(kNoTree));
  bool counts = false;
  switch (wait.cause) {
    case WaitCause::click: {
      counts = contains(e.rect, wait.x, wait.y);
      if (counts) break;
      // A toolkit may place the focused element in its window rather than on the screen: the
      // element at the click point, found on the screen, tells whether it is the one.
      const Found<platform::Element> clicked =
          accessibility->element_at(platform::to_pixel_point(wait.x, wait.y));
      counts = clicked.found() && clicked.value().ref != 0 && clicked.value().ref == e.ref;
      // A click on something that takes no focus (a menu item): the focus stays where it was.
      if (!counts && last) counts = clicked.found() && !takes_focus(clicked.value().control_type);
      break;
    }
    case WaitCause::key:
      if (stage == WaitStage::announced) {
        counts = true;
      } else if (last) {
        const bool stays = wait.vk == 13 || wait.vk == 27 ||
                           (wait.vk == 9 && (e.multiline || e.control_type == platform::control_type::kDocument));
        counts = stays;
      }
      break;
    case WaitCause::window:
      // Announced after the change: the focus the window gave. Asked for: an element inside the
      // window (on the screen) other than the one the focus was found in before the change.
      counts = stage == WaitStage::announced || (inside(fg.rect, e.rect) && (e.ref == 0 || e.ref != wait.before));
      break;
  }
  if (!counts) return not_known(std::string(kNotAnnounced));
  // The facility's own answer counts too: a password field either way drops the key.
  const bool password = e.is_password || check_focus(p).answer == FocusCheck::Answer::password;
  out.focus = {password ? FocusCheck::Answer::password : FocusCheck::Answer::normal, {}};
  out.place.found = true;
  out.place.element = e.ref;
  // The control the keys go to, named as a click names the control it was made on; one known by
  // nothing (no role, or neither a text nor a place) names no control.
  out.place.identity = control_identity_of(desktop::identity_of_element(*accessibility, e));
  if (const std::optional<store::ControlIdentity>& id = out.place.identity;
      id && (id->role.empty() || (id->role != platform::control_type_name(platform::control_type::kWindow) &&
                                  id->id.empty() && id->name.empty() && id->label.empty() && id->path.empty()))) {
    out.place.identity.reset();
  }
  return out;
}

// ---- The waits ------------------------------------------------------------------------------------

void open_focus_wait(RecorderState& s, platform::Accessibility* accessibility,
                     std::chrono::milliseconds limit, FocusWait what) {
  if (!s.focus_waits.empty() && !s.focus_waits.back().has_keys) s.focus_waits.pop_back();
  uint64_t seen = accessibility ? accessibility->focus_changes() : 0;
  // Keys still wait for an earlier focus: this one is announced after that one.
  if (!s.focus_waits.empty()) seen = std::max(seen, s.focus_waits.back().focus_seen + 1);
  const int64_t now = mono_now();
  what.id = s.next_focus_wait++;
  what.focus_seen = seen;
  what.deadline_ns = now + std::chrono::duration_cast<std::chrono::nanoseconds>(limit).count();
  what.final_ns = now + std::chrono::duration_cast<std::chrono::nanoseconds>(kFocusSettleLimit).count();
  what.has_keys = false;
  s.focus_waits.push_back(what);
}

bool hold_key(RecorderState& s, platform::Accessibility* accessibility, std::string line, bool types_char,
              KeyLine key_line) {
  (void)accessibility;
  if (s.focus_waits.empty()) return false;
  FocusWait& w = s.focus_waits.back();
  if (!w.has_keys) {
    // Past its settle limit: the focus is where the facility says now.
    if (mono_now() >= w.final_ns) {
      s.focus_waits.pop_back();
      return false;
    }
    w.has_keys = true;
  }
  HeldLine h{std::move(line), w.id};
  h.types_char = types_char;
  h.key_line = std::move(key_line);
  s.held.push_back(std::move(h));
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

void resolve_focus_wait(RecorderState& s, uint64_t id, const FocusCheck& focus, const FocusPlace& place) {
  if (s.focus_waits.empty() || s.focus_waits.front().id != id) return;
  const bool had_keys = s.focus_waits.front().has_keys;
  s.focus_waits.pop_front();
  if (place.valid) s.focus_place = place;
  if (had_keys) (void)note_focus_check(s, focus, now_ms());
  bool left_out = false;
  // The keys of this wait are judged wherever they stand; they are written in their place.
  for (auto it = s.held.begin(); it != s.held.end();) {
    if (it->focus_wait != id) {
      ++it;
    } else if (drops_key(focus, it->types_char)) {
      left_out = left_out || (focus.answer == FocusCheck::Answer::unknown && it->types_char);
      it = s.held.erase(it);
    } else {
      it->focus_wait = 0;
      if (it->key_line) {
        it->line = it->key_line(place.found ? place.identity : std::nullopt);
        it->key_line = nullptr;
      }
      ++it;
    }
  }
  if (left_out) note_left_out(s, place.app, focus.why);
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
  FocusPlace place = s.focus_place;
  place.valid = false;  // the place stays as it was found
  while (!s.focus_waits.empty()) resolve_focus_wait(s, s.focus_waits.front().id, focus, place);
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
  // Each wait as at its settle limit, oldest first; keys pressed meanwhile wait for the next look.
  for (int round = 0; round < kMaxStopRounds; ++round) {
    const std::optional<FocusWait> wait = state->with([](RecorderState& s) -> std::optional<FocusWait> {
      if (s.focus_waits.empty()) return std::nullopt;
      return s.focus_waits.front();
    });
    if (!wait) break;
    const std::optional<WaitFocus> judged = judge_wait(p, *wait, WaitStage::final);
    state->with([&](RecorderState& s) { resolve_focus_wait(s, wait->id, judged->focus, judged->place); });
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
    const std::optional<WaitFocus> judged = settle_wait(*wait);
    if (!judged) continue;
    state_->with([&](RecorderState& s) { resolve_focus_wait(s, wait->id, judged->focus, judged->place); });
  }
}

std::optional<WaitFocus> FocusHold::settle_wait(const FocusWait& wait) {
  // False once the wait has been resolved elsewhere (a stop flushed what was held).
  const auto still_oldest = [&] {
    return state_->with([&](RecorderState& s) {
      return !s.focus_waits.empty() && s.focus_waits.front().id == wait.id;
    });
  };
  uint64_t seen = wait.focus_seen;
  bool asked = false;
  for (;;) {
    if (!still_oldest()) return std::nullopt;
    const platform::Platform p = platform_ ? platform_() : platform::Platform{};
    const std::shared_ptr<platform::Accessibility>& accessibility = p.accessibility;
    if (accessibility && accessibility->focus_changes() > seen) {
      seen = accessibility->focus_changes();
      if (std::optional<WaitFocus> f = judge_wait(p, wait, WaitStage::announced)) return f;
    }
    const int64_t now = mono_now();
    if (now >= wait.final_ns) return judge_wait(p, wait, WaitStage::final);
    if (now >= wait.deadline_ns && !asked) {
      asked = true;
      if (std::optional<WaitFocus> f = judge_wait(p, wait, WaitStage::asked)) return f;
      continue;
    }
    const int64_t until = asked ? wait.final_ns : wait.deadline_ns;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(std::chrono::nanoseconds(until - now));
    if (accessibility && accessibility->wait_focus_change(seen, left)) continue;
    if (!still_oldest()) return std::nullopt;
    // A facility that does not follow the focus answers at once: the rest of the limit passes
    // on the process clock.
    const int64_t after = mono_now();
    if (after < until) orvela::clock()->sleep_for(std::chrono::nanoseconds(until - after));
  }
}

}  // namespace orvela::recording
