// The set-up hook that the shell runs once, when the application is built and its windows exist.
#pragma once

#include <memory>

#include "app/env.h"

namespace orvela::app {

inline constexpr const char* kAutostartName = "Orvela";

// Starts the recorder threads and (once per process) the Ctrl-C installer thread, registers the
// log-on start, checks and clears the clean-shutdown marker, styles the recorder pill, hooks the
// main window's close request and builds the tray icon. A tray error is returned. The shell runs
// it on the UI thread (from build), so its window and tray operations are made directly.
Status setup_app(std::shared_ptr<const Env> env, recording::SharedRecorderState recorder_state,
                 patterns::LastMatchSlot last_match);

// Body of the installer thread: installs on_ctrl_c as the console control handler; the result is
// ignored.
void install_ctrl_c_handler(std::shared_ptr<const Env> env);

// Sets the run's last_shutdown_clean from the marker and removes it, with its log lines.
void check_clean_shutdown_marker(RunFlags& flags);

}  // namespace orvela::app
