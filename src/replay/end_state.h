// Whether a run left the desktop where the person's task ended: the window in front against the
// window the recording stopped in.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "desktop/desktop_memory.h"
#include "platform/platform.h"
#include "store/app_name.h"

namespace orvela::replay {

// The window a recorded task ended in: its application, kind ("dialog" or "normal") and title.
struct EndWindow {
  store::AppName app;
  std::string kind;
  std::string title;
};

// Whether the title holds one of the run's replaced texts: a recorded text (not empty) for which
// the run types another one. Such a title (a document named after a file name the person
// replaced) is not expected again as it was recorded.
bool title_holds_replaced_text(std::string_view title, const std::map<std::string, std::string>& variables);

// Whether the window in front (desktop::target_window) is the end window: a window of its
// application (gate.h's belongs_to_app, or a window of a process whose program is the
// application) of the same kind and, unless the recorded title holds a replaced text, of the same
// title. One log line says what was expected and what was found.
bool end_window_in_front(const platform::Platform& p, desktop::DesktopMemory& memory, const EndWindow& end,
                         const std::map<std::string, std::string>& variables);

// Whether no window of the application is in front (desktop::target_window), for a task that
// ended with its application's windows closed. False for an empty application name. One log line
// says which.
bool no_app_window_in_front(const platform::Platform& p, desktop::DesktopMemory& memory, const store::AppName& app);

}  // namespace orvela::replay
