// The recording session that a pattern was made of.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvela::replay {

// The session folder that a pattern was made of: sessions/<first 8 characters>_<characters 9 to
// 14> of its id in the data folder; none for an id shorter than 8 characters.
std::optional<std::filesystem::path> pattern_session_dir(std::string_view pattern_id);
// The name of that folder inside sessions.
std::optional<std::string> pattern_session_name(std::string_view pattern_id);

}  // namespace orvela::replay
