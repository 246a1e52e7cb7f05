// Finding a control by its recorded identity inside the window of the step's application, and
// activating it without moving the pointer when it can be invoked; the search-time samples per
// window name and the time-out they give a window search by name.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/platform.h"
#include "replay/takeover.h"
#include "replay/accessibility_elements.h"

namespace orvela::replay {

// Levels below the window that the search for a target reads (the window is level 0).
inline constexpr uint32_t kMaxFindDepth = 25;
// Levels below the desktop's root that a window search by name reads.
inline constexpr uint32_t kWindowSearchDepth = kAccessibilityNameSearchDepth;
// The diagnostic listing stops at this many listed elements and at this depth.
inline constexpr uint32_t kDumpMaxElements = 40;
inline constexpr uint32_t kDumpMaxDepth = 5;
// The pause between the two clicks of a double click by synthetic input.
inline constexpr std::chrono::milliseconds kAccessibilityDoubleClickPause{50};

// How a control was activated: not at all; invoked, and the invocation answered within its
// limit; or by synthetic input (or an invocation still running at its limit), which only the
// screen can confirm.
enum class AccessibilityActivation { none, invoked, sent };

// Activates the control that `label` names in the window of `app`: invoked when it offers Invoke
// (no pointer movement, no own-input stamp), else clicked at its clickable point (or the centre of
// its rectangle), twice when `double_click`, after stamping own input. The window is the target
// window (target_window through the memory) when its title matches `app`, else the first Window
// element below the desktop's root (down to kWindowSearchDepth levels, never one of this program's)
// whose name contains `app`, searched in passes 100 ms apart for the time adaptive_uia_timeout
// gives. During a run the window must belong to the step's application and the run's gate must
// admit the action (gate.h); otherwise nothing is done. Runs on the replay worker's thread; the
// accessibility calls run on the accessibility worker.
AccessibilityActivation uia_click_control(const platform::Platform& p, desktop::DesktopMemory& memory,
                                          HumanInput& human, AccessibilitySearch& search,
                                          std::string_view label, std::string_view app, bool double_click);

// Activates an element of a top-level window: invoked when it offers Invoke and one click is
// wanted (no pointer movement, no own-input stamp), else clicked at its clickable point (or the
// centre of its rectangle), twice when `double_click`, after stamping own input. During a run the
// gate must admit the action in that window first; otherwise nothing is done.
AccessibilityActivation activate_element(const platform::Platform& p, HumanInput& human,
                                         AccessibilitySearch& search, const platform::Element& target,
                                         platform::WindowHandle window, bool double_click);

// The first element of the tree, in pre-order from `element` at `depth` (0 for the window), that
// the target names: by automation id, by the name of a button when the target ends in "button",
// or by name; only an element that may be a target within that window (shown_as_target in
// replay/target.h: shown, on the screen, inside the window or a pop-up). Levels above
// kMaxFindDepth are not searched. Null when none matches.
const platform::ElementNode* uia_find_in_tree(const platform::ElementNode& element, std::string_view target,
                                              uint32_t depth);

// Lists what the accessibility tree shows of a window (elements with a name or an id, at most
// kDumpMaxElements, above kDumpMaxDepth levels), one line each when `print` (ORVELA_DEBUG is set);
// `count` is the number listed so far, counted whether printed or not.
void uia_dump_tree(const platform::ElementNode& element, uint32_t depth, uint32_t& count, bool print);

// The time allowed for a window search by name, from the mean of the name's recent samples: no
// samples 2000 ms; mean above 250: 100 ms; above 150: 200 ms; 51 or more: 500 ms; else 2000 ms.
// A name without a sample list gets an empty one.
std::chrono::milliseconds adaptive_uia_timeout(UiaSearchTimings& timings, std::string_view name);

}  // namespace orvela::replay
