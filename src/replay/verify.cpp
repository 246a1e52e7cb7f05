#include "replay/verify.h"

namespace orvela::replay {

std::optional<Fingerprint> region_fingerprint(const platform::Platform&, int32_t, int32_t) { return std::nullopt; }

bool verify_action_by_pixels(const platform::Platform&, const std::optional<Fingerprint>&, int32_t, int32_t) {
  return true;
}

bool verify_click_by_focus(const platform::Platform&, int32_t, int32_t) { return false; }

}  // namespace orvela::replay
