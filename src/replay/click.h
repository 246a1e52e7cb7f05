// The click step: a step whose action type is "click".
#pragma once

#include <cstddef>
#include <string_view>

#include "replay/worker.h"

namespace orvela::replay {

// Performs the click step of index i (step number i + 1) of the job in the application `app`,
// with the pattern's task type and the job's replay memory, writing its texts into the run's
// status. `no_effect` is the run's mark of an earlier click without effect.
//
// Answers done, not done (nothing was clicked), or the end of the run.
//
// Clicks are not performed yet: every click step answers not done and sends no input.
ClickResult click_step(const RunContext& run, ReplayJob& job, size_t i, std::string_view app,
                       bool& no_effect);

}  // namespace orvela::replay
