// Whether a replayed click did anything: a small grey fingerprint of the screen around the click
// compared before and after, and the control that has the keyboard focus afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "platform/platform.h"

namespace orvela::replay {

// A 32 × 32 grey thumbnail, row by row from the top.
using Fingerprint = std::array<uint8_t, 1024>;

// The fingerprint of the 200 × 120 region of the first display whose top-left corner is (x, y)
// (moved inwards when it starts left of or above the display, cut at the right and bottom edges).
// None when the display cannot be captured or the corner lies past its right or bottom edge.
std::optional<Fingerprint> region_fingerprint(const platform::Platform& p, int32_t x, int32_t y);

// Whether the screen around the click point (x, y) changed since `before` (taken at
// (x − 100, y − 60)): true when the mean difference is above 2 % of the grey range, or when no
// judgement is possible; one line says which.
bool verify_action_by_pixels(const platform::Platform& p, const std::optional<Fingerprint>& before,
                             int32_t x, int32_t y);

// Whether the element that has the keyboard focus now, as the accessibility facility answers when
// asked (not a focus change it announced), confirms a click at (x, y): it is the control the click
// was meant for (`target`: the element of the step's recorded identity, when the click went to
// one), or its rectangle holds the point (edges included). An edit field or a document that has the
// focus elsewhere confirms nothing: the click may not have taken at all, and the focus stayed where
// it was. Where that does not confirm it, the control clicked is asked for its own state: it has
// the focus (a toolkit that announces no focus change, GTK 4, leaves the facility's focus behind).
// False when none of it can be read.
bool verify_click_by_focus(const platform::Platform& p, int32_t x, int32_t y,
                           const platform::Element* target = nullptr);

// Whether two readings name the same element: the same reference where the facility gives one,
// else the same type, ids, name, rectangle and process.
bool same_element(const platform::Element& a, const platform::Element& b);

}  // namespace orvela::replay
