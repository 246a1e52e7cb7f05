#include "replay/takeover.h"

#include "replay/statics.h"

namespace orvela::replay {

// Placeholder bodies; the hook thread lands with the human-input detection.
void stamp_own_input() {}
bool within_own_input_window() { return false; }
void start_human_hooks(const platform::Platform&) { human_hooks_active.store(true); }
void stop_human_hooks() { human_hooks_active.store(false); }
bool take_human_takeover() { return human_takeover_flag()->exchange(false); }
void register_takeover_commands(ipc::CommandTable&) {}
void wait_for_hook_thread_end_for_tests() {}

}  // namespace orvela::replay
