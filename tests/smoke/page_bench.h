// A measure of the page bridge's round trip, made from a page: a script in the main page makes
// a number of calls of one command, one after the other, and times each from the page's side.
#pragma once

#include <functional>
#include <string>

#include "platform/linux/gtk_shell.h"

namespace orvela::platform::linux_backend {

// Runs the measure in the main page through `run_script` and hands `done` one line:
// "bench CMD xN: mean M ms, p50 A ms, p90 B ms, max C ms; last reply TEXT", or
// "bench CMD failed: REASON" (then `ok` is false).
void run_page_bench(const GtkShellOptions::PageScriptRunner& run_script, const std::string& command,
                    int calls, std::function<void(bool ok, const std::string& line)> done);

}  // namespace orvela::platform::linux_backend
