// The named elements of an application's window as the accessibility tree gives them, each with
// the centre of its rectangle, and whether a window is one of this program's own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.h"
#include "desktop/accessibility_worker.h"
#include "desktop/desktop_memory.h"
#include "desktop/labels.h"
#include "platform/platform.h"

namespace orvela::replay {

// Recent durations of element collections per window name, in whole milliseconds, oldest first.
using UiaSearchTimings = std::map<std::string, std::vector<uint64_t>, std::less<>>;
// Samples kept per name: a ninth drops the oldest.
inline constexpr size_t kMaxAccessibilitySearchSamples = 8;
// How long a window is searched for by name while its name has no samples (adaptive_uia_timeout).
inline constexpr std::chrono::milliseconds kAccessibilityWindowSearchTimeout{2000};
// The pause between two passes of that search.
inline constexpr std::chrono::milliseconds kAccessibilityWindowSearchPause{100};
// Levels collected below the window (the window itself is level 0).
inline constexpr uint32_t kMaxCollectDepth = 25;

// Levels below the desktop's root that a search by name reads.
inline constexpr uint32_t kAccessibilityNameSearchDepth = 7;
// The margin above the search's time-out that one accessibility call of a search or a collection
// is given on the accessibility worker before it is given up.
inline constexpr std::chrono::milliseconds kAccessibilityCallMargin{1000};

// Whether the window belongs to this process. A handle that is no window is not.
bool is_own_process_window(const platform::Platform& p, platform::WindowHandle window);
// Whether the element belongs to this process: by its process, or by its window.
bool is_own_element(const platform::Platform& p, const platform::Element& element);

// How long an invocation is waited for on the accessibility worker. One still running then counts
// as made (an invocation that opens a modal dialog may not return until the dialog closes).
inline constexpr std::chrono::milliseconds kAccessibilityInvokeLimit{2000};

struct AccessibilitySearchOptions {
  // The limit of an invocation.
  std::chrono::milliseconds invoke_limit = kAccessibilityInvokeLimit;
  // Every accessibility call's bound; none: the search's time-out plus kAccessibilityCallMargin.
  std::optional<std::chrono::milliseconds> call_bound;
};

// What the searches of the replay's commands share from one run to the next: the search-time
// samples per window name, the limits they run under and the accessibility workers that ask the
// control at a point (a pool of its own unless one is given).
class AccessibilitySearch {
 public:
  explicit AccessibilitySearch(AccessibilitySearchOptions options = {},
                               std::shared_ptr<desktop::AccessibilityWorkers> workers = nullptr)
      : options_(options),
        workers_(workers ? std::move(workers) : std::make_shared<desktop::AccessibilityWorkers>()) {}
  AccessibilitySearch(const AccessibilitySearch&) = delete;
  AccessibilitySearch& operator=(const AccessibilitySearch&) = delete;

  const AccessibilitySearchOptions& options() const { return options_; }
  desktop::AccessibilityWorkers& workers() const { return *workers_; }
  const std::shared_ptr<desktop::AccessibilityWorkers>& shared_workers() const { return workers_; }
  // The samples; the lock is held only for a look-up or an append.
  Guarded<UiaSearchTimings>& timings() { return timings_; }
  // The bound of one accessibility call made for a search whose time-out is `timeout`: the
  // time-out plus kAccessibilityCallMargin, unless the options give one.
  std::chrono::milliseconds call_bound(std::chrono::milliseconds timeout) const;

 private:
  AccessibilitySearchOptions options_;
  std::shared_ptr<desktop::AccessibilityWorkers> workers_;
  Guarded<UiaSearchTimings> timings_;
};

// The accessibility calls of the searches, each asked on the given accessibility workers
// (desktop/accessibility_worker.h) and given up after `bound` of real time; a call that failed,
// found nothing or was given up gives nothing.
std::optional<platform::ElementNode> accessibility_window_tree(const platform::Platform& p,
                                                               desktop::AccessibilityWorkers& workers,
                                                               platform::WindowHandle window,
                                                               uint32_t max_depth,
                                                               std::chrono::milliseconds bound);
// The tree of an element found by a search: through its reference, else through its window.
std::optional<platform::ElementNode> accessibility_tree_of(const platform::Platform& p,
                                                           desktop::AccessibilityWorkers& workers,
                                                           const platform::Element& element,
                                                           uint32_t max_depth,
                                                           std::chrono::milliseconds bound);
std::optional<platform::Element> accessibility_find_first(const platform::Platform& p,
                                                          desktop::AccessibilityWorkers& workers,
                                                          uint32_t max_depth, platform::ElementMatch match,
                                                          std::chrono::milliseconds bound);

// The first element below the desktop's root (down to kAccessibilityNameSearchDepth levels) whose
// name contains `name`, letter case ignored, and whose control type is `control_type` when one is
// given, never an element of this process; searched in passes kAccessibilityWindowSearchPause apart
// (on the process clock) until `timeout` has passed since the first (at least one pass).
std::optional<platform::Element> accessibility_search_by_name(const platform::Platform& p,
                                                              AccessibilitySearch& search,
                                                              std::string_view name,
                                                              std::optional<int32_t> control_type,
                                                              std::chrono::milliseconds timeout);

// Every named element of the target window (the window of another program that is, or was last, in
// front: target_window through the memory), in pre-order, each with the centre of its rectangle.
// Without a target window, the first element of another program whose name contains `name` (letter
// case ignored, any control type) is searched for, in passes 100 ms apart until
// adaptive_uia_timeout has passed, and its tree is walked. One of this program's own windows is
// never walked (a line says so). Each completed collection adds its duration to the search's
// timings. Empty on every failure. The accessibility calls run on the accessibility worker, each
// given up after the call bound of the time-out.
std::vector<desktop::ScreenLabel> uia_collect_named_elements(const platform::Platform& p,
                                                             desktop::DesktopMemory& memory,
                                                             AccessibilitySearch& search,
                                                             std::string_view name);

// The centre of an element's rectangle, the far edges counting inside: (left + (right − left +
// 1) ÷ 2, top + (bottom − top + 1) ÷ 2), truncated toward zero.
platform::Point rect_centre(const platform::Rect& rect);

// Appends the named elements of a tree in pre-order, down to kMaxCollectDepth levels below
// `depth` 0. The point of a label is the centre of the element's rectangle.
void collect_named_descendants(const platform::ElementNode& node, std::vector<desktop::ScreenLabel>& out,
                               uint32_t depth);

}  // namespace orvela::replay
