// Console control events on Linux: SIGINT (Ctrl-C), SIGTERM and SIGHUP (the terminal closed).
// The signal handler only writes the signal's number into a pipe; a thread named "console-signal"
// reads the pipe and runs the installed handler once per signal.
#pragma once

#include <functional>

#include "platform/host.h"

namespace orvela::platform::linux_backend {

class SignalConsoleEvents final : public ConsoleEvents {
 public:
  Status install(std::function<void()> handler) override;

  // Whether a console control event has arrived in this process since a handler was installed;
  // set by the signal handler itself, before the installed handler runs on its thread.
  static bool event_received();
};

}  // namespace orvela::platform::linux_backend
