// What a stop of the process may leave behind, taken care of: the exit finishes a running
// recording the normal way, and the next start takes up the session folders that are not in the
// index or whose analysis never finished.
#pragma once

#include <chrono>
#include <filesystem>
#include <vector>

#include "recording/session.h"

namespace orvela::recording {

// At exit: finishes the running recording as stop_session does (index entry, session files; its
// analysis starts), waiting for that at most `limit`. Logs "Recording {folder} saved at exit" or
// "Recording {folder} NOT saved: {why}", and for every analysis still running "Analysis of {folder}
// unfinished at exit: the next start takes it up". True unless a recording was not saved.
bool finish_recording_at_exit(const Services& services, std::chrono::milliseconds limit);

// The folders in "sessions" of the data folder now, in name order (links and files left out).
std::vector<std::filesystem::path> session_folders();

// Takes up what an earlier process left undone in the given session folders, one at a time, on the
// calling thread:
// - a folder whose recording was never indexed (its kRecordingMarkerFile is there) and that has
//   frames or events gets an index entry (titled, dated and hinted from its session_meta.json, else
//   from that marker) and is analysed;
// - a folder whose analysis began but never ended (its marker is there) is analysed again, once:
//   when the marker says that was already tried, the folder is left as it is and the marker goes.
// Each folder taken up is said on standard error ("Recovered session {folder}: ...").
void recover_sessions(const Services& services, const std::vector<std::filesystem::path>& folders);

}  // namespace orvela::recording
