#include "replay/reports.h"

namespace orvela::replay {

// Placeholder bodies; the reports land with their own change.
void report_replay_event(const Services&, std::string_view) {}
void report_replay_error(const Services&, std::string_view, std::string_view, std::string_view,
                         std::string_view) {}
void wait_for_reports_for_tests() {}

}  // namespace orvela::replay
