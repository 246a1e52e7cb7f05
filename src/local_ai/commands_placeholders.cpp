// Parts of the command registration whose modules have not landed yet: they register nothing.
#include "local_ai/commands.h"

namespace orvela::local_ai {

void register_status_commands(ipc::CommandTable&, const Services&) {}

}  // namespace orvela::local_ai
