// Console control events on Linux: SIGINT (Ctrl-C), SIGTERM and SIGHUP (the terminal closed).
// The signal handler only writes the signal's number into a pipe; a thread named "console-signal"
// reads the pipe and runs the installed handler once per signal.
#pragma once

#include <signal.h>

#include <cstddef>
#include <functional>
#include <vector>

#include "platform/host.h"

namespace orvela::platform::linux_backend {

class SignalConsoleEvents final : public ConsoleEvents {
 public:
  // The signals that count as console control events, and the stack size of the watcher thread
  // (0: the default). Tests pass other signals, and sizes the system cannot give.
  explicit SignalConsoleEvents(std::vector<int> signals = {SIGINT, SIGTERM, SIGHUP},
                               size_t watcher_stack_size = 0);

  // Installs the handler. A failed install leaves nothing behind: the pipe is closed, the watcher
  // thread has ended, and every signal keeps the disposition it had before; a later install may
  // try again.
  Status install(std::function<void()> handler) override;

  // Whether a console control event has arrived in this process since a handler was installed;
  // set by the signal handler itself, before the installed handler runs on its thread.
  static bool event_received();

 private:
  std::vector<int> signals_;
  size_t watcher_stack_size_;
};

}  // namespace orvela::platform::linux_backend
