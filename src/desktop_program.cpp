#include "desktop_program.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "app/desktop_accessibility.h"
#include "app/lib.h"
#include "app/shutdown.h"
#include "base/fs.h"
#include "base/log.h"
#include "base/rt.h"
#include "platform/linux/autostart.h"
#include "platform/linux/console_events.h"
#include "platform/linux/gtk_shell.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/single_instance.h"
#include "platform/linux/desktop/x11_platform.h"
#include "store/data_dir.h"

namespace {

// Starts the program again in this process: every descriptor goes at the exec, so the new start
// finds the single-instance name free and nothing of this run left open. The program file is taken
// by the path it was started from, so an update installed over that path is what starts (the
// running image's own link would start the replaced file again).
[[noreturn]] void start_again(const std::filesystem::path& program, char** argv) {
  using namespace orvela;
  // The new start holds the desktop's accessibility on again; this one puts it back first.
  app::put_desktop_accessibility_back();
  if (!fs::wait_for_writes(app::kExitWriteWait)) {
    log_line("Orvela: restarting with a file write still unfinished");
  }
  log_line("Orvela: restarting");
  std::fflush(stdout);
  std::fflush(stderr);
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execv(program.empty() ? "/proc/self/exe" : program.c_str(), argv);
  log_line("Orvela: the restart failed: " + fs::os_error_text(errno));
  std::_Exit(1);
}

}  // namespace

namespace orvela {

int desktop_program_main(int argc, char** argv,
                         const std::function<void(platform::linux_backend::GtkShellOptions&)>& adjust) {
  const auto started = std::chrono::steady_clock::now();
  rt::limit_heap_arenas();
  // The program file, read before an update can replace it.
  std::error_code program_ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", program_ec);
  // Without a home folder the data folder would land in the working folder: refuse to start.
  const Result<std::filesystem::path> home = platform::linux_backend::account_home();
  if (!home.ok()) {
    log_line("orvela: " + home.error());
    return 1;
  }
  if (Status display = platform::linux_backend::init_display(); !display.ok()) {
    log_line(display.error());
    return 1;
  }
  platform::Platform p = platform::linux_backend::make_platform();
  // The data folder is set up once, by the store (private, an older folder moved into place),
  // before anything is put in it: the shell keeps its page storage there.
  platform::install(p);
  store::start_data_dir(p.system->profile_folder());
  const std::filesystem::path data_folder = store::data_dir();

  platform::linux_backend::GtkShellOptions shell_options;
  for (int i = 0; i < argc; ++i) shell_options.args.emplace_back(argv[i]);
  std::error_code ec;
  shell_options.cwd = std::filesystem::current_path(ec).string();
  shell_options.instance_lock =
      std::make_shared<platform::linux_backend::SocketInstanceLock>(data_folder.string());
  shell_options.data_folder = data_folder;
  shell_options.started = started;
  shell_options = platform::linux_backend::switches_from_env(std::move(shell_options));
  if (adjust) adjust(shell_options);
  auto shell = std::make_shared<platform::linux_backend::GtkShell>(std::move(shell_options));
  p.shell = shell;
  // The desktop that is recorded and replayed: the X11 session's own facilities. The clipboard
  // lives on the shell's UI thread.
  platform::x11::DesktopOptions desktop;
  desktop.run_on_ui = [weak = std::weak_ptr<platform::linux_backend::GtkShell>(shell)](
                          std::function<void()> task) {
    if (auto s = weak.lock()) s->post(std::move(task));
  };
  platform::x11::add_desktop_facilities(p, desktop);

  app::RunOptions options;
  options.autostart = std::make_shared<platform::linux_backend::XdgAutostart>(p.system);
  options.console = std::make_shared<platform::linux_backend::SignalConsoleEvents>();
  platform::install(std::move(p));
  const int code = app::run_app(std::move(options));
  if (shell->restart_requested()) start_again(program, argv);
  app::end_process_now(code);
}

}  // namespace orvela
