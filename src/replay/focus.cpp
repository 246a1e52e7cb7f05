#include "replay/focus.h"

namespace orvela::replay {

// Placeholder bodies; application focus lands with its own change.
std::optional<std::string> target_process_name(const platform::Platform&) { return std::nullopt; }
bool bring_app_forward(const platform::Platform&, std::string_view) { return true; }
bool wait_for_app_window(const platform::Platform&, std::string_view, uint64_t) { return false; }

}  // namespace orvela::replay
