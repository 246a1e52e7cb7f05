// Start-up: run prepares the process, creates the application state, registers everything with the
// application shell of the installed platform and runs the shell's event loop on the calling (main)
// thread until the application exits.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "app/context.h"
#include "app/crash_report.h"
#include "app/env.h"
#include "app/page_commands.h"
#include "local_ai/servers.h"
#include "store/json_file.h"

namespace orvela::app {

inline constexpr const char* kBrowserArgsEnv = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";
inline constexpr const char* kOcclusionFlag = "--disable-features=CalculateNativeWinOcclusion";
// The stack of the thread that builds the packaged context.
inline constexpr size_t kContextStackBytes = 8 * 1024 * 1024;

struct RunOptions {
  // The packaged context; the program's own when none is given.
  std::shared_ptr<ContextProvider> context;
  // Log-on start and console events; each is skipped when none is given.
  std::shared_ptr<platform::Autostart> autostart;
  std::shared_ptr<platform::ConsoleEvents> console;
  // The recorder threads' bodies: the recording subsystem's unless a test gives its own.
  RecorderThreads recorder_threads = app::recorder_threads();
  // The exit flush's brain rebuild; the brain rules' rebuild when none is given.
  std::function<Status()> rebuild_brain;
  // How the Ctrl-C handler ends the process; end_process_now when none is given.
  std::function<void(int code)> end_process;
  // Worker threads of the async runtime.
  size_t async_workers = 4;
  // The update service of the updater commands; the one built from the packaged context when none
  // is given (the test host gives one with its stand-in endpoint and install target).
  std::optional<UpdateService> update_service;
  // The run's shared values; new ones when none are given (the test host waits on its own for
  // the Ctrl-C handler).
  RunFlagsPtr flags;
  // The time-out of the crash report that the panic hook sends.
  std::chrono::milliseconds crash_report_timeout = kCrashReportTimeout;
  // Where the local model servers answer and their programs are found: the fixed ones unless
  // given (the test host names the folder of its stand-in Shimmy program).
  local_ai::LocalServers local_servers;
  // The application's pattern store; a new one with the default options when none is given.
  std::shared_ptr<store::PatternStore> patterns;
  // How the files that the listings hold in memory (boxes.json, group_meta.json) trust their
  // stamps.
  store::JsonFileOptions json_files;
};

// Extends the browser-arguments variable of the web views with the occlusion flag (or sets it to
// the flag alone when it is absent, empty or not valid UTF-8).
void extend_browser_arguments();

// The steps of start-up up to the end of the event loop. Answers the exit code the process ends
// with: 0 after a hand-over to a running instance, else the application's exit code.
int run_app(RunOptions options);

// run_app, then ends the process with its exit code. Never returns.
[[noreturn]] void run(RunOptions options);

}  // namespace orvela::app
