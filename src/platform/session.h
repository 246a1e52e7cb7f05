// The session facility: which desktop receives the input, and the request to keep the machine
// awake.
//
// Threads: input_desktop_name from any thread. The keep-awake request belongs to the thread that
// makes it on Windows (SetThreadExecutionState), so the thread that switches it on also switches
// it off; the replay does both from its worker thread.
#pragma once

#include <string>

#include "base/found.h"
#include "base/result.h"

namespace orvela::platform {

class Session {
 public:
  virtual ~Session() = default;

  // The name of the desktop that receives the input (OpenInputDesktop, then its UOI_NAME):
  // "Default" for the user's desktop, "Winlogon" for the log-on and consent screens. Failed when
  // the input desktop cannot be opened (as while such a screen is up); none when its name cannot
  // be read or is empty.
  virtual Found<std::string> input_desktop_name() = 0;

  // Asks that neither the display nor the machine goes to sleep (on), or withdraws the request
  // (off).
  virtual Status set_keep_awake(bool on) = 0;
};

}  // namespace orvela::platform
