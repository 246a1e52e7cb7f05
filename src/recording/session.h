// The running recording and what the recording commands need from the application: the shared
// recorder state and running session, the count of analyses in progress, and the analysis of a
// stopped session.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/guarded.h"
#include "base/json/value.h"
#include "base/result.h"
#include "platform/shell.h"
#include "recording/analysis.h"
#include "recording/recorder_state.h"
#include "store/boxes.h"

namespace orvela::recording {

// The running recording, none while no recording runs; shared by the application state and the
// commands.
using SharedActiveSession = Shared<std::optional<ActiveSession>>;

// How many session analyses are running. The processing flag that the main page polls is true
// while it is above 0, so an analysis that ends early does not hide one that still runs.
using ProcessingCount = Shared<uint64_t>;

// The analysis of one stopped session, run to its end on the calling thread.
using AnalyzeSession = std::function<void(
    const std::filesystem::path& session_dir, const std::optional<std::string>& task_hint,
    uint64_t start_ts, const AnalysisServices& services)>;

// The automatic name of a session from its event log; nothing when the log yields no steps.
using NameSession = std::function<std::optional<std::string>(
    const std::filesystem::path& events_file, const std::optional<std::string>& task_hint)>;

// The steps of the log (events_to_steps) named by name_session; nothing without steps.
std::optional<std::string> automatic_session_name(const std::filesystem::path& events_file,
                                                  const std::optional<std::string>& task_hint);

// What the recording commands share with the application state and the recorder threads.
struct Services {
  std::weak_ptr<platform::Shell> shell;
  SharedRecorderState recorder_state;
  SharedActiveSession active_session;
  ProcessingCount processing;
  AnalysisServices analysis;
  // The analysis that a stop starts on a thread of its own, and the namer of the stopped log.
  AnalyzeSession analyze = &analyze_session;
  NameSession automatic_name = &automatic_session_name;
};

// ---- Session start and stop ----------------------------------------------------------------------

inline constexpr const char* kNoActiveSession = "No active session";
inline constexpr const char* kSessionsFolder = "sessions";
inline constexpr const char* kEventsFileName = "events.jsonl";
inline constexpr const char* kHardwareContextFileName = "hardware_context.json";
inline constexpr const char* kSessionMetaFileName = "session_meta.json";

// start_session: a recording that is still running is first stopped as stop_session stops it (its
// analysis runs). Then a new session folder named by the local time ("%Y%m%d_%H%M%S", with "_2",
// "_3", ... when a folder of that name exists) is created in "sessions" of the data folder, its
// events.jsonl opened for appending, and the recorder state and the running session set up. A
// folder or log that cannot be made is the system's error text, and the recording state stays as
// it was.
Status start_session(const Services& services, const std::optional<std::string>& task_hint);

// stop_session: switches logging off (also when no session runs), starts the session's analysis on
// a thread of its own, writes hardware_context.json and session_meta.json, appends the task-memory
// line and puts the session's entry at the head of boxes.json; the entry is the reply. Without a
// running session: "No active session".
Result<store::Box_> finish_session(const Services& services,
                                   const std::optional<std::string>& title);

// get_recording_status: {"duration_ms", "idle_ms"}.
json::Value recording_status(const Services& services);

// get_recording_session_info: {"frame_count", "start_ts", "task_hint"} of the running session, or
// null.
json::Value recording_session_info(const Services& services);

// capture_frame: counts the next frame of the running session and takes it; the frame's number
// (also when a private window skipped it), "No active session", or the capture's failure.
Result<uint64_t> capture_frame(const Services& services);

}  // namespace orvela::recording
