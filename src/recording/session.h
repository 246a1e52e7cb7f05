// The running recording and what the recording commands need from the application: the shared
// recorder state and running session, the count of analyses in progress, and the analysis of a
// stopped session.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/guarded.h"
#include "base/ipc/command.h"
#include "base/json/value.h"
#include "base/result.h"
#include "base/wired.h"
#include "desktop/accessibility_worker.h"
#include "desktop/desktop_memory.h"
#include "platform/platform.h"
#include "platform/shell.h"
#include "recording/analysis.h"
#include "recording/recorder_state.h"
#include "store/boxes.h"
#include "store/replay_memory.h"

namespace orvela::recording {

// The running recording, none while no recording runs; shared by the application state and the
// commands.
using SharedActiveSession = Shared<std::optional<ActiveSession>>;

// How many session analyses are running. The processing flag that the main page polls is true
// while it is above 0, so an analysis that ends early does not hide one that still runs.
using ProcessingCount = Shared<uint64_t>;

// The folders whose analysis runs now (a folder may be analysed twice at once); the exit reads
// them to say which analyses it leaves unfinished.
using RunningAnalyses = Shared<std::multiset<std::filesystem::path>>;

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
  // get_recording_session_info's reply, kept while the session does not change.
  Wired<ipc::PollReply> session_info_reply;
  // None: the analyses are not listed.
  RunningAnalyses running_analyses;
  AnalysisServices analysis;
  // The analysis that a stop starts on a thread of its own, and the namer of the stopped log.
  AnalyzeSession analyze = &analyze_session;
  NameSession automatic_name = &automatic_session_name;
  // The platform bundle the recording uses, asked at each use; none: a bundle without facilities.
  std::function<platform::Platform()> platform;
  // The accessibility workers that ask the control at a pressed point (the application's own).
  Wired<desktop::AccessibilityWorkers> accessibility_workers;
  // The replays that run now (the application's own): no recording starts while one runs.
  Wired<store::RunningReplays> running_replays;
  // boxes.json as the application holds it, read by the recovery of unindexed recordings.
  Wired<store::BoxesCache> boxes;
  // What the recording remembers of the desktop: the window taken for the one in front and the
  // screen's size (the application's own, which the replay shares).
  Wired<desktop::DesktopMemory> desktop_memory;
};

// The bundle that services.platform gives at this moment.
inline platform::Platform platform_of(const Services& services) {
  return services.platform ? services.platform() : platform::Platform{};
}

// ---- Session start and stop ----------------------------------------------------------------------

inline constexpr const char* kNoActiveSession = "No active session";
inline constexpr const char* kSessionsFolder = "sessions";
inline constexpr const char* kEventsFileName = "events.jsonl";
inline constexpr const char* kHardwareContextFileName = "hardware_context.json";
inline constexpr const char* kSessionMetaFileName = "session_meta.json";
// In a session folder from the start of its recording until its index entry is written: the start
// time and the task hint ({"start_ts","task_hint"}). One left behind says that the recording was
// never indexed.
inline constexpr const char* kRecordingMarkerFile = ".recording";
// In a session folder while its analysis runs: the number of the attempt (1 for the analysis that
// a stop starts). One left behind says that the analysis never finished.
inline constexpr const char* kAnalysisMarkerFile = ".analysis-unfinished";

// start_session: a recording that is still running is first stopped as stop_session stops it (its
// analysis runs). Then a new session folder named by the local time ("%Y%m%d_%H%M%S", with "_2",
// "_3", ... when a folder of that name exists) is created in "sessions" of the data folder, its
// events.jsonl opened for appending, kRecordingMarkerFile written, and the recorder state and the
// running session set up. A folder or log that cannot be made is the system's error text, and the
// recording state stays as it was. While a replay runs, nothing is done and the reply is "A replay
// is running": the recording would record the replay's own input.
Status start_session(const Services& services, const std::optional<std::string>& task_hint);

// stop_session: switches logging off (also when no session runs), starts the session's analysis on
// a thread of its own, writes hardware_context.json and session_meta.json, appends the task-memory
// line and puts the session's entry at the head of boxes.json (add_index_entry); the entry is the
// reply. The recording ends either way; an entry that could not be written is the reply's failure
// ("Failed to write boxes.json: {error}"). Without a running session: "No active session".
Result<store::Box_> finish_session(const Services& services,
                                   const std::optional<std::string>& title);

// The analysis of a session folder, run to its end on the calling thread: marked in the folder
// (kAnalysisMarkerFile holding `attempt`) and counted in the processing count while it runs.
void run_session_analysis(const Services& services, const std::filesystem::path& dir,
                          const std::optional<std::string>& task_hint, uint64_t start_ts,
                          int attempt);

// The folders whose analysis runs now, as the services list them.
std::vector<std::filesystem::path> analyses_running(const Services& services);

// The title of a session without a title or an automatic name: "Task — {day month year hh:mm}".
std::string untitled_session_title(int64_t wall_ns);

// Puts an entry for the session folder at the head of boxes.json: the title, the date and a free id
// of the time given, the frames on disk. The entry, or "Failed to write boxes.json: {error}".
Result<store::Box_> add_index_entry(const std::filesystem::path& dir, std::string title,
                                    int64_t wall_ns);

// get_recording_status: {"duration_ms", "idle_ms"}.
json::Value recording_status(const Services& services);

// get_recording_session_info: {"frame_count", "start_ts", "task_hint"} of the running session, or
// null.
json::Value recording_session_info(const Services& services);

// capture_frame: counts the next frame of the running session and takes it; the frame's number
// (also when a private window skipped it), "No active session", or the capture's failure.
Result<uint64_t> capture_frame(const Services& services);

}  // namespace orvela::recording
