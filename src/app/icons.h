// The application's icon artwork: 256 x 256 pixels, 4 bytes per pixel (red, green, blue, alpha,
// straight alpha), rows top to bottom. The dark image goes with the dark theme, the light image
// with the light theme.
#pragma once

#include "platform/shell.h"

namespace orvela::app {

inline constexpr uint32_t kIconSize = 256;

// The dark image (for the dark theme) when dark, else the light one; the same object at every
// call.
const platform::Image& app_icon(bool dark);

// The same image, drawn anew for a caller that keeps its own (the start's context, which is
// handed on to the shell): no second copy of a quarter of a megabyte at every start.
platform::Image draw_app_icon(bool dark);

}  // namespace orvela::app
