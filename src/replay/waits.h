// The waits of a replay: on the process clock (virtual under test and in scripts), and ended
// early by the run's stop.
#pragma once

#include <cstdint>

#include "replay/run.h"

namespace orvela::replay {

// Waits on the process clock.
void sleep_ms(uint64_t ms);
// Waits as sleep_ms does, and ends as soon as the run is asked to stop (its control's wake signal
// ends the sleep on the process clock); false when it was. Without a control (a step performed on
// its own) a plain sleep.
bool run_sleep(const RunContext& run, uint64_t ms);

}  // namespace orvela::replay
