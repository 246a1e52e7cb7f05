// The window that recording and replay consider in front, and its title.
#pragma once

#include <optional>
#include <string>

#include "platform/windows.h"

namespace orvela::recording {

// The foreground window when it belongs to another process, is visible and has a title (it is
// then remembered in last_capture_window); else the last such window while it is still a visible
// window; else nothing.
std::optional<platform::WindowHandle> target_window();

// The title of target_window, read as into a buffer of 512 UTF-16 units (cut to 511); nothing
// when there is no such window or its title is empty.
std::optional<std::string> foreground_window_title();

}  // namespace orvela::recording
