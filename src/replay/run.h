// What every part of a replay run shares: the platform bundle the run drives, the status record
// the pages poll, and what the run needs of the application.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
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
  // The local vision model's name, when one was found (unset: none).
  std::function<std::optional<std::string>()> vision_model;
  // A description of the screen image file by the named vision model (unset: none).
  std::function<std::optional<std::string>(const std::filesystem::path& image, const std::string& model)>
      describe_screen;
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

// The session folder that a pattern was made of: sessions/<first 8 characters>_<characters 9 to
// 14> of its id in the data folder; none for an id shorter than 8 characters.
std::optional<std::filesystem::path> pattern_session_dir(std::string_view pattern_id);
// The name of that folder inside sessions.
std::optional<std::string> pattern_session_name(std::string_view pattern_id);

// Whether the diagnostic lines are wanted: ORVELA_DEBUG is set in the bundle's environment.
bool debug_output(const platform::Platform& p);

// A coordinate in a log line without decimals (rounded to the nearest whole number).
std::string no_decimals(double v);
// A score, scale or difference in a log line with three decimals (rounded).
std::string three_decimals(double v);

// Sets current_action under the status lock.
inline void set_action(const SharedReplayStatus& status, std::string text) {
  status->with([&](ReplayStatus& s) { s.current_action = std::move(text); });
}

}  // namespace orvela::replay
