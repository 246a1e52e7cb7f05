#include "local_ai/server_settings.h"

#include <sys/stat.h>

namespace orvela::local_ai {

bool path_exists(const std::filesystem::path& path) {
  if (path.empty()) return false;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace orvela::local_ai
