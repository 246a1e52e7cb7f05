// The replay's analytics messages: the outcome ping at the end of a run and the error report of a
// failed click. Fire and forget, unless the user switched analytics off.
#pragma once

#include <string_view>

#include "replay/run.h"

namespace orvela::replay {

inline constexpr const char* kEventSuccess = "replay_success";
inline constexpr const char* kEventFailed = "replay_failed";
inline constexpr const char* kEventCancelled = "replay_cancelled";

// Posts {"event","install_id","version"} to "/ping" on a thread of its own; returns at once.
void report_replay_event(const Services& services, std::string_view event);

// Posts the replay-error report to "/crash" on a thread of its own; returns at once.
void report_replay_error(const Services& services, std::string_view kind, std::string_view label,
                         std::string_view app, std::string_view process);

// Tests: blocks until every sender thread started so far has ended.
void wait_for_reports_for_tests();

}  // namespace orvela::replay
