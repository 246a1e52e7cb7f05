// The session facility: which desktop receives the input, whether the secure desktop (the log-on,
// consent or lock screen) has it, and requests to keep the machine awake.
//
// Threads: every call from any thread. A keep-awake request is a value: whoever holds it keeps the
// machine awake, and the request is withdrawn when the last holder drops it, on whatever thread.
#pragma once

#include <memory>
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

  // Whether input goes to a desktop that the program cannot drive: the log-on or consent screen
  // (an input desktop that cannot be opened, or one named "Winlogon" in any letter case), or a
  // locked screen. An input desktop whose name cannot be read counts as not secure.
  virtual bool secure_desktop_up() = 0;

  // Asks that neither the display nor the machine goes to sleep while the returned request is
  // held. The request is withdrawn when it is dropped (reset or destroyed), from any thread;
  // requests are counted, so two holders keep the machine awake until both have dropped theirs.
  // Failed when the request cannot be made.
  class KeepAwakeRequest {
   public:
    virtual ~KeepAwakeRequest() = default;
  };
  virtual Result<std::shared_ptr<KeepAwakeRequest>> keep_awake() = 0;
};

}  // namespace orvela::platform
