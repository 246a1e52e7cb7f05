#include "local_ai/commands.h"

namespace orvela::local_ai {

void register_commands(ipc::CommandTable& table, const Services& services) {
  register_status_commands(table, services);
  register_server_commands(table, services);
  register_ping_commands(table, services);
}

}  // namespace orvela::local_ai
