#include "replay/commands.h"

#include "replay/diagnostics.h"
#include "replay/takeover.h"

namespace orvela::replay {

void register_commands(ipc::CommandTable& table, const CommandServices& services) {
  register_run_commands(table, services);
  register_takeover_commands(table, services.human_input);
  register_diagnostic_commands(table, services.running_replays, services.last_shutdown_clean);
}

}  // namespace orvela::replay
