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

// Whether the control that has the keyboard focus confirms a click at (x, y): the point lies in
// its rectangle (edges included), or it is an edit field or a document. False when it cannot be
// read.
bool verify_click_by_focus(const platform::Platform& p, int32_t x, int32_t y);

}  // namespace orvela::replay
