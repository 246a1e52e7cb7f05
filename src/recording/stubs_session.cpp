// Placeholders until the recording side lands.
#include "recording/commands.h"

namespace orvela::recording {

void register_session_commands(ipc::CommandTable&, const Services&) {}

void register_commands(ipc::CommandTable& table, const Services& services) {
  register_session_commands(table, services);
  register_session_file_commands(table);
}

}  // namespace orvela::recording
