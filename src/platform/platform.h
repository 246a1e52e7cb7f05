// The platform bundle: every facility the system uses of the operating system, behind interfaces
// that a backend implements (the simulated desktop for tests, Linux for the desktop program).
#pragma once

#include <memory>
#include <string>

#include "base/time.h"
#include "platform/desktop.h"
#include "platform/processes.h"
#include "platform/shell.h"
#include "platform/system.h"

namespace orvela::platform {

// A facility a backend does not offer is null.
struct Platform {
  std::shared_ptr<System> system;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<Shell> shell;
  std::shared_ptr<Windows> windows;
  std::shared_ptr<InputHook> input_hook;
  std::shared_ptr<Injector> injector;
  std::shared_ptr<ScreenCapture> capture;
  std::shared_ptr<Accessibility> accessibility;
  std::shared_ptr<Ocr> ocr;
  std::shared_ptr<Clipboard> clipboard;
  std::shared_ptr<Processes> processes;
  std::shared_ptr<Session> session;
  // The desktop's accessibility switch, which the program holds on while it runs (only on a real
  // desktop).
  std::shared_ptr<AccessibilitySwitch> accessibility_switch;
  // Why this desktop can be neither recorded nor replayed (a Wayland session, no X display), as
  // the pages show it when a recording or a replay is asked for; empty when it can.
  std::string desktop_unavailable;
};

// The process-wide platform, installed at start (or by a test).
//
// install() publishes a new bundle in one step; a later install replaces it. current() gives a
// copy of the bundle installed at the moment of the call: the facilities it holds stay alive as
// long as the copy, whatever is installed afterwards. current() panics when none was installed.
// None of the three takes a lock that another call could hold while it runs something else, so
// they are safe on every thread, the panic path and its crash hook included.
void install(Platform p);
Platform current();
bool installed();

}  // namespace orvela::platform
