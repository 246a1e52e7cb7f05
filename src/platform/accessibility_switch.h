// The desktop's accessibility switch: whether the programs of the desktop show their accessibility
// trees. Toolkits that build their tree only when asked (Chromium, Firefox, Qt) read it when they
// start; GTK shows its tree whatever it says. The switch belongs to the person's desktop settings
// and outlives the program that sets it.
//
// Threads: every call from any thread; each call is bounded in time.
#pragma once

#include "base/result.h"

namespace orvela::platform {

class AccessibilitySwitch {
 public:
  virtual ~AccessibilitySwitch() = default;

  // The switch's value now. Failed when it cannot be read (no accessibility bus in the session,
  // or one that does not answer in time).
  virtual Result<bool> enabled() = 0;

  // Sets the switch. Failed when it cannot be set.
  virtual Status set_enabled(bool on) = 0;
};

}  // namespace orvela::platform
