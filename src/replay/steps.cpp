#include "replay/steps.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <vector>

#include "base/log.h"
#include "base/text.h"
#include "base/time.h"
#include "base/utf8.h"
#include "platform/input.h"
#include "replay/gate.h"
#include "replay/log_numbers.h"
#include "replay/waits.h"
#include "replay/worker.h"

namespace orvela::replay {
namespace {

using platform::Point;
using platform::PointerButton;
using platform::round_point;

std::string step_head(uint32_t n, const ReplayJob& job) {
  return "> STEP " + std::to_string(n) + "/" + std::to_string(job.total_steps);
}

constexpr const char* kNoInjectorText = "Input injector unavailable";

// Sends a key down and up with a pause between them; the result of the down press.
Status press_key(platform::Injector& in, uint32_t vk, uint64_t hold_ms) {
  Status down = in.send_key(vk, true);
  if (down.ok() && hold_ms) sleep_ms(hold_ms);
  (void)in.send_key(vk, false);
  return down;
}

// A key with its modifiers held around it; the modifiers that went down are let go in reverse order
// whatever fails.
Status press_chord(platform::Injector& in, const KeyPress& press) {
  size_t down = 0;
  Status result;
  for (; down < press.modifiers.size(); ++down) {
    if (result = in.send_key(press.modifiers[down], true); !result.ok()) break;
  }
  if (result.ok()) result = press_key(in, press.vk, 8);
  while (down > 0) (void)in.send_key(press.modifiers[--down], false);
  return result;
}

// The drag path actually visited: the recorded one, thinned evenly to kMaxDragPoints (keeping the
// first and the last point) when it is longer.
std::vector<std::array<double, 2>> bounded_path(const std::vector<std::array<double, 2>>& path) {
  if (path.size() <= kMaxDragPoints) return path;
  std::vector<std::array<double, 2>> out;
  out.reserve(kMaxDragPoints);
  const size_t last = path.size() - 1;
  for (size_t k = 0; k < kMaxDragPoints; ++k) out.push_back(path[k * last / (kMaxDragPoints - 1)]);
  return out;
}

constexpr uint32_t kVkEnd = 0x23;
constexpr uint32_t kVkHome = 0x24;
constexpr uint32_t kVkV = 'V';

struct NamedKey {
  std::string_view name;
  uint32_t vk;
};
constexpr NamedKey kNamedKeys[] = {
    {"Tab", platform::vk::kTab},         {"End", kVkEnd},
    {"Home", kVkHome},                   {"Enter", platform::vk::kReturn},
    {"Delete", platform::vk::kDelete},   {"Escape", platform::vk::kEscape},
    {"ArrowUp", platform::vk::kUp},      {"Backspace", platform::vk::kBack},
    {"ArrowLeft", platform::vk::kLeft},  {"ArrowDown", platform::vk::kDown},
    {"ArrowRight", platform::vk::kRight},
};

// The clipboard's earlier text is put back (or emptied, when it held none) when this goes, but only
// while the clipboard still holds what the run put there: what the person copied meanwhile stays.
class ClipboardRestore {
 public:
  ClipboardRestore(platform::Clipboard& clipboard, std::optional<std::string> old)
      : clipboard_(clipboard), old_(std::move(old)) {}
  ~ClipboardRestore() {
    Result<bool> ours = clipboard_.owns_clipboard();
    if (!ours.ok() || !*ours) {
      log_line("Clipboard: left as it is, it no longer holds the replay's text");
      return;
    }
    // The facility has no call that empties the clipboard; an empty text is the closest.
    if (Status s = clipboard_.set_clipboard_text(old_ ? *old_ : std::string()); !s.ok()) {
      log_line("Clipboard: could not put the earlier contents back: " + s.error());
    }
  }
  ClipboardRestore(const ClipboardRestore&) = delete;
  ClipboardRestore& operator=(const ClipboardRestore&) = delete;

 private:
  platform::Clipboard& clipboard_;
  std::optional<std::string> old_;
};

constexpr const char* kClipboardTakenText = "The clipboard was changed before the paste: the text was not pasted";

// Pastes with the left Control key and V, each key event 50 ms after the one before; the V goes
// down only while the clipboard still holds the run's text. Keys that went down are let go whatever
// fails.
Status paste(platform::Injector& in, platform::Clipboard& clipboard) {
  bool ctrl_sent = false;
  bool v_sent = false;
  const auto release_all = [&] {
    if (v_sent) (void)in.send_key(kVkV, false);
    if (ctrl_sent) (void)in.send_key(platform::vk::kLControl, false);
  };
  ctrl_sent = true;
  if (Status s = in.send_key(platform::vk::kLControl, true); !s.ok()) {
    release_all();
    return err("Ctrl press failed: " + s.error());
  }
  sleep_ms(50);
  if (Result<bool> ours = clipboard.owns_clipboard(); !ours.ok() || !*ours) {
    release_all();
    return err(kClipboardTakenText);
  }
  v_sent = true;
  if (Status s = in.send_key(kVkV, true); !s.ok()) {
    release_all();
    // A pause let go of the Control key: the paste starts again.
    if (s.error() == kHeldLetGoText) return s;
    return err("V press failed: " + s.error());
  }
  sleep_ms(50);
  if (Status s = in.send_key(kVkV, false); !s.ok()) {
    release_all();
    return err("V release failed: " + s.error());
  }
  v_sent = false;
  sleep_ms(50);
  if (Status s = in.send_key(platform::vk::kLControl, false); !s.ok()) {
    ctrl_sent = true;
    release_all();
    return err("Ctrl release failed: " + s.error());
  }
  return {};
}

// How often a paste that a pause broke is started again.
constexpr int kPasteTries = 3;

Status type_key_by_key(platform::Injector& in, std::string_view text);

// The clipboard is the person's: it is used only when it holds plain text or nothing (else the text
// is typed key by key), set once, pasted only while it still holds the run's text, and put back only
// then.
Status type_through_clipboard(const platform::Platform& p, std::string_view text) {
  if (!p.clipboard) return err("Clipboard unavailable");
  platform::Clipboard& clipboard = *p.clipboard;
  Result<platform::ClipboardHolds> holds = clipboard.clipboard_holds();
  if (!holds.ok()) return err("Clipboard read failed: " + holds.error());
  if (*holds == platform::ClipboardHolds::other) {
    log_line("Typing: the clipboard holds more than text, so the text is typed key by key");
    return type_key_by_key(*p.injector, text);
  }
  std::optional<std::string> old;
  if (*holds == platform::ClipboardHolds::text) {
    Found<std::string> held = clipboard.clipboard_text();
    if (held.failed()) return err("Clipboard read failed: " + held.error());
    old = held.get();
  }
  if (Status s = clipboard.set_clipboard_text(text); !s.ok()) {
    return err("Clipboard set failed: " + s.error());
  }
  ClipboardRestore restore(clipboard, std::move(old));
  sleep_ms(200);
  Found<std::string> check = clipboard.clipboard_text();
  if (check.failed()) return err("Clipboard check failed: " + check.error());
  if (!check.found() || check.value() != text) {
    return err("Clipboard check failed: the clipboard does not hold the text");
  }
  Status pasted;
  for (int attempt = 0; attempt < kPasteTries; ++attempt) {
    pasted = paste(*p.injector, clipboard);
    if (pasted.ok() || pasted.error() != kHeldLetGoText) break;
  }
  // The application reads the clipboard when it takes the paste; give it that time before the
  // old contents go back.
  if (pasted.ok()) sleep_ms(200);
  return pasted;
}

// The first failure ends the typing and is the answer.
Status type_key_by_key(platform::Injector& in, std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const utf8::Step st = utf8::step(text, i);
    const char32_t c = st.cp;
    if (c == U'\n' || c == U'\r') {
      Status down = in.send_key(platform::vk::kReturn, true);
      (void)in.send_key(platform::vk::kReturn, false);
      if (!down.ok()) return down;
      sleep_ms(60);
    } else {
      if (Status s = in.send_text(utf8::encode(c)); !s.ok()) return s;
      sleep_ms(20);
    }
    i += st.len;
  }
  return {};
}

// Modifier names of typed_keys and the keys held for them.
constexpr NamedKey kModifiers[] = {
    {"Ctrl", platform::vk::kLControl}, {"Alt", platform::vk::kLMenu}, {"Shift", platform::vk::kLShift},
    {"Meta", platform::vk::kLWin},     {"AltGr", platform::vk::kRMenu},
};

// The keys of a US layout's punctuation: their names in typed_keys, their character, the character
// with Shift, and their virtual key.
struct Punctuation {
  std::string_view name;
  char plain;
  char shifted;
  uint32_t vk;
};
constexpr Punctuation kPunctuation[] = {
    {"SemiColon", ';', ':', 0xBA}, {"Equal", '=', '+', 0xBB},       {"Comma", ',', '<', 0xBC},
    {"Minus", '-', '_', 0xBD},     {"Dot", '.', '>', 0xBE},         {"Slash", '/', '?', 0xBF},
    {"BackQuote", '`', '~', 0xC0}, {"LeftBracket", '[', '{', 0xDB}, {"BackSlash", '\\', '|', 0xDC},
    {"RightBracket", ']', '}', 0xDD}, {"Quote", '\'', '"', 0xDE},
};
constexpr std::string_view kDigitShifts = ")!@#$%^&*(";

std::optional<uint32_t> modifier_key(std::string_view name) {
  for (const NamedKey& k : kModifiers) {
    if (k.name == name) return k.vk;
  }
  return std::nullopt;
}

// The character an entry types: a one-character entry, or a punctuation key by its name.
std::optional<std::string> entry_character(std::string_view entry) {
  if (utf8::count(entry) == 1) return std::string(entry);
  for (const Punctuation& p : kPunctuation) {
    if (p.name == entry) return std::string(1, p.plain);
  }
  return std::nullopt;
}

// The character with Shift on a US layout; others (already shifted, or not on the layout) as they are.
std::string shifted(const std::string& c) {
  if (c.size() != 1) return c;
  const char ch = c[0];
  if (ch >= 'a' && ch <= 'z') return std::string(1, static_cast<char>(ch - 'a' + 'A'));
  if (ch >= '0' && ch <= '9') return std::string(1, kDigitShifts[static_cast<size_t>(ch - '0')]);
  for (const Punctuation& p : kPunctuation) {
    if (p.plain == ch) return std::string(1, p.shifted);
  }
  return c;
}

// The key of a US layout that types the character without Shift (letters either case).
std::optional<uint32_t> character_key(const std::string& c) {
  if (c.size() != 1) return std::nullopt;
  const char ch = c[0];
  if (ch >= 'a' && ch <= 'z') return static_cast<uint32_t>(ch - 'a' + 'A');
  if ((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) return static_cast<uint32_t>(ch);
  if (ch == ' ') return platform::vk::kSpace;
  for (const Punctuation& p : kPunctuation) {
    if (p.plain == ch) return p.vk;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<KeyPress>> plan_typed_keys(const std::vector<std::string>& keys,
                                                     const std::map<std::string, std::string>& variables) {
  std::vector<KeyPress> out;
  std::string run;
  std::vector<uint32_t> held;
  bool fits = true;
  // The characters of all runs together, with their variables: within kMaxTypedBytes as one text is.
  size_t typed_bytes = 0;
  const auto flush = [&] {
    if (run.empty()) return;
    const std::optional<std::string> text = with_variables(run, variables);
    run.clear();
    if (!text || text->size() > kMaxTypedBytes - typed_bytes) {
      fits = false;
      return;
    }
    typed_bytes += text->size();
    for (size_t i = 0; i < text->size();) {
      const utf8::Step st = utf8::step(*text, i);
      out.push_back(KeyPress{text->substr(i, st.len), 0, {}});
      i += st.len;
    }
  };
  const size_t count = std::min(keys.size(), kMaxTypedKeys);
  for (size_t k = 0; k < count && fits; ++k) {
    const std::string& entry = keys[k];
    if (const std::optional<uint32_t> mod = modifier_key(entry)) {
      flush();
      if (std::find(held.begin(), held.end(), *mod) == held.end()) held.push_back(*mod);
      continue;
    }
    const std::optional<std::string> c = entry_character(entry);
    const bool shift_only = held.size() == 1 && held[0] == platform::vk::kLShift;
    if (c && (held.empty() || shift_only)) {
      run += shift_only ? shifted(*c) : *c;
      held.clear();
      continue;
    }
    flush();
    // A name that presses nothing keeps its place in the rhythm of the keys (vk 0).
    const std::optional<uint32_t> vk = c ? character_key(*c) : named_key(entry);
    out.push_back(vk ? KeyPress{std::string(), *vk, held} : KeyPress{});
    held.clear();
  }
  flush();
  if (!fits) return std::nullopt;
  return out;
}

std::optional<uint32_t> named_key(std::string_view name) {
  for (const NamedKey& k : kNamedKeys) {
    if (k.name == name) return k.vk;
  }
  return std::nullopt;
}

std::optional<std::string> with_variables(std::string_view text,
                                          const std::map<std::string, std::string>& variables) {
  // The recorded texts by their first byte, the longest first, so that a place in the text is
  // only compared with the keys that can start there.
  using Entry = std::pair<const std::string, std::string>;
  std::array<std::vector<const Entry*>, 256> by_first;
  for (const Entry& e : variables) {
    if (!e.first.empty()) by_first[static_cast<unsigned char>(e.first[0])].push_back(&e);
  }
  for (auto& keys : by_first) {
    std::stable_sort(keys.begin(), keys.end(), [](const Entry* a, const Entry* b) {
      return a->first.size() > b->first.size();
    });
  }

  std::string out;
  out.reserve(std::min(text.size(), kMaxTypedBytes));
  // Appends a piece unless the text would grow beyond the bound.
  const auto append = [&](std::string_view piece) {
    if (piece.size() > kMaxTypedBytes - out.size()) return false;
    out.append(piece);
    return true;
  };
  size_t i = 0;
  while (i < text.size()) {
    const std::vector<const Entry*>& keys = by_first[static_cast<unsigned char>(text[i])];
    const Entry* hit = nullptr;
    for (const Entry* e : keys) {
      if (text.substr(i).starts_with(e->first)) {
        hit = e;
        break;
      }
    }
    if (hit) {
      if (!append(hit->second)) return std::nullopt;
      i += hit->first.size();
      continue;
    }
    // Copies up to the next byte that some key starts with.
    size_t end = i + 1;
    while (end < text.size() && by_first[static_cast<unsigned char>(text[end])].empty()) ++end;
    if (!append(text.substr(i, end - i))) return std::nullopt;
    i = end;
  }
  return out;
}

TypeableText typeable_text(std::string_view text) {
  TypeableText out;
  out.text.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const utf8::Step st = utf8::step(text, i);
    const char32_t c = st.cp;
    if (c == U'\r') {
      out.text.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;  // CR LF is one line break
    } else if (st.valid && c != U'\t' && c != U'\n' && (c < 0x20 || (c >= 0x7F && c <= 0x9F))) {
      ++out.left_out;
    } else {
      out.text.append(text.substr(i, st.len));
    }
    i += st.len;
  }
  return out;
}

std::string typing_preview(std::string_view text) { return std::string(utf8::cut(text, 30)); }

Status type_text(const platform::Platform& p, std::string_view text) {
  const TypeableText typed = typeable_text(text);
  if (typed.left_out) {
    log_line("Typing: left out " + std::to_string(typed.left_out) +
             (typed.left_out == 1 ? " control character" : " control characters"));
  }
  if (typed.text.empty()) return {};
  if (!p.injector) return err("Input injector unavailable");
  if (utf8::count(typed.text) > kKeyByKeyLimit) return type_through_clipboard(p, typed.text);
  return type_key_by_key(*p.injector, typed.text);
}

Status scroll_step(const RunContext& run, const store::BehaviorStep& step, uint32_t n,
                   std::string_view app, const ReplayJob& job) {
  const uint32_t turns = std::min(std::max<uint32_t>(step.scroll_count, 1), kMaxScrollTurns);
  if (!run.platform.injector) return err(kNoInjectorText);
  // The wheel turns where the pointer is: over the step's application.
  if (InputGate* gate = gate_of(run.platform)) (void)gate->point_at_step_window();
  for (uint32_t k = 0; k < turns; ++k) {
    if (Status s = run.platform.injector->send_wheel(0, -360); !s.ok()) return s;
    // A stop after the last turn leaves the step done: all its input went out.
    if (!run_sleep(run, 100)) return k + 1 == turns ? Status{} : err(kStoppedText);
  }
  log_line(step_head(n, job) + " scroll EXECUTED (unverified) - app='" +
           text::escape_controls(app) + "' count=" + std::to_string(turns));
  return {};
}

Status drag_step(const RunContext& run, const store::BehaviorStep& step, uint32_t n,
                 std::string_view app, const ReplayJob& job) {
  const double scale = run.scale;
  const double x0 = step.click_x.value_or(0.0) * scale;
  const double y0 = step.click_y.value_or(0.0) * scale;
  const double x1 = step.drag_to_x ? *step.drag_to_x * scale : x0;
  const double y1 = step.drag_to_y ? *step.drag_to_y * scale : y0;

  run.status->with([&](ReplayStatus& s) {
    s.current_step = n;
    s.current_action = "Step " + std::to_string(n) + "/" + std::to_string(job.total_steps) +
                       ": drawing in " + std::string(app) + "...";
  });

  platform::Injector* in = run.platform.injector.get();
  if (!in) return err(kNoInjectorText);
  const Point start = round_point(x0, y0);
  if (start.x == 0 && start.y == 0) return err("The drag starts at (0, 0): nothing to press");
  // The button is let go whatever ends the drag (the gate lets a held button go after a stop too).
  bool pressed = false;
  const auto finish = [&](Status s) {
    if (pressed) (void)in->send_button(PointerButton::left, false);
    return s;
  };
  if (Status s = in->move_pointer(start); !s.ok()) return s;
  if (!run_sleep(run, 60)) return err(kStoppedText);
  if (Status s = in->send_button(PointerButton::left, true); !s.ok()) return s;
  pressed = true;
  if (!run_sleep(run, 40)) return finish(err(kStoppedText));
  const auto move = [&](double x, double y) -> Status {
    if (Status s = in->move_pointer(round_point(x, y)); !s.ok()) return s;
    if (!run_sleep(run, 8)) return err(kStoppedText);
    return {};
  };
  if (step.drag_path.empty()) {
    for (int k = 1; k <= 24; ++k) {
      if (Status s = move(x0 + (x1 - x0) * k / 24.0, y0 + (y1 - y0) * k / 24.0); !s.ok()) return finish(s);
    }
  } else {
    for (const auto& point : bounded_path(step.drag_path)) {
      if (Status s = move(point[0] * scale, point[1] * scale); !s.ok()) return finish(s);
    }
  }
  if (!run_sleep(run, 40)) return finish(err(kStoppedText));
  pressed = false;
  if (Status s = in->send_button(PointerButton::left, false); !s.ok()) return s;
  sleep_ms(80);

  const std::string points = std::to_string(step.drag_path.size());
  log_line("✍ Drag: (" + no_decimals(x0) + "," + no_decimals(y0) + ") → (" + no_decimals(x1) +
           "," + no_decimals(y1) + ") via " + points + " points");
  log_line(step_head(n, job) + " drag EXECUTED (unverified) - app='" + text::escape_controls(app) +
           "' points=" + points);
  return {};
}

Status type_step(const RunContext& run, const store::BehaviorStep& step, uint32_t n,
                 std::string_view app, const ReplayJob& job) {
  const platform::Platform& p = run.platform;
  Status result;
  if (!step.typed_keys.empty()) {
    const std::optional<std::vector<KeyPress>> plan = plan_typed_keys(step.typed_keys, job.variables);
    if (!plan) {
      result = err("Typing skipped: the keys with their variables would be longer than " +
                   std::to_string(kMaxTypedBytes) + " bytes");
    }
    const size_t count = plan ? plan->size() : 0;
    for (size_t k = 0; k < count && result.ok(); ++k) {
      const KeyPress& press = (*plan)[k];
      if (!press.text.empty()) {
        result = type_text(p, press.text);
      } else if (press.vk != 0 && p.injector) {
        result = press_chord(*p.injector, press);
      }
      if (result.ok() && !run_sleep(run, 12) && k + 1 < count) result = err(kStoppedText);
    }
  } else if (step.typed_text) {
    const std::optional<std::string> text = with_variables(*step.typed_text, job.variables);
    if (!text) {
      result = err("Typing skipped: the text with its variables would be longer than " +
                   std::to_string(kMaxTypedBytes) + " bytes");
    } else {
      set_action(run.status, "Typing: " + text::escape_controls(typing_preview(*text)));
      result = type_text(p, *text);
      const std::string title = text::to_lower(step.window_title);
      if (result.ok() && (text::contains(title, "google") || text::contains(title, "search"))) {
        if (!run_sleep(run, 200)) {
          result = err(kStoppedText);
        } else if (p.injector) {
          result = press_key(*p.injector, platform::vk::kReturn, 50);
        }
      }
    }
  }
  if (!result.ok()) {
    log_line("Typing failed: " + result.error());
    return result;
  }
  // Every key went out: a stop during the pause after them leaves the step done.
  if (!run_sleep(run, 500)) return {};
  log_line(step_head(n, job) + " type EXECUTED (unverified) - app='" + text::escape_controls(app) +
           "' chars=" + std::to_string(step.typed_text ? step.typed_text->size() : 0));
  return {};
}

bool wait_step(const RunContext& run, const store::BehaviorStep& step, uint32_t n, std::string_view app,
               const ReplayJob& job) {
  if (!run_sleep(run, std::clamp<uint64_t>(step.duration_ms, 200, 1500))) return false;
  log_line(step_head(n, job) + " read/wait - app='" + text::escape_controls(app) + "' type='" +
           text::escape_controls(step.action_type) + "'");
  return true;
}

}  // namespace orvela::replay
