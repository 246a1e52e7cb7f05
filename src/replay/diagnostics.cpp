#include "replay/diagnostics.h"

namespace orvela::replay {

// Placeholder body; the diagnostics land with their own change.
void register_diagnostic_commands(ipc::CommandTable&) {}

}  // namespace orvela::replay
