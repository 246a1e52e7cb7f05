// The identity of the control at a screen point, as the recorder names a clicked control and the
// replay checks a point before it clicks.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "desktop/accessibility_worker.h"
#include "desktop/desktop_memory.h"
#include "platform/accessibility.h"
#include "platform/platform.h"

namespace orvela::desktop {

// What the accessibility tree says of the control at a screen point.
struct PointIdentity {
  // As uia_name_at_point answers.
  std::optional<std::string> name;
  // The element whose name that is (or that was found there without one), with its label, path
  // and window; none when there was no element or no answer.
  std::optional<platform::ElementIdentity> element;
};

// The identity of the element at a screen point: its accessibility id trimmed when that is at least
// 2 bytes long, else its name trimmed, else the text of the label that labels it trimmed, each when
// at least 2 bytes long, else nothing. The question runs on the given pool of accessibility workers
// (desktop/accessibility_worker.h) and is given up its point_timeout of real time after the worker
// took it (a late answer is dropped), so a hung application never stalls the caller; a question the
// worker has not taken after the pool's point_take_limit gives nothing either. A point on the
// outermost three pixels of the primary screen is asked a second time at least 5 pixels inside it;
// that answer replaces the first when the first is nothing, or when it names a window button
// ("close", "minimi", "maximi", "restore") while the first does not contain "close". Asked of the
// platform bundle's accessibility facility, the screen measured by its capture facility
// (primary_screen_size, kept in the memory).
std::optional<std::string> uia_name_at_point(const platform::Platform& p, DesktopMemory& memory,
                                             AccessibilityWorkers& workers, double x, double y);

// The same question, with the element that answered it, each answer waited for `limit_factor`
// times the limit of one question: the recorder asks for a clicked control's whole identity (its
// path up to its window is a question per level, which a toolkit with deep trees answers slower).
PointIdentity accessibility_identity_at_point(const platform::Platform& p, DesktopMemory& memory,
                                              AccessibilityWorkers& workers, double x, double y,
                                              int limit_factor);

// The identity of an element already found (the focused one): what identity_at answers at a point
// inside it (its clickable point, else its centre) when that is the same element (the same
// reference, or, where the backend hands out new references, the same type, rectangle and process),
// with its label, path and window; otherwise the element alone, with no path and no window. Asked
// directly of the facility: the caller runs it where a slow application may keep it waiting.
platform::ElementIdentity identity_of_element(platform::Accessibility& accessibility, const platform::Element& e);

// The element that has the keyboard focus with its identity (identity_of_element); none when no
// element has it, failed when the facility fails.
Found<platform::ElementIdentity> focused_identity(platform::Accessibility& accessibility);

// How many times the limit of one question the recorder waits for a clicked control's identity
// (5 s with the usual limit). Nobody waits for it while the person works: the hook goes on and the
// click's line waits for its answer, so a generous wait costs nothing, and an application whose
// answers are slowed down by a busy machine still gets its clicks named.
inline constexpr int kClickIdentityFactor = 50;
// That wait: kClickIdentityFactor times the pool's limit of one question.
std::chrono::milliseconds click_identity_limit(const AccessibilityWorkers& workers);

}  // namespace orvela::desktop
