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

// The program a window belongs to (platform::window_program_name): a dialog takes the program of the
// window of its own process that owns it (through at most eight owners), and a window without
// class or executable that of another window of its process. Empty when none is known; this
// program's own windows included, the caller decides what they are.
std::string window_program_of(platform::Windows& windows, const platform::WindowInfo& window);

// window_program_of the window target_window answers; nothing when there is none or its program
// is unknown.
std::optional<std::string> foreground_window_program(const platform::Platform& p, DesktopMemory& memory);

}  // namespace orvela::desktop
