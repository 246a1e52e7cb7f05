#include "replay/uia_elements.h"

#include <optional>

#include "base/log.h"
#include "base/text.h"
#include "base/time.h"
#include "desktop/foreground.h"

namespace orvela::replay {
namespace {

// The centre coordinate of a rectangle's side, as the accessibility rectangle gives it: the far
// edge counts inside, so the span is one longer. Kept within 32 bits.
int32_t centre(int32_t low, int32_t high) {
  const int64_t c = int64_t{low} + (int64_t{high} - int64_t{low} + 1) / 2;
  return static_cast<int32_t>(c);
}

// The first top-level window of another program whose name holds `name`, searched in passes until
// the time-out has passed (at least one pass).
std::optional<platform::WindowHandle> search_window_by_name(const platform::Platform& p,
                                                            std::string_view name) {
  const std::string wanted = text::to_lower(name);
  const std::shared_ptr<Clock> c = clock();
  const int64_t deadline =
      c->mono_ns() + std::chrono::duration_cast<std::chrono::nanoseconds>(kUiaWindowSearchTimeout).count();
  while (true) {
    auto elements = p.accessibility->top_level_elements();
    if (elements.ok()) {
      for (const platform::Element& e : elements.value()) {
        if (e.native_window == 0 || is_own_process_window(p, e.native_window)) continue;
        if (text::contains(text::to_lower(e.name), wanted)) return e.native_window;
      }
    }
    if (c->mono_ns() >= deadline) return std::nullopt;
    c->sleep_for(kUiaWindowSearchPause);
  }
}

}  // namespace

Guarded<UiaSearchTimings>& uia_search_timings() {
  // Never destroyed: a replay thread may still append while the process ends.
  static auto* const timings = new Guarded<UiaSearchTimings>();
  return *timings;
}

void reset_uia_search_timings_for_tests() {
  uia_search_timings().set(UiaSearchTimings{});
}

bool is_own_process_window(const platform::Platform& p, platform::WindowHandle window) {
  if (!p.windows || window == 0) return false;
  auto info = p.windows->window(window);
  return info && info->process_id == p.windows->own_process_id();
}

void collect_named_descendants(const platform::ElementNode& node,
                               std::vector<desktop::ScreenLabel>& out, uint32_t depth) {
  if (depth > kMaxCollectDepth) return;
  const platform::Element& e = node.element;
  if (!e.name.empty()) {
    out.push_back(desktop::ScreenLabel{e.name, centre(e.rect.left, e.rect.right), centre(e.rect.top, e.rect.bottom)});
  }
  for (const platform::ElementNode& child : node.children) collect_named_descendants(child, out, depth + 1);
}

std::vector<desktop::ScreenLabel> uia_collect_named_elements(const platform::Platform& p,
                                                             std::string_view name) {
  if (!p.accessibility) return {};
  // A name asked for has its (possibly empty) sample list from the start.
  uia_search_timings().with([&](UiaSearchTimings& t) { t.try_emplace(std::string(name)); });
  const std::shared_ptr<Clock> c = clock();
  const int64_t started = c->mono_ns();

  std::optional<platform::ElementNode> window;
  if (auto target = desktop::target_window(p); target && !is_own_process_window(p, *target)) {
    window = p.accessibility->window_element(*target, kMaxCollectDepth).get();
  }
  if (!window) {
    auto found = search_window_by_name(p, name);
    if (!found) return {};
    window = p.accessibility->window_element(*found, kMaxCollectDepth).get();
    if (!window) return {};
  }
  const platform::WindowHandle handle = window->element.native_window;
  if (handle != 0 && is_own_process_window(p, handle)) {
    log_line("UIA: refusing to search Orvela's own window for '" + std::string(name) + "'");
    return {};
  }

  std::vector<desktop::ScreenLabel> labels;
  collect_named_descendants(*window, labels, 0);

  const int64_t elapsed_ns = c->mono_ns() - started;
  const uint64_t elapsed_ms = elapsed_ns > 0 ? static_cast<uint64_t>(elapsed_ns / 1000000) : 0;
  uia_search_timings().with([&](UiaSearchTimings& t) {
    std::vector<uint64_t>& samples = t[std::string(name)];
    samples.push_back(elapsed_ms);
    if (samples.size() > kMaxUiaSearchSamples) samples.erase(samples.begin());
  });
  return labels;
}

}  // namespace orvela::replay
