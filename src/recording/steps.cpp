#include "recording/steps.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <string_view>
#include <variant>

#include "base/text.h"
#include "base/time.h"
#include "base/utf8.h"
#include "recording/event_log.h"
#include "store/app_name.h"
#include "store/data_dir.h"

namespace orvela::recording {
namespace {

using store::BehaviorStep;

inline constexpr uint64_t kMergeGapMs = 799;
inline constexpr double kMergeDistance = 12.0;
inline constexpr uint64_t kMaxFilledDurationMs = 10'000;

// The application names that never count: the desktop window and this program's own windows.
inline constexpr std::string_view kDesktopApp = "Program Manager";
inline constexpr std::string_view kOwnApp = "Orvela";

uint64_t elapsed(uint64_t from, uint64_t to) { return to > from ? to - from : 0; }

// Removes the last character (a whole UTF-8 sequence) of a text, when there is one.
void pop_last_char(std::string& s) {
  if (s.empty()) return;
  size_t i = s.size() - 1;
  while (i > 0 && utf8::is_continuation(static_cast<unsigned char>(s[i]))) --i;
  s.erase(i);
}

// The character of a text that holds exactly one printable character.
std::optional<char32_t> single_character(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  const utf8::Step st = utf8::step(*text, 0);
  if (!st.valid || st.len != text->size() || !is_printable_char(st.cp)) return std::nullopt;
  return st.cp;
}

// Whether two keys went to the same control: one named by its place in its window is the control
// of that role, automation id and place whatever its name says (a field's name may follow its
// text); others are compared whole. A focus that was not found is the same only as another such.
bool same_control(const std::optional<store::ControlIdentity>& a, const std::optional<store::ControlIdentity>& b) {
  if (!a || !b) return !a && !b;
  if (!a->path.empty() && !b->path.empty()) return a->role == b->role && a->id == b->id && a->path == b->path;
  return *a == *b;
}

// The folding state of events_to_steps.
struct Folder {
  std::vector<BehaviorStep> steps;
  std::string title;
  std::optional<std::string> app;
  std::optional<std::string> url;
  std::string typed_text;
  std::vector<std::string> typed_keys;
  uint64_t typing_start = 0;
  // The control the pending typing's first key went to, and the one its last key went to.
  std::optional<store::ControlIdentity> typing_focus;
  std::optional<store::ControlIdentity> last_key_focus;
  // The modifiers of the last shortcut, and whether the pending typing's last key was one.
  std::vector<std::string> shortcut_modifiers;
  bool after_shortcut = false;
  uint32_t scroll_count = 0;
  uint64_t scroll_start = 0;
  uint64_t last_ts = 0;

  BehaviorStep new_step(std::string action, uint64_t ts, std::string window,
                        std::optional<std::string> window_app) const {
    BehaviorStep s;
    s.action_type = std::move(action);
    s.ts = ts;
    s.window_title = std::move(window);
    s.app = std::move(window_app);
    s.url = url;
    return s;
  }

  // The pending typing first, then the pending scrolling.
  void flush(uint64_t t) {
    if (!typed_text.empty() || !typed_keys.empty()) {
      BehaviorStep s = new_step("type", typing_start, title, app);
      s.duration_ms = elapsed(typing_start, t);
      s.typed_text = std::move(typed_text);
      s.typed_keys = std::move(typed_keys);
      s.focus_target = std::move(typing_focus);
      steps.push_back(std::move(s));
      typed_text.clear();
      typed_keys.clear();
      typing_focus.reset();
      after_shortcut = false;
    }
    if (scroll_count != 0) {
      BehaviorStep s = new_step("scroll", scroll_start, title, app);
      s.duration_ms = elapsed(scroll_start, t);
      s.scroll_count = scroll_count;
      steps.push_back(std::move(s));
      scroll_count = 0;
    }
  }

  bool typing_pending() const { return !typed_text.empty() || !typed_keys.empty(); }

  static bool is_modifier(std::string_view name) {
    return name == "Ctrl" || name == "Alt" || name == "Shift" || name == "Meta" || name == "AltGr";
  }

  // A key pressed with its modifiers held. The modifiers pressed right before it are what a replay
  // holds for it; a second shortcut with the modifiers still held (Ctrl+A, then C) repeats them.
  void shortcut_key(const std::string& name) {
    size_t first = typed_keys.size();
    while (first > 0 && is_modifier(typed_keys[first - 1])) --first;
    if (first < typed_keys.size()) {
      shortcut_modifiers.assign(typed_keys.begin() + static_cast<std::ptrdiff_t>(first), typed_keys.end());
    } else if (after_shortcut) {
      typed_keys.insert(typed_keys.end(), shortcut_modifiers.begin(), shortcut_modifiers.end());
    }
    typed_keys.push_back(name);
    after_shortcut = true;
  }

  void key(const RecordedKey& e, uint64_t t) {
    // A key that went to another control than the key before it begins a typing step of its own:
    // the step before ends with the key after which the focus moved.
    if (typing_pending() && !same_control(e.focus, last_key_focus)) flush(t);
    if (!typing_pending()) typing_focus = e.focus;
    last_key_focus = e.focus;
    if (typed_text.empty()) typing_start = t;
    // A shortcut types nothing: its key goes by its name, after the modifiers recorded before it.
    if (e.shortcut.value_or(false)) {
      if (e.key.empty()) return;
      shortcut_key(e.key);
      return;
    }
    after_shortcut = false;
    // The character the press typed stands for it in both lists ("M", ".", "!"), as the person
    // typed it; without one the key goes by its name.
    if (const std::optional<char32_t> c = single_character(e.typed)) {
      // The Shift or AltGr that made the character is in the character already: a replay would
      // shift it again (with Caps Lock on, Shift and "m" typed "m").
      while (!typed_keys.empty() && (typed_keys.back() == "Shift" || typed_keys.back() == "AltGr")) {
        typed_keys.pop_back();
      }
      typed_keys.push_back(*e.typed);
      utf8::append(typed_text, *c);
      return;
    }
    if (e.key.empty()) return;
    typed_keys.push_back(e.key);
    if (e.key == "Backspace") {
      pop_last_char(typed_text);
    } else if (e.key == "Enter") {
      typed_text.push_back('\n');
    } else if (e.key.size() == 1) {
      typed_text += e.key;
    }
  }

  void scroll(const RecordedScroll& e, uint64_t t) {
    // Only a wheel turn written as a whole number of 0 or more is left out.
    if (e.delta >= 0) return;
    if (scroll_count == 0) scroll_start = t;
    ++scroll_count;
  }

  std::string window_of(const std::optional<std::string>& window) const {
    return window && !window->empty() ? *window : title;
  }

  // The program of a press's window: its own, else (a press noted without its window) the one in
  // front; none for a press in a noted window whose program was not.
  std::optional<std::string> app_of(const std::optional<std::string>& window,
                                    const std::optional<std::string>& press_app) const {
    if (press_app && !press_app->empty()) return press_app;
    return window && !window->empty() ? std::nullopt : app;
  }

  static const std::string* label_of(const std::optional<std::string>& label) {
    return label && !label->empty() ? &*label : nullptr;
  }

  void click(const RecordedClick& e, uint64_t t) {
    const double x = e.x;
    const double y = e.y;
    const std::string& button = e.button;
    const std::string* label = label_of(e.label);
    std::string window = window_of(e.window);
    std::optional<std::string> window_app = app_of(e.window, e.app);

    if (!steps.empty()) {
      BehaviorStep& last = steps.back();
      if (last.action_type == "click" && last.window_title == window && last.app == window_app &&
          elapsed(last.ts, t) <= kMergeGapMs && std::abs(last.click_x.value_or(0.0) - x) < kMergeDistance &&
          std::abs(last.click_y.value_or(0.0) - y) < kMergeDistance) {
        if (button == "right") {
          ++last.right_click_count;
        } else if (button == "middle") {
          ++last.middle_click_count;
        } else {
          ++last.click_count;
        }
        last.duration_ms = elapsed(last.ts, t);
        if (label != nullptr && std::find(last.click_labels.begin(), last.click_labels.end(), *label) ==
                                    last.click_labels.end()) {
          last.click_labels.push_back(*label);
        }
        if (!last.click_target) last.click_target = e.target;
        return;
      }
    }
    BehaviorStep s = new_step("click", t, std::move(window), std::move(window_app));
    s.click_x = x;
    s.click_y = y;
    if (button == "right") {
      s.right_click_count = 1;
    } else if (button == "middle") {
      s.middle_click_count = 1;
    } else {
      s.click_count = 1;
    }
    if (label != nullptr) s.click_labels.push_back(*label);
    s.click_target = e.target;
    steps.push_back(std::move(s));
  }

  void drag(const RecordedDrag& e, uint64_t t) {
    BehaviorStep s = new_step("drag", t, window_of(e.window), app_of(e.window, e.app));
    s.click_x = e.from_x;
    s.click_y = e.from_y;
    s.drag_to_x = e.to_x;
    s.drag_to_y = e.to_y;
    for (const auto& [x, y] : e.path) s.drag_path.push_back({x, y});
    if (const std::string* label = label_of(e.label)) s.click_labels.push_back(*label);
    s.click_target = e.target;
    steps.push_back(std::move(s));
  }

  void window_change(const RecordedWindowChange& e) {
    title = e.title;
    app = e.app && !e.app->empty() ? e.app : std::nullopt;
    url = e.url;
  }

  // One event of the log, in file order.
  void fold(const json::Value& line) {
    const std::optional<RecordedEvent> event = read_recorded_event(line);
    // The stop's line is no input: the steps end with the input before it.
    if (event && std::holds_alternative<RecordedEnd>(*event)) return;
    const uint64_t t = event_ts(line).value_or(0);
    last_ts = t;
    if (!event) return;
    if (const auto* e = std::get_if<RecordedKey>(&*event)) {
      key(*e, t);
    } else if (const auto* e = std::get_if<RecordedScroll>(&*event)) {
      scroll(*e, t);
    } else if (const auto* e = std::get_if<RecordedClick>(&*event)) {
      flush(t);
      click(*e, t);
    } else if (const auto* e = std::get_if<RecordedDrag>(&*event)) {
      flush(t);
      drag(*e, t);
    } else if (const auto* e = std::get_if<RecordedWindowChange>(&*event)) {
      flush(t);
      window_change(*e);
    }
  }

  // The steps, once every event was folded.
  std::vector<BehaviorStep> finish() {
    flush(last_ts);
    fill_durations();
    return std::move(steps);
  }

  void fill_durations() {
    for (size_t i = 0; i < steps.size(); ++i) {
      if (steps[i].duration_ms != 0) continue;
      const uint64_t next = i + 1 < steps.size() ? steps[i + 1].ts : last_ts;
      steps[i].duration_ms = std::min(kMaxFilledDurationMs, elapsed(steps[i].ts, next));
    }
  }
};

bool ignored_app(std::string_view app) { return app == kDesktopApp || app == kOwnApp; }

struct CategoryRow {
  std::array<std::string_view, 8> words;
  std::string_view category;
};

inline constexpr std::array<CategoryRow, 9> kCategories = {{
    {{"davinci", "premiere", "capcut", "final cut", "resolve"}, "Video Editing"},
    {{"figma", "photoshop", "illustrator", "canva", "sketch", "affinity"}, "Design"},
    {{"code", "terminal", "cursor", "vim", "intellij", "rider", "webstorm", "pycharm"}, "Coding"},
    {{"excel", "sheets", "numbers", "tableau"}, "Data Analysis"},
    {{"word", "docs", "notion", "obsidian", "typora", "writer"}, "Writing"},
    {{"chrome", "firefox", "edge", "safari", "arc", "brave"}, "Research"},
    {{"slack", "teams", "discord", "telegram", "whatsapp", "zoom"}, "Communication"},
    {{"spotify", "youtube", "vlc", "netflix"}, "Media"},
    {{"explorer", "finder"}, "File Management"},
}};
inline constexpr std::string_view kGeneralCategory = "General Task";

std::string_view category_of(std::string_view app) {
  const std::string lower = text::to_lower(app);
  for (const CategoryRow& row : kCategories) {
    for (std::string_view w : row.words) {
      if (!w.empty() && lower.find(w) != std::string::npos) return row.category;
    }
  }
  return kGeneralCategory;
}

// The local hour and minute of the process clock now.
std::pair<int, int> local_hour_minute() {
  const std::string hm = local_now("%H %M");
  int h = 0;
  int m = 0;
  if (hm.size() >= 5) {
    h = (hm[0] - '0') * 10 + (hm[1] - '0');
    m = (hm[3] - '0') * 10 + (hm[4] - '0');
  }
  return {h, m};
}

// The current local time as "%I:%M %p": 12-hour clock with a leading zero, then AM or PM.
std::string twelve_hour_clock() {
  const auto [h, m] = local_hour_minute();
  const int h12 = h % 12 == 0 ? 12 : h % 12;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d %s", h12, m, h < 12 ? "AM" : "PM");
  return buf;
}

}  // namespace

std::vector<BehaviorStep> events_to_steps(const std::vector<json::Value>& events) {
  Folder f;
  for (const json::Value& e : events) f.fold(e);
  return f.finish();
}

std::vector<BehaviorStep> events_to_steps(const std::filesystem::path& events_file) {
  // The events are folded as they are read: only the steps are held.
  Folder f;
  EventLogStream log(events_file);
  if (!log.for_each([&](const json::Value& e) { f.fold(e); })) return {};
  return f.finish();
}

std::string time_of_day_label() {
  const int h = local_hour_minute().first;
  if (h >= 6 && h <= 11) return "Morning";
  if (h >= 12 && h <= 16) return "Afternoon";
  if (h >= 17 && h <= 20) return "Evening";
  return "Night";
}

SessionName name_session(const std::vector<BehaviorStep>& steps,
                         const std::optional<std::string>& task_hint) {
  SessionName out;
  out.dominant_app = compute_dominant_app(steps);
  if (task_hint) {
    std::string trimmed = text::trim(*task_hint);
    if (!trimmed.empty()) {
      out.auto_name = *task_hint;
      out.task_type = std::move(trimmed);
      return out;
    }
  }
  std::string name = time_of_day_label() + " " + std::string(category_of(out.dominant_app)) + " Session";
  name += " \u00B7 ";
  name += twelve_hour_clock();
  out.auto_name = name;
  out.task_type = std::move(name);
  return out;
}

std::string compute_dominant_app(const std::vector<BehaviorStep>& steps) {
  std::map<std::string, uint64_t> totals;
  for (const BehaviorStep& s : steps) {
    std::string app = store::step_app(s).name;
    if (ignored_app(app)) continue;
    totals[std::move(app)] += s.duration_ms;
  }
  // Among equal totals the first in name order stays.
  const std::string* best = nullptr;
  uint64_t best_total = 0;
  for (const auto& [app, total] : totals) {
    if (best == nullptr || total > best_total) {
      best = &app;
      best_total = total;
    }
  }
  return best != nullptr ? *best : std::string("Unknown");
}

std::vector<std::string> step_apps(const std::vector<BehaviorStep>& steps) {
  std::vector<std::string> out;
  out.reserve(steps.size());
  for (const BehaviorStep& s : steps) {
    std::string app = store::step_app(s).name;
    if (!ignored_app(app)) out.push_back(std::move(app));
  }
  return out;
}

std::optional<uint64_t> event_ts(const json::Value& event) {
  const json::Value* ts = event.find("ts");
  if (ts == nullptr || !ts->is_u64()) return std::nullopt;
  return ts->as_u64();
}

std::optional<std::pair<double, double>> parse_point(const json::Value& value) {
  if (!value.is_array()) return std::nullopt;
  const json::Array& a = value.as_array();
  if (a.size() < 2 || !a[0].is_number() || !a[1].is_number()) return std::nullopt;
  return std::pair<double, double>(a[0].as_double(), a[1].as_double());
}

}  // namespace orvela::recording
