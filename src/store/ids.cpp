#include "store/ids.h"

namespace orvela::store {

bool is_safe_id(std::string_view id) {
  if (id.empty() || id.size() > 128 || id[0] == '.') return false;
  for (char c : id) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string invalid_id_text(std::string_view id) { return "Invalid id: " + std::string(id); }

}  // namespace orvela::store
