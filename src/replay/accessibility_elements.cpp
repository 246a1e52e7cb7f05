#include "replay/accessibility_elements.h"

#include <optional>
#include <utility>

#include "base/log.h"
#include "base/text.h"
#include "base/time.h"
#include "desktop/accessibility_worker.h"
#include "desktop/foreground.h"
#include "replay/accessibility_search.h"
#include "replay/target.h"

namespace orvela::replay {
namespace {

// The centre coordinate of a rectangle's side, as the accessibility rectangle gives it: the far
// edge counts inside, so the span is one longer. Kept within 32 bits.
int32_t centre(int32_t low, int32_t high) {
  const int64_t c = int64_t{low} + (int64_t{high} - int64_t{low} + 1) / 2;
  return static_cast<int32_t>(c);
}

// The named elements of a window's tree as collect_named_descendants gives them, of the elements
// below the window only those that may be clicked (shown_as_target): a hidden element's name is
// no place to click.
void collect_shown(const platform::ElementNode& node, const platform::Rect& window, bool in_popup,
                   std::vector<desktop::ScreenLabel>& out, uint32_t depth) {
  if (depth > kMaxCollectDepth) return;
  const platform::Element& e = node.element;
  if (!e.name.empty() && (depth == 0 || shown_as_target(e, window, in_popup))) {
    out.push_back(
        desktop::ScreenLabel{e.name, centre(e.rect.left, e.rect.right), centre(e.rect.top, e.rect.bottom)});
  }
  const bool below_popup = in_popup || (depth > 0 && opens_popup(e.control_type));
  for (const platform::ElementNode& child : node.children) collect_shown(child, window, below_popup, out, depth + 1);
}

}  // namespace

bool is_own_process_window(const platform::Platform& p, platform::WindowHandle window) {
  if (!p.windows || window == 0) return false;
  auto info = p.windows->window(window);
  return info && info->process_id == p.windows->own_process_id();
}

bool is_own_element(const platform::Platform& p, const platform::Element& element) {
  if (p.windows && element.process_id != 0 && element.process_id == p.windows->own_process_id()) return true;
  return element.native_window != 0 && is_own_process_window(p, element.native_window);
}

std::chrono::milliseconds AccessibilitySearch::call_bound(std::chrono::milliseconds timeout) const {
  return options_.call_bound.value_or(timeout + kAccessibilityCallMargin);
}

std::optional<platform::ElementNode> accessibility_window_tree(const platform::Platform& p,
                                                               desktop::AccessibilityWorkers& workers,
                                                               platform::WindowHandle window,
                                                               uint32_t max_depth,
                                                               std::chrono::milliseconds bound) {
  if (!p.accessibility) return std::nullopt;
  auto tree = workers.ask([accessibility = p.accessibility, window,
                           max_depth] { return accessibility->window_element(window, max_depth).get(); },
                          bound);
  if (!tree) return std::nullopt;
  return std::move(*tree);
}

std::optional<platform::ElementNode> accessibility_tree_of(const platform::Platform& p,
                                                           desktop::AccessibilityWorkers& workers,
                                                           const platform::Element& element,
                                                           uint32_t max_depth,
                                                           std::chrono::milliseconds bound) {
  if (!p.accessibility) return std::nullopt;
  if (element.ref != 0) {
    auto tree = workers.ask([accessibility = p.accessibility, ref = element.ref,
                             max_depth] { return accessibility->element_tree(ref, max_depth).get(); },
                            bound);
    if (tree && *tree) return std::move(*tree);
  }
  if (element.native_window != 0)
    return accessibility_window_tree(p, workers, element.native_window, max_depth, bound);
  return std::nullopt;
}

std::optional<platform::Element> accessibility_find_first(const platform::Platform& p,
                                                          desktop::AccessibilityWorkers& workers,
                                                          uint32_t max_depth, platform::ElementMatch match,
                                                          std::chrono::milliseconds bound) {
  if (!p.accessibility) return std::nullopt;
  auto found =
      workers.ask([accessibility = p.accessibility, max_depth,
                   match = std::move(match)] { return accessibility->find_first(max_depth, match).get(); },
                  bound);
  if (!found) return std::nullopt;
  return std::move(*found);
}

std::optional<platform::Element> accessibility_search_by_name(const platform::Platform& p,
                                                              AccessibilitySearch& search,
                                                              std::string_view name,
                                                              std::optional<int32_t> control_type,
                                                              std::chrono::milliseconds timeout) {
  const uint32_t own = p.windows ? p.windows->own_process_id() : 0;
  // Runs on the accessibility worker inside the facility's call: it reads only the element.
  platform::ElementMatch match = [wanted = text::to_lower(name), own,
                                  control_type](const platform::Element& e) {
    if (control_type && e.control_type != *control_type) return false;
    if (own != 0 && e.process_id == own) return false;
    return text::contains(text::to_lower(e.name), wanted);
  };
  const std::chrono::milliseconds bound = search.call_bound(timeout);
  const std::shared_ptr<Clock> c = clock();
  const int64_t deadline =
      c->mono_ns() + std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count();
  while (true) {
    if (auto found =
            accessibility_find_first(p, search.workers(), kAccessibilityNameSearchDepth, match, bound))
      return found;
    if (c->mono_ns() >= deadline) return std::nullopt;
    c->sleep_for(kAccessibilityWindowSearchPause);
  }
}

platform::Point rect_centre(const platform::Rect& rect) {
  return platform::Point{centre(rect.left, rect.right), centre(rect.top, rect.bottom)};
}

void collect_named_descendants(const platform::ElementNode& node, std::vector<desktop::ScreenLabel>& out,
                               uint32_t depth) {
  if (depth > kMaxCollectDepth) return;
  const platform::Element& e = node.element;
  if (!e.name.empty()) {
    out.push_back(
        desktop::ScreenLabel{e.name, centre(e.rect.left, e.rect.right), centre(e.rect.top, e.rect.bottom)});
  }
  for (const platform::ElementNode& child : node.children) collect_named_descendants(child, out, depth + 1);
}

std::vector<desktop::ScreenLabel> uia_collect_named_elements(const platform::Platform& p,
                                                             desktop::DesktopMemory& memory,
                                                             AccessibilitySearch& search,
                                                             std::string_view name) {
  if (!p.accessibility) return {};
  // A name asked for has its (possibly empty) sample list from here on.
  const std::chrono::milliseconds timeout =
      search.timings().with([&](UiaSearchTimings& t) { return adaptive_uia_timeout(t, name); });
  const std::chrono::milliseconds bound = search.call_bound(timeout);
  const std::shared_ptr<Clock> c = clock();
  const int64_t started = c->mono_ns();

  std::optional<platform::ElementNode> window;
  if (auto target = desktop::target_window(p, memory); target && !is_own_process_window(p, *target)) {
    window = accessibility_window_tree(p, search.workers(), *target, kMaxCollectDepth, bound);
  }
  if (!window) {
    auto found = accessibility_search_by_name(p, search, name, std::nullopt, timeout);
    if (!found) return {};
    window = accessibility_tree_of(p, search.workers(), *found, kMaxCollectDepth, bound);
    if (!window) return {};
  }
  if (is_own_element(p, window->element)) {
    log_line("UIA: refusing to search Orvela's own window for '" + std::string(name) + "'");
    return {};
  }

  std::vector<desktop::ScreenLabel> labels;
  collect_shown(*window, window->element.rect, false, labels, 0);

  const int64_t elapsed_ns = c->mono_ns() - started;
  const uint64_t elapsed_ms = elapsed_ns > 0 ? static_cast<uint64_t>(elapsed_ns / 1000000) : 0;
  search.timings().with([&](UiaSearchTimings& t) {
    std::vector<uint64_t>& samples = t[std::string(name)];
    samples.push_back(elapsed_ms);
    if (samples.size() > kMaxAccessibilitySearchSamples) samples.erase(samples.begin());
  });
  return labels;
}

}  // namespace orvela::replay
