// The platform bundle: every facility the system uses of the operating system, behind interfaces
// that a backend implements (the simulated desktop for tests, Linux for the desktop program).
#pragma once

#include <memory>

#include "base/time.h"
#include "platform/desktop.h"
#include "platform/shell.h"
#include "platform/system.h"

namespace orvela::platform {

struct Platform {
  std::shared_ptr<System> system;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<Shell> shell;
  std::shared_ptr<Desktop> desktop;
};

// The process-wide platform, installed once at start (or by a test). current() panics when none
// was installed.
void install(Platform p);
const Platform& current();
bool installed();

}  // namespace orvela::platform
