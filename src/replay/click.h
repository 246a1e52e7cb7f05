// The click step: a step whose action type is "click".
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "replay/worker.h"

namespace orvela::replay {

// Performs the click step of index i (step number i + 1) of the job in the application `app`,
// with the pattern's task type and the job's replay memory, writing its texts into the run's
// status. `no_effect` is the run's mark of an earlier click without effect.
//
// Answers done, not done (nothing was clicked), failed (a click on a destructive label failed: the
// run ends as failed with the status error set), or the end of the run (the second click in a row
// without effect; the status error says so).
ClickResult click_step(const RunContext& run, ReplayJob& job, size_t i, std::string_view app,
                       bool& no_effect);

// Whether the label names a destructive action: its lower-cased text contains "delete", "remove",
// "clear", "reset", "format", "uninstall", "drop", "erase", "wipe" or "terminate". False for none.
bool is_destructive_label(const std::optional<std::string>& label);

// Waits until the title of the window in front has stayed the same for 200 ms, or 500 ms have
// passed.
void wait_for_title_settle(const platform::Platform& p);

}  // namespace orvela::replay
