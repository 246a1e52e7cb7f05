// The named elements of an application's window as the accessibility tree gives them, each with
// the centre of its rectangle, and whether a window is one of this program's own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.h"
#include "desktop/labels.h"
#include "platform/platform.h"

namespace orvela::replay {

// Recent durations of element collections per window name, in whole milliseconds, oldest first.
using UiaSearchTimings = std::map<std::string, std::vector<uint64_t>, std::less<>>;
// The process-wide samples; the lock is held only for a look-up or an append.
Guarded<UiaSearchTimings>& uia_search_timings();
// Samples kept per name: a ninth drops the oldest.
inline constexpr size_t kMaxUiaSearchSamples = 8;
// How long a window is searched for by name when no target window can be read.
inline constexpr std::chrono::milliseconds kUiaWindowSearchTimeout{2000};
// The pause between two passes of that search.
inline constexpr std::chrono::milliseconds kUiaWindowSearchPause{100};
// Levels collected below the window (the window itself is level 0).
inline constexpr uint32_t kMaxCollectDepth = 25;

// Whether the window belongs to this process. A handle that is no window is not.
bool is_own_process_window(const platform::Platform& p, platform::WindowHandle window);

// Every named element of the target window (the window of another program that is, or was last,
// in front), in pre-order, each with the centre of its rectangle. Without a target window, the
// first top-level window of another program whose name contains `name` (letter case ignored) is
// searched for, in passes 100 ms apart until kUiaWindowSearchTimeout has passed. One of this
// program's own windows is never walked (a line says so). Each completed collection adds its
// duration to uia_search_timings. Empty on every failure.
std::vector<desktop::ScreenLabel> uia_collect_named_elements(const platform::Platform& p,
                                                             std::string_view name);

// Appends the named elements of a tree in pre-order, down to kMaxCollectDepth levels below
// `depth` 0. The point of a label is the centre of the element's rectangle.
void collect_named_descendants(const platform::ElementNode& node,
                               std::vector<desktop::ScreenLabel>& out, uint32_t depth);

// Tests only: forgets every sample.
void reset_uia_search_timings_for_tests();

}  // namespace orvela::replay
