#include "replay/click.h"

#include "base/log.h"

namespace orvela::replay {

ClickResult click_step(const RunContext&, ReplayJob& job, size_t i, std::string_view app, bool&) {
  log_line("▶ STEP " + std::to_string(i + 1) + "/" + std::to_string(job.total_steps) +
           " NOT DONE (no action performed) — app='" + std::string(app) + "'");
  return ClickResult::not_done;
}

bool is_destructive_label(const std::optional<std::string>&) { return false; }

void wait_for_title_settle(const platform::Platform&) {}

}  // namespace orvela::replay
