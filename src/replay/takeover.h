// Telling the person's input apart from the replay's own: a hook thread that watches every mouse
// and keyboard event of the desktop while a replay runs, the stamp of the program's own input, and
// the check_human_takeover command.
#pragma once

#include <cstdint>
#include <optional>

#include "base/ipc/command.h"
#include "platform/platform.h"

namespace orvela::replay {

// last_own_input_ms := now_ms.
void stamp_own_input();
// now_ms − last_own_input_ms below 400 (a stamp in the future counts as 0 ms).
bool within_own_input_window();

// At the start of a run: exchanges human_hooks_active with true; only when it was false resets
// last_human_input_ms to 0 and starts the hook thread on the bundle's input hook.
void start_human_hooks(const platform::Platform& p);
// At the end of a run: human_hooks_active := false and the hook thread is told to end.
void stop_human_hooks();
// How long ago the hooks last saw the person's input (a stamp in the future counts as 0 ms); none
// when they saw none since the hook thread started.
std::optional<uint64_t> human_input_age_ms();
// Whether the person's input is younger than `within_ms`.
bool recent_human_input(uint64_t within_ms);

// Whether any input of the person's, the own-input window left aside (last_person_input_ms, or
// last_human_input_ms when later), is younger than `within_ms`.
bool recent_person_input(uint64_t within_ms);

// Exchanges human_takeover_flag with false and answers the old value.
bool take_human_takeover();

// Registers check_human_takeover.
void register_takeover_commands(ipc::CommandTable& table);

// Tests: blocks until no hook thread runs.
void wait_for_hook_thread_end_for_tests();

}  // namespace orvela::replay
