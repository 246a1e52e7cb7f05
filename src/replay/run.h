// What every part of a replay run shares: the platform bundle the run drives, the status record
// the pages poll, and what the run needs of the application.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/shell.h"
#include "replay/replay_status.h"

namespace orvela::replay {

// What the replay needs from the application.
struct Services {
  // The analytics endpoint without a trailing slash, asked at each report.
  std::function<std::string()> analytics_url;
  // The application's version, sent with every report.
  std::string version;
  // The shell, for the recorder pill ("recorder").
  std::weak_ptr<platform::Shell> shell;
};

// Handed to every part of one run: the run uses this bundle and never looks the installed one up.
struct RunContext {
  platform::Platform platform;
  SharedReplayStatus status;
  Services services;
};

// Waits on the process clock (virtual under test and in scripts).
void sleep_ms(uint64_t ms);

// Whether two application names match: the lower-cased copy of one contains the lower-cased copy
// of the other (the empty text is contained in every text).
bool names_match(std::string_view a, std::string_view b);

// Sets current_action under the status lock.
inline void set_action(const SharedReplayStatus& status, std::string text) {
  status->with([&](ReplayStatus& s) { s.current_action = std::move(text); });
}

}  // namespace orvela::replay
