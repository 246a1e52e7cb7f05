// The native side as the headless drivers run it: the application on the simulated shell and a
// simulated desktop (one 1920x1080 display, no window at start), with the data folder under the
// account's home folder ($HOME, or the user database's home folder when HOME is unset or empty),
// this process's environment, and a clock that runs in real time until a script switches it to
// virtual time.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "app/lib.h"
#include "base/result.h"
#include "base/time.h"
#include "platform/sim/sim_desktop.h"
#include "platform/sim/sim_host.h"
#include "platform/sim/sim_shell.h"
#include "platform/sim/sim_system.h"

namespace orvela::ipc_driver {

struct SimNative {
  std::filesystem::path home;
  std::shared_ptr<platform::sim::SimSystem> system;
  std::shared_ptr<platform::sim::SimShell> shell;
  std::shared_ptr<ScriptClock> clock;
  std::shared_ptr<platform::sim::SimDesktop> desktop;
  std::shared_ptr<platform::sim::SimProcesses> processes;
};

// Builds the simulated machine for this process (argv is the start's arguments, handed over when
// another instance runs on the same data folder) and installs it as the process's platform and
// clock. Fails only without a home folder: the data folder would land in the working folder.
Result<SimNative> install_sim_native(int argc, char** argv);

// The same native side on a real desktop: the function puts the desktop facilities into the
// bundle, which holds this machine's system and processes facilities; the native side has no
// simulated desktop or processes (desktop and processes are null).
using RealDesktop = std::function<void(platform::Platform&)>;
Result<SimNative> install_native(int argc, char** argv, const RealDesktop& real_desktop);

// The run options of the drivers: the simulated log-on start (with this program as the command)
// and the console signals.
app::RunOptions sim_run_options(const SimNative& native);

}  // namespace orvela::ipc_driver
