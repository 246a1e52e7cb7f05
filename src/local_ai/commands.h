// The IPC commands of the local AI services, registered in one place.
#pragma once

#include <memory>

#include "base/ipc/command.h"
#include "platform/shell.h"

namespace orvela::local_ai {

// What the commands of this subsystem need from the application.
struct Services {
  // The shell, for the progress events sent to the pages.
  std::weak_ptr<platform::Shell> shell;
};

// Registers every command of this subsystem.
void register_commands(ipc::CommandTable& table, const Services& services);

// The parts, each registered by its own module.
// Server status, model lists and screen descriptions.
void register_status_commands(ipc::CommandTable& table, const Services& services);
// Installation, model pulls, the Shimmy server, set-up status and system specifications.
void register_server_commands(ipc::CommandTable& table, const Services& services);
// The install id and the launch ping.
void register_ping_commands(ipc::CommandTable& table, const Services& services);

}  // namespace orvela::local_ai
