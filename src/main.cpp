// program_entry: the desktop program. Until the desktop shell (GTK and WebKitGTK) lands, the
// program runs its native side on the simulated shell: it keeps running in the background, with
// its log-on start, single instance and console signals real.
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "app/lib.h"
#include "base/log.h"
#include "platform/linux/autostart.h"
#include "platform/linux/console_events.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/single_instance.h"
#include "platform/sim/sim_shell.h"
#include "store/data_dir.h"

int main(int argc, char** argv) {
  using namespace orvela;
  // Without a home folder the data folder would land in the working folder: refuse to start.
  const Result<std::filesystem::path> home = platform::linux_backend::account_home();
  if (!home.ok()) {
    log_line("orvela: " + home.error());
    return 1;
  }
  platform::Platform p = platform::linux_backend::make_platform();

  platform::sim::SimShellOptions shell_options;
  for (int i = 0; i < argc; ++i) shell_options.args.emplace_back(argv[i]);
  std::error_code ec;
  shell_options.cwd = std::filesystem::current_path(ec).string();
  const std::filesystem::path data_folder = home.value() / store::kDataFolderName;
  shell_options.instance_lock =
      std::make_shared<platform::linux_backend::SocketInstanceLock>(data_folder.string());
  p.shell = std::make_shared<platform::sim::SimShell>(std::move(shell_options));

  app::RunOptions options;
  options.autostart = std::make_shared<platform::linux_backend::XdgAutostart>(p.system);
  options.console = std::make_shared<platform::linux_backend::SignalConsoleEvents>();
  platform::install(std::move(p));
  app::run(std::move(options));
}
