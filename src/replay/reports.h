// The replay's analytics messages: the outcome ping at the end of a run and the error report of a
// failed click. Fire and forget, unless the user switched analytics off.
//
// The caller reads config.json, builds the body and has the services' reporter start one detached
// sender thread per report; the sender posts once (never retried) and ends. A sender counts as
// background work and as its reporter's work while it runs and never sleeps on the process clock.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "replay/reporter.h"
#include "replay/run.h"

namespace orvela::replay {

inline constexpr const char* kEventSuccess = "replay_success";
inline constexpr const char* kEventFailed = "replay_failed";
inline constexpr const char* kEventCancelled = "replay_cancelled";

// The event of every error report.
inline constexpr const char* kEventReplayError = "replay_error";

// The paths of the analytics endpoint.
inline constexpr const char* kReplayPingPath = "/ping";
inline constexpr const char* kReplayErrorPath = "/crash";

// An error report's body is cut to fit in this many bytes.
inline constexpr size_t kMaxReplayErrorBytes = 2048;
// The most of the endpoint's answer that is read (and dropped).
inline constexpr size_t kMaxReplayAnswerBytes = 64 * 1024;

// The prefix of the line that the outcome ping prints when its post has ended.
inline constexpr const char* kPingResultPrefix = "📊 replay outcome ping result: ";

// Posts {"event","install_id","version"} to "/ping" on a thread of its own; returns at once.
void report_replay_event(const Services& services, std::string_view event);

// Posts the replay-error report to "/crash" on a thread of its own; returns at once.
void report_replay_error(const Services& services, std::string_view kind, std::string_view label,
                         std::string_view app, std::string_view process);

// The compact body of the outcome ping (keys sorted).
std::string replay_event_body(std::string_view event, std::string_view install_id,
                              std::string_view version);

// The compact body of an error report (keys sorted): {app: the process name, app_len: the
// characters of the application name, error: the kind, event: "replay_error", install_id,
// step_len: the characters of the label, step_present: whether the label holds more than white
// space, ts, version}. Every occurrence of the home folder in the texts is written "~", and the
// texts are cut (at character boundaries, the longest first) so that the whole body fits in
// kMaxReplayErrorBytes.
std::string replay_error_body(std::string_view kind, std::string_view label, std::string_view app,
                              std::string_view process, std::string_view install_id,
                              std::string_view ts, std::string_view version,
                              const std::optional<std::filesystem::path>& home);

// The line printed for the outcome of a ping's post: "...: Ok(200)", or "...: Err(\"text\")" with
// the error text quoted and escaped.
std::string ping_result_line(const Result<long>& status);

}  // namespace orvela::replay
