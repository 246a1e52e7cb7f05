// Application focus: which program owns the window in front, bringing a step's application to the
// front by clicking its name on screen, and waiting for a window of a named application.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "replay/run.h"

namespace orvela::replay {

// The executable file name of the process that owns target_window, without its ".exe" ending;
// none when there is no such window or its program cannot be read.
std::optional<std::string> target_process_name(const platform::Platform& p);

// Brings the application of a step's recorded window title (app_from_title of it) to the front.
// True when it is, or has become, the one in front.
bool bring_app_forward(const platform::Platform& p, std::string_view window_title);

// True as soon as the title of the window in front contains the name; false once the seconds
// have passed without that, or as soon as `give_up` (when given) says so between two looks.
bool wait_for_app_window(const platform::Platform& p, std::string_view app, uint64_t seconds,
                         const std::function<bool()>& give_up = {});

}  // namespace orvela::replay
