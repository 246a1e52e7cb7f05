// The diagnostic report of a pattern's replay memory and the three actions the user can apply to
// it.
#pragma once

#include "base/ipc/command.h"

namespace orvela::replay {

// Registers get_diagnostic_report and apply_diagnostic_action.
void register_diagnostic_commands(ipc::CommandTable& table);

}  // namespace orvela::replay
