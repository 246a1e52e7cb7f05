#include "patterns/commands.h"

namespace orvela::patterns {

void register_commands(ipc::CommandTable& table, const Services& services) {
  register_brain_and_group_commands(table, services);
  register_pattern_commands(table, services);
  register_training_and_archive_commands(table, services);
}

}  // namespace orvela::patterns
