// Starting the application of a pattern's first step when it could not be brought to the front.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "replay/run.h"
#include "store/app_name.h"

namespace orvela::replay {

// Starts the application (or asks the user to open it) and waits for its window, writing the
// launch texts into the status. A program is started only by the absolute path that the processes
// facility resolves an installed name to (installed_program: a desktop entry's program, or a
// program of the system's program folders), never through the search path; the run's stop ends
// every wait. Success: the window came up. Failure: the run must end as failed;
// the error is the status error text "{} not found — please install it and try again.". The
// caller ends the run (status, report, cleanup).
Status launch_app(const RunContext& run, const store::AppName& app);

// The program names tried for an application, in order: its lower-cased name followed by ".exe",
// and the same without its spaces.
std::vector<std::string> launch_candidates(std::string_view app);

}  // namespace orvela::replay
