#include "local_ai/commands.h"
#include "local_ai/ping.h"

namespace orvela::local_ai {

void register_ping_commands(ipc::CommandTable& table, const Services& services) {
  PingServices ping;
  ping.analytics_url = services.analytics_url;
  ping.version = services.version;
  // Replies null at once, whether analytics is off, the post was started, or whatever becomes of
  // it.
  table.add("send_ping", ipc::Run::Async, [ping, services](const ipc::Call&) {
    send_ping(platform_of(services), ping);
    return ipc::reply_null();
  });
}

}  // namespace orvela::local_ai
