#include "replay/commands.h"

namespace orvela::replay {

// Placeholder body; the run commands land with the worker.
void register_run_commands(ipc::CommandTable&, const CommandServices&) {}

}  // namespace orvela::replay
