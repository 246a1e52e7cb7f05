// Application focus: which program owns the window in front, bringing a step's application to the
// front (through the window manager's activation of one of its windows, never by input), and
// waiting for a window of a named application.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "desktop/desktop_memory.h"

#include "replay/run.h"
#include "store/app_name.h"

namespace orvela::replay {

// Whether two application names match: the lower-cased copy of one contains the lower-cased copy
// of the other (the empty text is contained in every text).
bool names_match(std::string_view a, std::string_view b);

// The executable file name of the process that owns target_window (through the memory), without its
// ".exe" ending; none when there is no such window or its program cannot be read.
std::optional<std::string> target_process_name(const platform::Platform& p, desktop::DesktopMemory& memory);

// What came of bringing a window of an application forward through the windows facility.
struct Activation {
  enum class Outcome {
    in_front,       // a window of the application is in front now
    no_window,      // the application has no window (shown, covered, minimised or elsewhere)
    not_supported,  // it has one, but this desktop cannot activate a window
    failed,         // it has one, and it did not come to the front (`why` says why)
    unknown,        // the windows could not be listed (`why` says why)
    stopped,        // the run was stopped, or its input gate held the activation back
    held,           // a security prompt is up: no window is brought over it
  };
  Outcome outcome = Outcome::no_window;
  std::string why;
};

// The application's windows, topmost first: shown ones (covered or not), minimised ones and those
// on other desktops; hidden ones and this program's own are left out. A window is the
// application's when it belongs to it as belongs_to_app says (its application name is the name,
// letter case ignored, or it is a dialog of such a window). None for an empty name.
Result<std::vector<platform::WindowInfo>> app_windows(const platform::Platform& p, const store::AppName& app);

// Whether the window in front belongs to the application (belongs_to_app); this program's own
// window in front never does, and neither does an empty name.
bool app_in_front(const platform::Platform& p, const store::AppName& app);

// Activates the topmost window of the application and waits, in short polls that the run's stop
// ends, until a window of it is in front. No input is sent. Nothing is activated while a security
// prompt is up. Within a run, the run's input gate must admit the activation (a stopped run
// activates nothing).
Activation activate_app_window(const RunContext& run, const store::AppName& app);

// Brings the application of a step's recorded window title (app_from_title of it) to the front.
// True when a window belonging to it is, or has become, the one in front. A window of it is
// activated; nothing is ever clicked or typed, and nothing is brought over a security prompt.
bool bring_app_forward(const RunContext& run, std::string_view window_title);

// The same for a step's application (store::step_app).
bool bring_step_app_forward(const RunContext& run, const store::AppName& app);

// True as soon as the window in front belongs to the application (app_in_front); false once the
// seconds have passed without that, or as soon as the run is stopped (its stop ends the waits
// between two looks).
bool wait_for_app_window(const RunContext& run, const store::AppName& app, uint64_t seconds);

}  // namespace orvela::replay
