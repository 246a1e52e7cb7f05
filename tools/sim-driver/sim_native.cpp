#include "sim_native.h"

#include <string>
#include <system_error>
#include <utility>

#include "platform/linux/autostart.h"
#include "platform/linux/console_events.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/single_instance.h"
#include "platform/platform.h"
#include "store/data_dir.h"

extern char** environ;

namespace orvela::ipc_driver {

Result<SimNative> install_sim_native(int argc, char** argv) {
  return install_native(argc, argv, nullptr);
}

Result<SimNative> install_native(int argc, char** argv, const RealDesktop& real_desktop) {
  const Result<std::filesystem::path> home = platform::linux_backend::account_home();
  if (!home.ok()) return err(home.error());

  SimNative native;
  native.home = home.value();

  // The simulated machine, with this process's environment.
  native.system = std::make_shared<platform::sim::SimSystem>(native.home);
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const size_t eq = entry.find('=');
    if (eq != std::string::npos && eq > 0) {
      native.system->set_env(entry.substr(0, eq), entry.substr(eq + 1));
    }
  }

  platform::sim::SimShellOptions shell_options;
  for (int i = 0; i < argc; ++i) shell_options.args.emplace_back(argv[i]);
  std::error_code ec;
  shell_options.cwd = std::filesystem::current_path(ec).string();
  const std::filesystem::path data_folder = native.home / store::kDataFolderName;
  shell_options.instance_lock =
      std::make_shared<platform::linux_backend::SocketInstanceLock>(data_folder.string());
  native.shell = std::make_shared<platform::sim::SimShell>(std::move(shell_options));

  native.clock = std::make_shared<ScriptClock>();
  platform::Platform p;
  if (real_desktop) {
    // This machine's system and processes and the real desktop's facilities, with the simulated
    // shell and the script clock (which stays on real time).
    p = platform::linux_backend::make_platform();
    p.clock = native.clock;
    p.shell = native.shell;
    real_desktop(p);
  } else {
    // The simulated desktop and processes of the simulated bundle, with this process's system,
    // the script clock and the shell above. The clock runs in real time until a "clock" line.
    p = platform::sim::make_platform(native.home);
    p.system = native.system;
    p.clock = native.clock;
    p.shell = native.shell;
    native.desktop = platform::sim::sim_desktop(p);
    native.processes = platform::sim::sim_processes(p);
  }
  store::start_data_dir(p.system->profile_folder());
  platform::install(std::move(p));
  set_clock(native.clock);
  return native;
}

app::RunOptions sim_run_options(const SimNative& native) {
  app::RunOptions options;
  options.autostart = std::make_shared<platform::sim::SimAutostart>(
      platform::linux_backend::XdgAutostart(native.system).current_exe());
  options.console = std::make_shared<platform::linux_backend::SignalConsoleEvents>();
  // The simulated shell serves no pages.
  options.context = std::make_shared<app::PackagedContext>(/*pages=*/false);
  return options;
}

}  // namespace orvela::ipc_driver
