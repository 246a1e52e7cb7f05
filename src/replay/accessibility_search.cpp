#include "replay/accessibility_search.h"

#include <string>

#include "base/log.h"
#include "base/text.h"
#include "base/time.h"
#include "base/utf8.h"
#include "desktop/accessibility_worker.h"
#include "desktop/foreground.h"
#include "replay/environment.h"
#include "replay/gate.h"
#include "replay/run.h"
#include "replay/takeover.h"

namespace orvela::replay {
namespace {

constexpr std::string_view kButtonSuffix = "button";
// A target shorter than this matches a name only when equal to it.
constexpr size_t kMinContainedTarget = 4;
// A name shorter than this is never taken as contained in the target.
constexpr size_t kMinContainedName = 4;
// A target stripped of its "button" suffix shorter than this is not used.
constexpr size_t kMinStrippedTarget = 3;

std::string folded(std::string_view s) { return text::to_lower(text::trim(s)); }

bool is_button_type(int32_t control_type) {
  return text::contains(text::to_lower(platform::control_type_name(control_type)), "button");
}

// The first white-space-separated word of a text (the text has no leading white space).
std::string first_word(const std::string& s) {
  const std::u32string wide = utf8::decode(s);
  size_t end = 0;
  while (end < wide.size() && !text::is_whitespace(wide[end])) ++end;
  return utf8::encode(wide.substr(0, end));
}

bool matches(const platform::Element& e, const std::string& t, const std::optional<std::string>& stripped) {
  const std::string id = folded(e.automation_id);
  if (!id.empty() && id == t) return true;
  if (stripped && id == *stripped) return true;
  if (stripped) {
    const std::string n = folded(e.name);
    if (!n.empty() && is_button_type(e.control_type)) {
      if (n == *stripped || text::starts_with(n, *stripped + " ") || first_word(n) == *stripped) return true;
    }
  }
  if (!e.name.empty()) {
    const std::string n = folded(e.name);
    if (t.size() < kMinContainedTarget) return n == t;
    if (n == t || text::contains(n, t) || (n.size() >= kMinContainedName && text::contains(t, n)))
      return true;
  }
  return false;
}

const platform::ElementNode* find_in(const platform::ElementNode& node, const std::string& t,
                                     const std::optional<std::string>& stripped, uint32_t depth) {
  if (depth > kMaxFindDepth) return nullptr;
  if (matches(node.element, t, stripped)) return &node;
  for (const platform::ElementNode& child : node.children) {
    if (const platform::ElementNode* found = find_in(child, t, stripped, depth + 1)) return found;
  }
  return nullptr;
}

// The window whose tree the control is looked for in: the target window when its title matches the
// application (or, in a run, it belongs to the step's application), else the first Window element
// named like it.
std::optional<platform::ElementNode> choose_window(const platform::Platform& p,
                                                   desktop::DesktopMemory& memory,
                                                   AccessibilitySearch& search, std::string_view app) {
  const std::optional<platform::WindowHandle> target = desktop::target_window(p, memory);
  std::string title;
  if (target && p.windows) title = desktop::read_window_title(*p.windows, *target).value_or("");
  const std::string t = text::to_lower(title);
  const std::string a = folded(app);
  // During a run, a target window that belongs to the step's application is its window whatever
  // its title says (an editor's title is its document's name).
  InputGate* gate = gate_of(p);
  const bool title_matches = (!a.empty() && (text::contains(t, a) || (!t.empty() && text::contains(a, t)))) ||
                             (target && gate && gate->belongs_to_step(*target));
  if (target && title_matches) {
    auto tree = accessibility_window_tree(p, search.workers(), *target, kMaxFindDepth,
                                          search.call_bound(kAccessibilityWindowSearchTimeout));
    if (tree && !text::trim(tree->element.name).empty()) return tree;
  }
  const std::chrono::milliseconds timeout =
      search.timings().with([&](UiaSearchTimings& timings) { return adaptive_uia_timeout(timings, app); });
  const std::optional<platform::Element> found =
      accessibility_search_by_name(p, search, app, platform::control_type::kWindow, timeout);
  if (!found || is_own_element(p, *found)) return std::nullopt;
  return accessibility_tree_of(p, search.workers(), *found, kMaxFindDepth, search.call_bound(timeout));
}

// Clicks the element by synthetic input, `clicks` times, at its clickable point or else the centre
// of its rectangle. True once every event was sent.
bool click_element(const platform::Platform& p, const platform::Element& e, int clicks) {
  if (!p.injector) return false;
  const platform::Point at = e.clickable_point.value_or(rect_centre(e.rect));
  if (!p.injector->move_pointer(at).ok()) return false;
  for (int i = 0; i < clicks; ++i) {
    if (i > 0) clock()->sleep_for(kAccessibilityDoubleClickPause);
    if (!p.injector->send_button(platform::PointerButton::left, true).ok()) return false;
    if (!p.injector->send_button(platform::PointerButton::left, false).ok()) return false;
  }
  return true;
}

}  // namespace

AccessibilityActivation uia_click_control(const platform::Platform& p, desktop::DesktopMemory& memory,
                                          HumanInput& human, AccessibilitySearch& search,
                                          std::string_view label, std::string_view app, bool double_click) {
  if (!p.accessibility) return AccessibilityActivation::none;
  const std::optional<platform::ElementNode> window = choose_window(p, memory, search, app);
  if (!window) return AccessibilityActivation::none;
  // During a run the control must lie in a window of the step's application.
  InputGate* gate = gate_of(p);
  const platform::WindowHandle handle = window->element.native_window;
  if (gate && !gate->belongs_to_step(handle)) {
    log_line("UIA window '" + text::escape_controls(window->element.name) + "' is not " +
             text::escape_controls(app) + "'s: not searched");
    return AccessibilityActivation::none;
  }

  const platform::ElementNode* found = uia_find_in_tree(*window, label, 0);
  const bool debug = debug_output(p);
  if (debug) {
    log_line("UIA walk in window '" + text::escape_controls(window->element.name) + "': looking for '" +
             text::escape_controls(label) + "' → " + (found ? "FOUND ✓" : "not found"));
  }
  if (!found) {
    if (debug) log_line("   --- what UIA actually sees in this window (top 40) ---");
    uint32_t count = 0;
    uia_dump_tree(*window, 0, count, debug);
    if (debug) log_line("   --- end ---");
    return AccessibilityActivation::none;
  }

  return activate_element(p, human, search, found->element, handle, double_click);
}

AccessibilityActivation activate_element(const platform::Platform& p, HumanInput& human,
                                         AccessibilitySearch& search, const platform::Element& target,
                                         platform::WindowHandle handle, bool double_click) {
  InputGate* gate = gate_of(p);
  if (!double_click && target.ref != 0 && p.accessibility) {
    if (gate && !gate->admit_action(handle).ok()) return AccessibilityActivation::none;
    desktop::AccessibilityOutcome outcome{};
    const auto invoked = search.workers().ask(
        [accessibility = p.accessibility, ref = target.ref] { return accessibility->invoke(ref); },
        search.options().invoke_limit, desktop::kAccessibilityTakeLimit, &outcome);
    // An invocation still running has been made: clicking as well could activate the control
    // twice. Whether it did anything only the screen can tell.
    if (outcome == desktop::AccessibilityOutcome::late) return AccessibilityActivation::sent;
    if (invoked && invoked->ok() && invoked->value()) return AccessibilityActivation::invoked;
  }
  human.stamp_own_input();
  return click_element(p, target, double_click ? 2 : 1) ? AccessibilityActivation::sent
                                                        : AccessibilityActivation::none;
}

const platform::ElementNode* uia_find_in_tree(const platform::ElementNode& element, std::string_view target,
                                              uint32_t depth) {
  const std::string t = folded(target);
  std::optional<std::string> stripped;
  if (t.size() >= kButtonSuffix.size() && text::ends_with(t, kButtonSuffix)) {
    std::string s = text::trim(std::string_view(t).substr(0, t.size() - kButtonSuffix.size()));
    if (s.size() >= kMinStrippedTarget) stripped = std::move(s);
  }
  return find_in(element, t, stripped, depth);
}

void uia_dump_tree(const platform::ElementNode& element, uint32_t depth, uint32_t& count, bool print) {
  if (depth >= kDumpMaxDepth || count >= kDumpMaxElements) return;
  const platform::Element& e = element.element;
  if (!e.name.empty() || !e.automation_id.empty()) {
    if (print) {
      log_line("   [d" + std::to_string(depth) + "] name='" + text::escape_controls(e.name) + "' id='" +
               text::escape_controls(e.automation_id) +
               "' type=" + std::string(platform::control_type_name(e.control_type)));
    }
    ++count;
  }
  for (const platform::ElementNode& child : element.children) {
    if (count >= kDumpMaxElements) return;
    uia_dump_tree(child, depth + 1, count, print);
  }
}

std::chrono::milliseconds adaptive_uia_timeout(UiaSearchTimings& timings, std::string_view name) {
  auto it = timings.find(name);
  if (it == timings.end()) it = timings.emplace(std::string(name), std::vector<uint64_t>{}).first;
  const std::vector<uint64_t>& samples = it->second;
  if (samples.empty()) return kAccessibilityWindowSearchTimeout;
  uint64_t sum = 0;
  for (const uint64_t s : samples) sum += s;
  const uint64_t mean = sum / samples.size();
  if (mean > 250) return std::chrono::milliseconds(100);
  if (mean > 150) return std::chrono::milliseconds(200);
  if (mean >= 51) return std::chrono::milliseconds(500);
  return kAccessibilityWindowSearchTimeout;
}

}  // namespace orvela::replay
