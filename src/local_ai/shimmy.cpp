#include "local_ai/shimmy.h"

#include <signal.h>

#include "base/log.h"

namespace orvela::local_ai {

Guarded<std::optional<ShimmyChild>>& shimmy_child() {
  static auto* const slot = new Guarded<std::optional<ShimmyChild>>();
  return *slot;
}

void stop_shimmy() {
  shimmy_child().with([](std::optional<ShimmyChild>& child) {
    if (!child) return;
    const ShimmyChild taken = *child;
    child.reset();
    if (taken.pid > 0) ::kill(taken.pid, SIGKILL);  // the outcome is ignored
    log_line("Shimmy stopped");
  });
}

}  // namespace orvela::local_ai
