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

// Windows "main" (index.html, hidden until the page shows it), "splash" (splash.html, shown at
// once) and "recorder" (recorder.html, 720 x 100, hidden, on top, undecorated); the application
// icon as the default window icon; no assets and no updater endpoint.
class MinimalContext final : public ContextProvider {
 public:
  platform::AppContext build_context() override;
};

}  // namespace orvela::app
