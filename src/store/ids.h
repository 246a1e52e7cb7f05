// Ids that become file names.
#pragma once

#include <string>
#include <string_view>

namespace orvela::store {

// 1 to 128 bytes of A-Z a-z 0-9 . _ -, not starting with a dot.
bool is_safe_id(std::string_view id);

// "Invalid id: {}", the rejection of a command given an unsafe id.
std::string invalid_id_text(std::string_view id);

}  // namespace orvela::store
