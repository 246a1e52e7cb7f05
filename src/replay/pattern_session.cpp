#include "replay/pattern_session.h"

#include "store/data_dir.h"

namespace orvela::replay {

std::optional<std::string> pattern_session_name(std::string_view pattern_id) {
  // Safe ids are ASCII, so characters are bytes.
  if (pattern_id.size() < 8) return std::nullopt;
  return std::string(pattern_id.substr(0, 8)) + "_" + std::string(pattern_id.substr(8, 6));
}

std::optional<std::filesystem::path> pattern_session_dir(std::string_view pattern_id) {
  std::optional<std::string> folder = pattern_session_name(pattern_id);
  if (!folder) return std::nullopt;
  return store::data_dir() / "sessions" / *folder;
}

}  // namespace orvela::replay
