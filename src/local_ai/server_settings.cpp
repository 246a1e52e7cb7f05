#include "local_ai/server_settings.h"

#include <sys/stat.h>

#include "base/guarded.h"

namespace orvela::local_ai {

namespace {

Guarded<ServerSettings>& settings_slot() {
  static auto* const slot = new Guarded<ServerSettings>();
  return *slot;
}

}  // namespace

ServerSettings server_settings() { return settings_slot().get(); }

void set_server_settings(ServerSettings settings) { settings_slot().set(std::move(settings)); }

bool path_exists(const std::filesystem::path& path) {
  if (path.empty()) return false;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace orvela::local_ai
