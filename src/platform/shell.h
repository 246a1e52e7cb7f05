// The application shell facility: the desktop web-view application's windows, tray, events and
// exit, as the native side uses them.
#pragma once

#include <string>

#include "base/json/value.h"

namespace orvela::platform {

class Shell {
 public:
  virtual ~Shell() = default;

  // Sends a named event with a JSON payload to every window.
  virtual void emit_all(const std::string& event, const json::Value& payload) = 0;
  // Sends a named event to the window with the given label.
  virtual void emit_to(const std::string& label, const std::string& event,
                       const json::Value& payload) = 0;
};

}  // namespace orvela::platform
