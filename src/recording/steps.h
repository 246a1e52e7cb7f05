// From a session's event log to the steps of a behavior pattern, and the automatic task name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json/value.h"
#include "store/pattern.h"

namespace orvela::recording {

// The steps of an event log; empty when the file is missing, unreadable or holds no usable event.
// The keys between two other events make typing steps: a new one begins at a key that went to
// another control than the key before it (each keeps the control of its first key as its
// focus_target), and a shortcut's key is kept by its name in typed_keys, never in typed_text.
std::vector<store::BehaviorStep> events_to_steps(const std::filesystem::path& events_file);
// The steps of the events of a log already read (every line that parsed, in file order).
std::vector<store::BehaviorStep> events_to_steps(const std::vector<json::Value>& events);

// "Morning", "Afternoon", "Evening" or "Night" for the current local hour.
std::string time_of_day_label();

struct SessionName {
  std::string auto_name;
  std::string task_type;
  std::string dominant_app;
};
// The automatic name, task type and dominant application of a non-empty list of steps.
SessionName name_session(const std::vector<store::BehaviorStep>& steps,
                         const std::optional<std::string>& task_hint);

// The application with the most step time, leaving out the desktop and this program; "Unknown"
// when none is left. The steps must not be empty.
std::string compute_dominant_app(const std::vector<store::BehaviorStep>& steps);

// The application of each step in order, leaving out the desktop and this program.
std::vector<std::string> step_apps(const std::vector<store::BehaviorStep>& steps);

// The `ts` of an event when it is a JSON integer of 0 or more.
std::optional<uint64_t> event_ts(const json::Value& event);

// A point from an array whose first two elements are numbers.
std::optional<std::pair<double, double>> parse_point(const json::Value& value);

}  // namespace orvela::recording
