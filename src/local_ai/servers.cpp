#include "local_ai/servers.h"

#include "base/guarded.h"

namespace orvela::local_ai {

namespace {

Guarded<LocalServers>& slot() {
  static auto* const value = new Guarded<LocalServers>();
  return *value;
}

}  // namespace

LocalServers local_servers() { return slot().get(); }

void set_local_servers_for_tests(LocalServers servers) { slot().set(std::move(servers)); }

}  // namespace orvela::local_ai
