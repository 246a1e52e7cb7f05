#include "replay/performers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "base/icu_api.h"
#include "base/log.h"
#include "base/text.h"
#include "base/utf8.h"
#include "desktop/accessibility_point.h"
#include "replay/anchor.h"
#include "replay/environment.h"
#include "replay/gate.h"
#include "replay/run.h"
#include "replay/takeover.h"
#include "replay/accessibility_elements.h"
#include "replay/accessibility_search.h"
#include "replay/waits.h"
#include "store/app_name.h"
#include "store/data_dir.h"

namespace orvela::replay {
namespace {

// The shorter side of a containment match must have at least this many bytes.
constexpr size_t kMinContainedBytes = 5;
// A pointer closer than this to its target jumps there in one move.
constexpr double kGlideMinDistance = 5;
// The glide's duration range, in ms, before it is divided among the steps.
constexpr uint64_t kGlideMinDurationMs = 120;
constexpr uint64_t kGlideMaxDurationMs = 300;

// The pauses of smart_click_step's clicks.
constexpr uint64_t kSmartSettleMs = 40;
constexpr uint64_t kSmartHoldMs = 40;
constexpr uint64_t kSmartBetweenMs = 80;
// The pauses of click_label_verified's clicks.
constexpr uint64_t kVerifiedSettleMs = 100;
constexpr uint64_t kVerifiedHoldMs = 50;
constexpr uint64_t kVerifiedBetweenMs = 90;

// The virtual desktop's extent assumed when the system gives none.
constexpr int32_t kLooseMin = -9999;
constexpr int32_t kLooseMax = 29999;

// The error text of a bundle without an input injector.
constexpr std::string_view kNoInjector = "no input facility";

// Whether the application is the desktop itself, whose icons open with a double click.
bool is_program_manager(std::string_view app) {
  constexpr std::string_view kDesktop = "Program Manager";
  if (app.size() != kDesktop.size()) return false;
  for (size_t i = 0; i < app.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(app[i]) != lower(kDesktop[i])) return false;
  }
  return true;
}

// Whether the window showing a point belongs to the gate's step.
bool shown_on_step_window(const platform::Platform& p, InputGate& gate, platform::Point at) {
  if (!p.windows) return false;
  auto under = p.windows->window_at(at);
  if (!under) return false;
  auto root = p.windows->root_window(*under);
  return root && gate.belongs_to_step(*root);
}

std::string point_text(double x, double y) { return "(" + format_real(x) + ", " + format_real(y) + ")"; }

Status missing_identity(double x, double y) {
  log_line("⛔ REFUSED blind click at " + point_text(x, y) +
           " — no recorded identity for this control. Not clicking something we never knew the name of.");
  return err(std::string(kRefusedPrefix) + "no identity recorded for the control at " + point_text(x, y));
}

// Asks the identity at the point. Ok when it matches the label; a point without an identity is ok
// too unless `required`. Otherwise the mismatch lines and error.
Status check_identity_at(const platform::Platform& p, desktop::DesktopMemory& memory,
                         AccessibilitySearch& search, std::string_view label, double x, double y,
                         bool required) {
  const std::optional<std::string> found = desktop::uia_name_at_point(p, memory, search.workers(), x, y);
  const bool answered = found && !text::trim(*found).empty();
  if (answered && label_matches(*found, label)) {
    if (required) {
      log_line("✓ Verified: '" + text::escape_controls(label) + "' is still at " + point_text(x, y) + " — safe to click");
    }
    return {};
  }
  if (!answered && !required) return {};
  log_line("⛔ REFUSED blind click at " + point_text(x, y) + " — the control there is not what was recorded.");
  const std::string shown = quote_identity(found);
  if (debug_output(p)) log_line("   ↳ expected '" + text::escape_controls(label) + "', but found " + shown + " there now.");
  return err(std::string(kRefusedPrefix) + "expected '" + std::string(label) + "' at " + point_text(x, y) +
             ", found " + shown);
}

// After a pause for the person, the control at the click's point is asked again: its name must
// still match the label (no answer there lets the click go on, as before the pause).
void expect_label_at(const platform::Platform& p, desktop::DesktopMemory& memory, AccessibilitySearch& search,
                     std::string_view label, platform::Point at) {
  InputGate* gate = gate_of(p);
  if (!gate) return;
  gate->expect_press(at, [p, &memory, &search, label = std::string(label)](platform::Point point) {
    return check_identity_at(p, memory, search, label, point.x, point.y, false);
  });
}

// One left click, or two: down, hold, up, and for the second the pause between first. The first
// refused button event ends it.
Status left_clicks(const platform::Platform& p, bool twice, uint64_t hold_ms, uint64_t between_ms) {
  if (!p.injector) return err("Click failed: " + std::string(kNoInjector));
  for (int i = 0; i < (twice ? 2 : 1); ++i) {
    if (i > 0) sleep_ms(between_ms);
    if (Status s = p.injector->send_button(platform::PointerButton::left, true); !s.ok()) {
      return err("Click failed: " + s.error());
    }
    sleep_ms(hold_ms);
    if (Status s = p.injector->send_button(platform::PointerButton::left, false); !s.ok()) {
      return err("Click failed: " + s.error());
    }
  }
  return {};
}

std::string found_line(std::string_view label, platform::Point at) {
  return "Accessibility found '" + text::escape_controls(label) + "' at (" + std::to_string(at.x) + ", " +
         std::to_string(at.y) + ")";
}

void append_escape(std::string& out, char32_t c) {
  char buf[16];
  const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<uint32_t>(c), 16);
  out += "\\u{";
  out.append(buf, r.ptr);
  out += "}";
}

// Whether a character is shown as an escape: control, format, private-use, surrogate and
// unassigned characters, line and paragraph separators, and every space but the plain one.
bool unprintable(char32_t c) {
  switch (icu_api::api().char_type(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    case U_SPACE_SEPARATOR:
      return c != U' ';
    default:
      return false;
  }
}

// A step whose control had neither an element of the tree nor words: its anchor image is its
// identity. Found on the screen, the point there must answer nothing of the tree (a picture without
// element); anything named there is not the picture. Without an anchor, or where it is not found,
// nothing is clicked.
Status click_by_anchor_alone(const platform::Platform& p, desktop::DesktopMemory& memory,
                             AccessibilitySearch& search, const store::BehaviorStep& step,
                             std::string_view pattern_id, double x, double y, const std::string& app) {
  const std::optional<std::filesystem::path> anchor = find_anchor_image(step, pattern_id);
  if (!anchor) return missing_identity(x, y);
  const auto matched = match_anchor_on_screen(p, *anchor, platform::round_pixel(x), platform::round_pixel(y));
  if (!matched) {
    log_line("Anchor missed the unnamed control at " + point_text(x, y) + " — not clicking");
    return err("Could not find the control of the anchor image at " + point_text(x, y));
  }
  const auto [tx, ty] = *matched;
  log_line("Anchor matched the unnamed control at " + point_text(tx, ty));
  const platform::Point target = platform::round_point(tx, ty);
  if (const std::optional<std::string> why = unclickable_point(p, target)) return err("Could not click: " + *why);
  if (const std::optional<std::string> named =
          desktop::uia_name_at_point(p, memory, search.workers(), tx, ty);
      named && !text::trim(*named).empty()) {
    log_line("⛔ REFUSED blind click at " + point_text(tx, ty) + " — the control there is not what was recorded.");
    return err(std::string(kRefusedPrefix) + "expected a control without a name at " + point_text(tx, ty) + ", found " +
               quote_identity(named));
  }
  if (Status s = glide_pointer(p, tx, ty, step.duration_ms); !s.ok()) return err("Mouse move failed: " + s.error());
  sleep_ms(kSmartSettleMs);
  return left_clicks(p, step.click_count >= 2 || is_program_manager(app), kSmartHoldMs, kSmartBetweenMs);
}

}  // namespace

bool label_matches(std::string_view candidate, std::string_view label) {
  const std::string a = text::to_lower(text::trim(candidate));
  const std::string b = text::to_lower(text::trim(label));
  if (a == b) return true;
  if (b.size() >= kMinContainedBytes && a.find(b) != std::string::npos) return true;
  return a.size() >= kMinContainedBytes && b.find(a) != std::string::npos;
}

std::string format_real(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // Fixed notation without a precision is the shortest that reads back as the same value.
  char buf[512];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (r.ec != std::errc()) return "NaN";
  return std::string(buf, r.ptr);
}

std::string quote_identity(const std::optional<std::string>& identity) {
  if (!identity) return "\"nothing\"";
  const std::string_view all = *identity;
  const std::string_view text = utf8::cut(all, kMaxShownIdentity);
  std::string out = "\"";
  bool first = true;
  for (size_t i = 0; i < text.size();) {
    const utf8::Step s = utf8::step(text, i);
    i += s.len;
    const char32_t c = s.cp;
    switch (c) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'\0': out += "\\0"; break;
      default:
        // A combining mark with nothing before it to combine with is shown as an escape too.
        if (unprintable(c) || (first && icu_api::api().has_binary_property(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND))) {
          append_escape(out, c);
        } else {
          utf8::append(out, c);
        }
    }
    first = false;
  }
  out += "\"";
  if (text.size() < all.size()) out += "…";
  return out;
}

std::vector<std::string> ocr_label_texts(const std::vector<desktop::ScreenLabel>& labels) {
  std::vector<std::string> out;
  out.reserve(labels.size());
  for (const desktop::ScreenLabel& l : labels) out.push_back(l.text);
  return out;
}

std::optional<std::string> choose_click_label(std::optional<std::string> first_label, const store::BrainRule& rule) {
  if (first_label) return first_label;
  return rule.action_target;
}

std::optional<platform::Point> find_label_in_window(const platform::Platform& p,
                                                    desktop::DesktopMemory& memory,
                                                    AccessibilitySearch& search, std::string_view label,
                                                    std::string_view app) {
  const std::vector<desktop::ScreenLabel> elements = uia_collect_named_elements(p, memory, search, app);
  const auto match = std::find_if(elements.begin(), elements.end(),
                                  [&](const desktop::ScreenLabel& e) { return label_matches(e.text, label); });
  if (match == elements.end()) return std::nullopt;
  // During a run an element is a target only where a window of the step's application shows it:
  // the elements come from the window in front, whatever program it belongs to.
  if (InputGate* gate = gate_of(p); gate && !shown_on_step_window(p, *gate, Point{match->x, match->y})) {
    log_line("Not a target: '" + text::escape_controls(label) + "' lies outside the windows of " +
             text::escape_controls(app));
    return std::nullopt;
  }
  const platform::Rect desk = p.capture ? p.capture->virtual_screen() : platform::Rect{};
  const int64_t width = desk.width();
  const int64_t height = desk.height();
  const int64_t x = match->x;
  const int64_t y = match->y;
  if (width > 0 && height > 0) {
    if (x >= desk.left && x < desk.left + width && y >= desk.top && y < desk.top + height) {
      return platform::Point{match->x, match->y};
    }
    log_line("UIA rejected offscreen coord (" + std::to_string(x) + "," + std::to_string(y) + ") - desktop is " +
             std::to_string(width) + "x" + std::to_string(height) + " at (" + std::to_string(desk.left) + "," +
             std::to_string(desk.top) + ")");
    return std::nullopt;
  }
  if (x >= kLooseMin && x <= kLooseMax && y >= kLooseMin && y <= kLooseMax) {
    return platform::Point{match->x, match->y};
  }
  return std::nullopt;
}

Status glide_pointer(const platform::Platform& p, double tx, double ty, uint64_t duration_ms) {
  if (!p.injector) return err(std::string(kNoInjector));
  const platform::Point target = platform::round_point(tx, ty);
  // A pause on the way is followed by a look at the target, not at the point the glide had reached.
  if (InputGate* gate = gate_of(p)) gate->aim(target);
  const Result<platform::Point> at = p.injector->pointer_position();
  // Without a start there is no path: go straight to the target.
  if (!at.ok()) return p.injector->move_pointer(target);
  const double cx = at.value().x;
  const double cy = at.value().y;
  const double dx = tx - cx;
  const double dy = ty - cy;
  const double d = std::sqrt(dx * dx + dy * dy);
  if (!(d >= kGlideMinDistance)) return p.injector->move_pointer(target);
  const double raw_steps = std::floor(d * 0.125);
  const uint32_t n = raw_steps >= kGlideMaxSteps ? kGlideMaxSteps
                                                 : std::max(kGlideMinSteps, static_cast<uint32_t>(raw_steps));
  const uint64_t s = std::clamp(duration_ms, kGlideMinDurationMs, kGlideMaxDurationMs);
  const uint64_t pause = std::min<uint64_t>(s / n, kGlideMaxPauseMs);
  for (uint32_t i = 1; i <= n; ++i) {
    const double t = static_cast<double>(i) / n;
    const double e = t * t * (3 - 2 * t);
    if (Status moved = p.injector->move_pointer(platform::round_point(cx + dx * e, cy + dy * e)); !moved.ok()) {
      return moved;
    }
    sleep_ms(pause);
  }
  return p.injector->move_pointer(target);
}

std::optional<std::string> unclickable_point(const platform::Platform& p, platform::Point at) {
  if (at.x == 0 && at.y == 0) return "the point is (0, 0)";
  const platform::Rect screen = p.capture ? p.capture->virtual_screen() : platform::Rect{};
  if (screen.width() > 0 && screen.height() > 0 && !screen.contains(at)) {
    return "the point (" + std::to_string(at.x) + ", " + std::to_string(at.y) + ") lies outside the screen";
  }
  return std::nullopt;
}

Status smart_click_step(const platform::Platform& p, desktop::DesktopMemory& memory, HumanInput& human,
                        AccessibilitySearch& search, const store::BehaviorStep& step,
                        std::string_view pattern_id, double scale, bool* by_invoke) {
  human.stamp_own_input();
  if (by_invoke) *by_invoke = false;
  const double x = step.click_x.value_or(0) * scale;
  const double y = step.click_y.value_or(0) * scale;
  const std::string app = store::step_app(step).name;

  // A blank label names nothing either: a control drawn as a picture, without words on it, is
  // known by its anchor image alone.
  if (step.click_labels.empty() || text::trim(step.click_labels.front()).empty()) {
    return click_by_anchor_alone(p, memory, search, step, pattern_id, x, y, app);
  }
  const std::string& label = step.click_labels.front();

  if (const AccessibilityActivation how =
          uia_click_control(p, memory, human, search, label, app, step.click_count >= 2);
      how != AccessibilityActivation::none) {
    log_line("✓ UIA activated '" + text::escape_controls(label) + "' natively (smart_click)");
    if (by_invoke) *by_invoke = how == AccessibilityActivation::invoked;
    return {};
  }

  double tx = x;
  double ty = y;
  // A point that only a position vouches for (an anchor match or the recorded point) is checked
  // against the identity there before it is clicked.
  bool check_identity = true;
  if (const std::optional<platform::Point> at = find_label_in_window(p, memory, search, label, app)) {
    log_line(found_line(label, *at));
    tx = at->x;
    ty = at->y;
    check_identity = false;
  } else if (const std::optional<std::filesystem::path> anchor = find_anchor_image(step, pattern_id)) {
    if (const auto matched = match_anchor_on_screen(p, *anchor, platform::round_pixel(x), platform::round_pixel(y))) {
      log_line("Anchor matched '" + text::escape_controls(label) + "' at " + point_text(matched->first, matched->second));
      tx = matched->first;
      ty = matched->second;
    } else {
      log_line("Anchor missed '" + text::escape_controls(label) + "', using coordinates " + point_text(x, y));
    }
  } else {
    log_line("Accessibility missed '" + text::escape_controls(label) + "', using coordinates " + point_text(x, y));
  }

  // Nothing found and nothing recorded, or a point off the screen: no click is sent, which is no
  // success.
  const platform::Point target = platform::round_point(tx, ty);
  if (target.x == 0 && target.y == 0) return err("Could not find element '" + label + "'");
  if (const std::optional<std::string> why = unclickable_point(p, target)) {
    return err("Could not click '" + label + "': " + *why);
  }
  if (check_identity) {
    if (Status s = check_identity_at(p, memory, search, label, tx, ty, false); !s.ok()) return s;
  }
  expect_label_at(p, memory, search, label, target);

  if (Status s = glide_pointer(p, tx, ty, step.duration_ms); !s.ok()) return err("Mouse move failed: " + s.error());
  sleep_ms(kSmartSettleMs);
  const bool twice = step.click_count >= 2 || is_program_manager(app);
  return left_clicks(p, twice, kSmartHoldMs, kSmartBetweenMs);
}

Status click_label_verified(const platform::Platform& p, desktop::DesktopMemory& memory, HumanInput& human,
                            AccessibilitySearch& search, std::string_view label, std::string_view app,
                            double x, double y, uint32_t click_count, bool* by_invoke) {
  human.stamp_own_input();
  if (by_invoke) *by_invoke = false;
  const bool twice = click_count >= 2 || is_program_manager(app);
  if (const AccessibilityActivation how = uia_click_control(p, memory, human, search, label, app, twice);
      how != AccessibilityActivation::none) {
    log_line("✓ UIA activated '" + text::escape_controls(label) + "' natively (" + (twice ? "double" : "invoke") + ")");
    if (by_invoke) *by_invoke = how == AccessibilityActivation::invoked;
    return {};
  }
  if (const std::optional<platform::Point> at = find_label_in_window(p, memory, search, label, app)) {
    log_line(found_line(label, *at));
    x = at->x;
    y = at->y;
  } else {
    if (text::trim(label).empty()) return missing_identity(x, y);
    if (Status s = check_identity_at(p, memory, search, label, x, y, true); !s.ok()) return s;
  }
  const platform::Point target = platform::round_point(x, y);
  if (target.x == 0 && target.y == 0) return err("Could not find element '" + std::string(label) + "'");
  if (const std::optional<std::string> why = unclickable_point(p, target)) {
    return err("Could not click '" + std::string(label) + "': " + *why);
  }
  if (!p.injector) return err("Mouse move failed: " + std::string(kNoInjector));
  expect_label_at(p, memory, search, label, target);
  if (Status s = p.injector->move_pointer(target); !s.ok()) {
    return err("Mouse move failed: " + s.error());
  }
  sleep_ms(kVerifiedSettleMs);
  return left_clicks(p, twice, kVerifiedHoldMs, kVerifiedBetweenMs);
}

}  // namespace orvela::replay
