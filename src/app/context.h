// The packaged application context that the shell is built from. The front end provides the full
// context (its pages, icons, updater settings); until then the application uses the minimal one
// below, with the three window definitions.
#pragma once

#include <memory>

#include "platform/shell.h"

namespace orvela::app {

inline constexpr const char* kProductName = "Orvela";
inline constexpr const char* kVersion = "0.1.16";
inline constexpr const char* kIdentifier = "app.orvela.desktop";

class ContextProvider {
 public:
  virtual ~ContextProvider() = default;
  // The context, by value. Never fails.
  virtual platform::AppContext build_context() = 0;
};

// Windows "main" (index.html, 1000 x 720, at least 800 x 600, centred, undecorated, hidden until
// the page shows it), "splash" (splash.html, 300 x 380, centred, transparent, on top, off the
// taskbar, shown at once) and "recorder" (recorder.html, 720 x 100, untitled, hidden, transparent,
// on top, off the taskbar); all three undecorated, only the main window resizable; the application
// icon as the default window icon; no assets and no updater endpoint.
class MinimalContext final : public ContextProvider {
 public:
  platform::AppContext build_context() override;
};

}  // namespace orvela::app
