// The window that recording and replay consider in front, and window titles as the system reads
// them.
#pragma once

#include <optional>
#include <string>

#include "desktop/desktop_memory.h"
#include "platform/platform.h"
#include "platform/windows.h"

namespace orvela::desktop {

// The foreground window when it belongs to another process, is visible and has a title (it is
// then remembered in the memory); else the window the memory remembers while it is still a
// visible window; else nothing. Asked of the platform bundle's windows facility.
std::optional<platform::WindowHandle> target_window(const platform::Platform& p, DesktopMemory& memory);

// The title of target_window, read as into a buffer of 512 UTF-16 units (cut to 511); nothing
// when there is no such window or its title is empty.
std::optional<std::string> foreground_window_title(const platform::Platform& p, DesktopMemory& memory);

// A window's kind (platform::window_kind: "dialog" or "normal"); nothing when it cannot be read.
std::optional<std::string> read_window_kind(platform::Windows& windows, platform::WindowHandle handle);

// A window's title as read into a buffer of 512 UTF-16 units (cut to 511 units, a pair cut in
// half becoming U+FFFD); nothing when it is empty or cannot be read.
std::optional<std::string> read_window_title(platform::Windows& windows,
                                             platform::WindowHandle handle);

}  // namespace orvela::desktop
