// The bodies of the commands that the dispatcher holds itself.
#pragma once

#include <optional>
#include <string>

#include "app/run_flags.h"
#include "base/json/value.h"
#include "base/result.h"
#include "patterns/commands.h"
#include "platform/shell.h"

namespace orvela::app {

// Every function here that touches windows or the tray does so on the shell's UI thread (through
// on_ui); it may be called from any thread that the UI thread does not wait for.

// quit_app: logs the call, sets quitting and asks the application to exit with code 0. The
// command runs it after its reply went out.
void quit_app(platform::Shell& shell, RunFlags& flags);

// set_app_icon: the window icon, the task-bar icon and the background colour of the main window,
// and the tray icon, from the dark or the light artwork. Every target is tried; the failures are
// collected and joined with "; ". Logs "Orvela: set_app_icon(dark={}) -> {ok or the failures}".
// When the event loop has ended, nothing is set and that is the failure.
Status set_app_icon(platform::Shell& shell, bool dark);

// save_config: the two worker fields and the analytics switch exactly as given (none: absent),
// the other fields kept.
Status save_config(const std::string& worker_url, const std::string& worker_secret,
                   std::optional<bool> analytics_enabled);

// delete_pattern: removes "{id}.json" from the patterns folder when it exists, and the pattern's
// resume point (its replay memory stays). An unsafe id is rejected with "Invalid id: {}"; while a
// replay of that id runs, nothing is removed and the reply is "A replay is running".
Status delete_pattern(store::PatternStore& patterns, const store::RunningReplays& running,
                      const std::string& id);

// delete_pattern_group: removes the files of every pattern whose task_type equals the given one
// byte for byte, whatever its dominant_app (a group holds every recording of its task type; the
// dominant_app asked for is not compared), and their resume points; removal failures are ignored. When one of
// those files is that of a pattern being replayed, nothing is removed and the reply is "A replay is
// running".
// The key of a merged group (as get_task_groups lists it in task_type) deletes what its members
// hold, whatever the dominant_app: the files of every pattern whose task_type is a member, their
// resume points and replay memory, the recordings the merged group lists (index entries and session
// folders), the brain rules that only those patterns made, and then the merge itself. "A replay is
// running" when one of those patterns is replayed (nothing removed). Here a failure is reported
// (the failures joined with "; "), and the merge then stays, so the group can be deleted again.
// The services give the replays that run and the listings' files.
Status delete_pattern_group(const patterns::Services& services, const std::string& task_type,
                            const std::string& dominant_app);

// get_last_pattern_match: {"confidence": widened to 64 bits, "task"}, or null.
json::Value last_pattern_match(const patterns::LastMatchSlot& slot);

}  // namespace orvela::app
