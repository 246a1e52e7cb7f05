// The status command of the local model servers.
#include "local_ai/commands.h"
#include "local_ai/models.h"

namespace orvela::local_ai {

void register_status_commands(ipc::CommandTable& table, const Services& services) {
  // Up to two listing requests one after the other: it runs on the async runtime, never on the
  // command thread. Every failure is folded into the "none" reply; it never rejects.
  table.add("check_ollama", ipc::Run::Async,
            [servers = services.servers](const ipc::Call&) { return ipc::reply_value(check_ollama(servers).to_json()); });
}

}  // namespace orvela::local_ai
