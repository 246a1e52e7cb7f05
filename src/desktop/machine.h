// Probes of the machine that a recording's hardware context records and a replay compares: the
// screen's DPI, the working sound device and the primary screen's size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "desktop/desktop_memory.h"
#include "platform/platform.h"

namespace orvela::desktop {

// The horizontal DPI of the screen; 96 when the facility gives none or a value that is not
// positive. Never fails. Asked of the platform bundle's screen-capture facility.
uint32_t current_dpi(const platform::Platform& p);

// The name of the machine's working sound device, trimmed of white space; "unknown" when there is
// none, its name is blank or the look-up fails. Never fails. Asked of the platform bundle's
// system facility.
std::string current_audio_device(const platform::Platform& p);

// The width and height in pixels of the first display as the platform bundle's screen-capture
// facility measures it (by capturing it). The first answer is kept in the memory and given from
// then on; nothing, and nothing kept, when no display can be listed or captured.
std::optional<std::pair<uint32_t, uint32_t>> primary_screen_size(const platform::Platform& p, DesktopMemory& memory);

}  // namespace orvela::desktop
