// Telling the person's input apart from the replay's own: a hook thread that watches every mouse
// and keyboard event of the desktop while a replay runs, the stamp of the program's own input, and
// the check_human_takeover command.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/ipc/command.h"
#include "base/rt.h"
#include "platform/platform.h"

namespace orvela::replay {

// The person's input as the replay sees it, shared by the runs of one command table, their input
// gates and check_human_takeover. Every operation on the values is a sequentially consistent
// atomic one. Owns its hook threads: the destructor tells the running one to end and waits for
// every one of them.
class HumanInput {
 public:
  HumanInput() = default;
  ~HumanInput();
  HumanInput(const HumanInput&) = delete;
  HumanInput& operator=(const HumanInput&) = delete;

  // now_ms of the last mouse or keyboard event the hooks counted as human; 0: none since the hook
  // thread was started.
  std::atomic<uint64_t> last_human_input_ms{0};
  // now_ms of the last mouse or keyboard event without the injected flag, the own-input window
  // left aside: the run's input gate pauses on it (nothing of the person's may be typed over);
  // 0: none since the hook thread was started.
  std::atomic<uint64_t> last_person_input_ms{0};
  // now_ms of the last stamp_own_input.
  std::atomic<uint64_t> last_own_input_ms{0};
  // True while a replay wants the hook thread to run.
  std::atomic<bool> hooks_active{false};
  // Non-zero exactly while a hook thread runs (its own id, never 0).
  std::atomic<uint64_t> hook_thread_id{0};
  // Set when the hooks see a human button press or key event; taken (read and cleared) by its
  // readers.
  std::atomic<bool> takeover{false};

  // last_own_input_ms := now_ms.
  void stamp_own_input();
  // now_ms − last_own_input_ms below 400 (a stamp in the future counts as 0 ms).
  bool within_own_input_window() const;

  // At the start of a run: when hooks_active was false, installs a hook on the bundle's input hook,
  // resets last_human_input_ms and last_person_input_ms to 0, sets hooks_active and starts the
  // thread that removes the hook when told to end (and waits for the threads told to end before).
  // Failed, with hooks_active left false, when the hook cannot be installed; while hooks_active was
  // already true, the running hook's health.
  Status start_hooks(const platform::Platform& p);
  // Whether the run's hook still sees the person's input (true while no hook is wanted).
  bool hook_healthy();
  // At the end of a run: hooks_active := false and the hook thread is told to end.
  void stop_hooks();
  // Waits for every hook thread started so far to end; only a thread told to end (stop_hooks)
  // ends.
  void join_hook_threads();

  // How long ago the hooks last saw the person's input (a stamp in the future counts as 0 ms);
  // none when they saw none since the hook thread started.
  std::optional<uint64_t> human_input_age_ms() const;
  // Whether the person's input is younger than `within_ms`.
  bool recent_human_input(uint64_t within_ms) const;
  // Whether any input of the person's, the own-input window left aside (last_person_input_ms, or
  // last_human_input_ms when later), is younger than `within_ms`.
  bool recent_person_input(uint64_t within_ms) const;
  // Exchanges takeover with false and answers the old value.
  bool take_takeover();

 private:
  void on_input(const platform::InputEvent& event);
  void hook_thread(std::shared_ptr<platform::InputHook> input, platform::HookId hook, uint64_t generation);

  // Each hook thread gets a generation number (its id, never 0) and runs until it is told that
  // its generation has ended.
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t started_ = 0;  // the generation of the newest thread
  uint64_t ended_ = 0;    // every generation up to this one has been told to end
  std::vector<rt::Thread> threads_;
  // The installed hook of the running thread.
  std::shared_ptr<platform::InputHook> input_;
  platform::HookId hook_ = 0;
};

// Registers check_human_takeover on the given input.
void register_takeover_commands(ipc::CommandTable& table, std::shared_ptr<HumanInput> human);

}  // namespace orvela::replay
