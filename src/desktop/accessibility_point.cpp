#include "desktop/accessibility_point.h"

#include <algorithm>

#include "base/log.h"
#include "base/text.h"
#include "desktop/accessibility_worker.h"
#include "desktop/machine.h"
#include "platform/platform.h"

namespace orvela::desktop {

namespace {

// An identity shorter than this (after trimming) is not used: a single ASCII character says
// nothing about the control.
constexpr size_t kMinIdentityBytes = 2;
// The outer band of the screen that counts as its edge, and how far inside the second question
// is asked.
constexpr double kEdgeBand = 2;
constexpr double kEdgeInset = 5;

std::optional<std::string> usable(const std::string& text) {
  std::string trimmed = text::trim(text);
  if (trimmed.size() < kMinIdentityBytes) return std::nullopt;
  return trimmed;
}

// The worker's body: the identity of the element at the point; every failure gives nothing.
PointIdentity identity_at(const std::shared_ptr<platform::Accessibility>& accessibility, double x, double y) {
  if (!accessibility) return {};
  std::optional<platform::ElementIdentity> found =
      accessibility->identity_at(platform::to_pixel_point(x, y)).get();
  if (!found) return {};
  PointIdentity out;
  const platform::Element& e = found->element;
  out.name = usable(e.automation_id);
  if (!out.name) out.name = usable(e.name);
  if (!out.name) out.name = usable(e.label);
  out.element = std::move(found);
  return out;
}

// Asks once on the accessibility worker and waits for the answer at most the time limit from the
// moment the worker took the question. How soon the worker takes it has a bound of its own: a
// loaded machine, or a worker still busy with an earlier question, may take longer than the limit.
PointIdentity ask_once(AccessibilityWorkers& workers,
                       const std::shared_ptr<platform::Accessibility>& accessibility, double x, double y,
                       std::chrono::milliseconds limit) {
  AccessibilityOutcome outcome{};
  const auto asked = std::chrono::steady_clock::now();
  std::optional<PointIdentity> answer =
      workers.ask([accessibility, x, y] { return identity_at(accessibility, x, y); }, limit,
                  workers.options().point_take_limit, &outcome);
  if (outcome != AccessibilityOutcome::answered) {
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    log_line("⏱ The control at a point gave no answer in time (" + std::to_string(waited.count()) + " ms, " +
             (outcome == AccessibilityOutcome::late ? "given up" : "not taken") + ")");
  }
  if (!answer) return {};
  return std::move(*answer);
}

bool contains_any_window_button(const std::string& lower) {
  for (const char* word : {"close", "minimi", "maximi", "restore"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

PointIdentity accessibility_identity_at_point(const platform::Platform& p, DesktopMemory& memory,
                                              AccessibilityWorkers& workers, double x, double y,
                                              int limit_factor) {
  const std::chrono::milliseconds limit(workers.options().point_timeout * std::max(limit_factor, 1));
  PointIdentity first = ask_once(workers, p.accessibility, x, y, limit);

  const std::optional<std::pair<uint32_t, uint32_t>> screen = primary_screen_size(p, memory);
  if (!screen || screen->first == 0) return first;
  const double w = screen->first;
  const double h = screen->second;
  const bool at_edge = y <= kEdgeBand || x >= w - 3 || x <= kEdgeBand || y >= h - 3;
  if (!at_edge) return first;

  const double inner_x = std::max(std::min(x, w - 6), kEdgeInset);
  const double inner_y = std::max(std::min(y, h - 6), kEdgeInset);
  PointIdentity second = ask_once(workers, p.accessibility, inner_x, inner_y, limit);
  if (!second.name) return first;
  if (!first.name) return second;
  const std::string first_lower = text::to_lower(*first.name);
  if (contains_any_window_button(text::to_lower(*second.name)) &&
      first_lower.find("close") == std::string::npos) {
    return second;
  }
  return first;
}

std::optional<std::string> uia_name_at_point(const platform::Platform& p, DesktopMemory& memory,
                                             AccessibilityWorkers& workers, double x, double y) {
  return accessibility_identity_at_point(p, memory, workers, x, y, 1).name;
}

std::chrono::milliseconds click_identity_limit(const AccessibilityWorkers& workers) {
  return workers.options().point_timeout * kClickIdentityFactor;
}

namespace {

bool same_element(const platform::Element& a, const platform::Element& b) {
  if (a.ref != 0 && a.ref == b.ref) return true;
  return a.control_type == b.control_type && a.rect == b.rect && a.process_id == b.process_id &&
         a.rect.width() > 0 && a.rect.height() > 0;
}

}  // namespace

platform::ElementIdentity identity_of_element(platform::Accessibility& accessibility, const platform::Element& e) {
  std::optional<platform::Point> at = e.clickable_point;
  if (!at && e.rect.width() > 0 && e.rect.height() > 0) {
    at = platform::Point{static_cast<int32_t>(e.rect.left + e.rect.width() / 2),
                         static_cast<int32_t>(e.rect.top + e.rect.height() / 2)};
  }
  if (at) {
    Found<platform::ElementIdentity> there = accessibility.identity_at(*at);
    if (there.found() && same_element(there.value().element, e)) {
      platform::ElementIdentity out = std::move(there.value());
      if (out.element.label.empty()) out.element.label = e.label;
      return out;
    }
  }
  return platform::ElementIdentity{e, {}, 0};
}

Found<platform::ElementIdentity> focused_identity(platform::Accessibility& accessibility) {
  Found<platform::Element> focused = accessibility.focused_element();
  if (focused.failed()) return err(focused.error());
  if (!focused.found()) return kNone;
  return identity_of_element(accessibility, focused.value());
}

}  // namespace orvela::desktop
