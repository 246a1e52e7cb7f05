// The application's icon artwork: 256 x 256 pixels, 4 bytes per pixel (red, green, blue, alpha,
// straight alpha), rows top to bottom. The dark image goes with the dark theme, the light image
// with the light theme.
#pragma once

#include "platform/shell.h"

namespace orvela::app {

inline constexpr uint32_t kIconSize = 256;

extern const platform::Image APP_ICON_DARK;
extern const platform::Image APP_ICON_LIGHT;

// APP_ICON_DARK when dark, else APP_ICON_LIGHT.
const platform::Image& app_icon(bool dark);

}  // namespace orvela::app
