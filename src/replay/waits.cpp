#include "replay/waits.h"

#include <chrono>

#include "base/time.h"

namespace orvela::replay {

void sleep_ms(uint64_t ms) { orvela::clock()->sleep_for(std::chrono::milliseconds(ms)); }

bool run_sleep(const RunContext& run, uint64_t ms) {
  // Outside a run a wait is one sleep.
  if (!run.control) {
    sleep_ms(ms);
    return true;
  }
  if (run.stopped()) return false;
  (void)orvela::clock()->sleep_unless(std::chrono::milliseconds(ms), run.control->wake());
  return !run.stopped();
}

}  // namespace orvela::replay
