#include "local_ai/commands.h"

namespace orvela::local_ai {

void register_ping_commands(ipc::CommandTable&, const Services&) {}

}  // namespace orvela::local_ai
