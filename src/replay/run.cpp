#include "replay/run.h"

#include <chrono>

#include "base/text.h"
#include "base/time.h"

namespace orvela::replay {

void sleep_ms(uint64_t ms) { orvela::clock()->sleep_for(std::chrono::milliseconds(ms)); }

bool names_match(std::string_view a, std::string_view b) {
  const std::string la = text::to_lower(a);
  const std::string lb = text::to_lower(b);
  return text::contains(la, lb) || text::contains(lb, la);
}

}  // namespace orvela::replay
