// The IPC commands of the local AI services, registered in one place.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/ipc/command.h"
#include "base/wired.h"
#include "local_ai/servers.h"
#include "local_ai/shimmy.h"
#include "platform/platform.h"
#include "platform/shell.h"

namespace orvela::local_ai {

// What the commands of this subsystem need from the application.
struct Services {
  // The shell, for the progress events sent to the pages.
  std::weak_ptr<platform::Shell> shell;
  // The analytics endpoint without a trailing slash, asked at each use (the launch ping).
  std::function<std::string()> analytics_url;
  // The application's version, as the analytics messages carry it.
  std::string version;
  // The platform bundle the commands use, asked at each call; none: a bundle without facilities.
  std::function<platform::Platform()> platform;
  // Where the local model servers answer, and where their programs are found.
  LocalServers servers;
  // The Shimmy server that the commands start and stop; the application's exit path stops the
  // same one.
  Wired<ShimmyServer> shimmy;
};

// The bundle that services.platform gives at this moment.
inline platform::Platform platform_of(const Services& services) {
  return services.platform ? services.platform() : platform::Platform{};
}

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
