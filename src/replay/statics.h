// Process-wide values of the replay, shared between the replay worker, the human-input hook thread
// and the commands. Every operation on them is a sequentially consistent atomic one.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace orvela::replay {

// now_ms of the last mouse or keyboard event the hooks counted as human; 0: none since the hook
// thread was started.
inline std::atomic<uint64_t> last_human_input_ms{0};
// now_ms of the last mouse or keyboard event without the injected flag, the own-input window
// left aside: the run's input gate pauses on it (nothing of the person's may be typed over);
// 0: none since the hook thread was started.
inline std::atomic<uint64_t> last_person_input_ms{0};
// now_ms of the last stamp_own_input.
inline std::atomic<uint64_t> last_own_input_ms{0};
// True while a replay wants the hook thread to run.
inline std::atomic<bool> human_hooks_active{false};
// Non-zero exactly while a hook thread runs (its own id, never 0).
inline std::atomic<uint64_t> human_hook_thread_id{0};

// Set when the hooks see a human button press or key event; taken (read and cleared) by its
// readers. Created on first use; holders may keep the reference.
std::shared_ptr<std::atomic<bool>> human_takeover_flag();

// Tests only: puts every value above back to its start value (the flag to false).
void reset_replay_statics_for_tests();

}  // namespace orvela::replay
