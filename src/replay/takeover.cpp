#include "replay/takeover.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <variant>

#include "base/log.h"
#include "base/rt.h"
#include "replay/statics.h"
#include "store/data_dir.h"

namespace orvela::replay {
namespace {

// The program's own input blinds the hooks for this long after its stamp.
constexpr uint64_t kOwnInputWindowMs = 400;

// The hook threads' bookkeeping. Each thread gets a generation number (its id, never 0) and runs
// until it is told that its generation has ended; the count of live threads lets tests wait for
// the last one.
struct HookThreads {
  std::mutex mu;
  std::condition_variable cv;
  uint64_t started = 0;   // the generation of the newest thread
  uint64_t ended = 0;     // every generation up to this one has been told to end
  size_t live = 0;
};

HookThreads& hook_threads() {
  // Never destroyed: a detached hook thread may outlive the statics.
  static auto* const threads = new HookThreads();
  return *threads;
}

void on_input(const platform::InputEvent& event) {
  // The person's input, whenever it comes: the own-input window blinds the takeover detection
  // below, never the pause of the run's input.
  const bool injected = std::visit([](const auto& e) { return e.injected; }, event);
  if (!injected) last_person_input_ms.store(store::now_ms());
  if (const auto* m = std::get_if<platform::MouseEvent>(&event)) {
    if (m->injected || within_own_input_window()) return;
    last_human_input_ms.store(store::now_ms());
    if (m->kind == platform::MouseEvent::Kind::button_down &&
        (m->button == platform::PointerButton::left || m->button == platform::PointerButton::right ||
         m->button == platform::PointerButton::middle)) {
      human_takeover_flag()->store(true);
    }
    return;
  }
  const auto& k = std::get<platform::KeyEvent>(event);
  if (k.injected || within_own_input_window()) return;
  last_human_input_ms.store(store::now_ms());
  human_takeover_flag()->store(true);
}

// The hook thread: one hook on the input facility (it delivers mouse and key events to the same
// callback) from installation until it is told to end. `installing` counts the thread as
// background work until the hook is in place, so that a scripted run never races it.
void hook_thread(std::shared_ptr<platform::InputHook> input, uint64_t generation,
                 std::shared_ptr<rt::WorkGauge::Token> installing) {
  HookThreads& t = hook_threads();
  human_hook_thread_id.store(generation);
  std::optional<platform::HookId> hook;
  if (input) {
    // A hook that cannot be installed leaves the run without detection; the thread still waits.
    if (auto id = input->install_hook(on_input); id.ok()) hook = id.value();
  }
  log_line("P14: human-input detection hooks installed");
  installing.reset();
  {
    std::unique_lock<std::mutex> lock(t.mu);
    t.cv.wait(lock, [&] { return t.ended >= generation; });
  }
  if (hook) (void)input->uninstall_hook(*hook);
  // A newer thread may have published its id meanwhile: only this thread's own id is cleared.
  uint64_t mine = generation;
  human_hook_thread_id.compare_exchange_strong(mine, 0);
  log_line("P14: human-input detection hooks removed");
  {
    std::lock_guard<std::mutex> lock(t.mu);
    --t.live;
  }
  t.cv.notify_all();
}

}  // namespace

void stamp_own_input() { last_own_input_ms.exchange(store::now_ms()); }

bool within_own_input_window() {
  const uint64_t now = store::now_ms();
  const uint64_t stamp = last_own_input_ms.load();
  const uint64_t since = now > stamp ? now - stamp : 0;
  return since < kOwnInputWindowMs;
}

void start_human_hooks(const platform::Platform& p) {
  HookThreads& t = hook_threads();
  std::lock_guard<std::mutex> lock(t.mu);
  if (human_hooks_active.exchange(true)) return;  // the running thread goes on
  last_human_input_ms.store(0);
  last_person_input_ms.store(0);
  const uint64_t generation = ++t.started;
  ++t.live;
  auto installing = std::make_shared<rt::WorkGauge::Token>(rt::background_work());
  Result<rt::Thread> thread = rt::Thread::spawn(
      "", [input = p.input_hook, generation, installing]() mutable {
        hook_thread(std::move(input), generation, std::move(installing));
      });
  // Like the worker's own thread: a process that cannot start a thread cannot replay safely.
  if (!thread.ok()) rt::panic("failed to spawn thread: " + thread.error());
  thread.value().detach();
}

void stop_human_hooks() {
  HookThreads& t = hook_threads();
  {
    std::lock_guard<std::mutex> lock(t.mu);
    human_hooks_active.store(false);
    t.ended = t.started;
  }
  t.cv.notify_all();
}

std::optional<uint64_t> human_input_age_ms() {
  const uint64_t last = last_human_input_ms.load();
  if (last == 0) return std::nullopt;
  const uint64_t now = store::now_ms();
  return last > now ? 0 : now - last;
}

bool recent_person_input(uint64_t within_ms) {
  const uint64_t last = std::max(last_human_input_ms.load(), last_person_input_ms.load());
  if (last == 0) return false;
  const uint64_t now = store::now_ms();
  return last > now || now - last < within_ms;
}

bool recent_human_input(uint64_t within_ms) {
  const std::optional<uint64_t> age = human_input_age_ms();
  return age && *age < within_ms;
}

bool take_human_takeover() { return human_takeover_flag()->exchange(false); }

void register_takeover_commands(ipc::CommandTable& table) {
  table.add("check_human_takeover", ipc::Run::Sync,
            [](const ipc::Call&) { return ipc::reply_value(json::Value(take_human_takeover())); });
}

void wait_for_hook_thread_end_for_tests() {
  HookThreads& t = hook_threads();
  std::unique_lock<std::mutex> lock(t.mu);
  t.cv.wait(lock, [&] { return t.live == 0; });
}

}  // namespace orvela::replay
