#include "replay/takeover.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "base/log.h"
#include "store/data_dir.h"

namespace orvela::replay {
namespace {

// The program's own input blinds the hooks for this long after its stamp.
constexpr uint64_t kOwnInputWindowMs = 400;

}  // namespace

HumanInput::~HumanInput() {
  stop_hooks();
  join_hook_threads();
}

void HumanInput::on_input(const platform::InputEvent& event) {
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
      takeover.store(true);
    }
    return;
  }
  const auto& k = std::get<platform::KeyEvent>(event);
  if (k.injected || within_own_input_window()) return;
  last_human_input_ms.store(store::now_ms());
  takeover.store(true);
}

// The hook thread: one hook on the input facility (it delivers mouse and key events to the same
// callback) from installation until it is told to end. `installing` counts the thread as
// background work until the hook is in place, so that a scripted run never races it.
void HumanInput::hook_thread(std::shared_ptr<platform::InputHook> input, uint64_t generation,
                             std::shared_ptr<rt::WorkGauge::Token> installing) {
  hook_thread_id.store(generation);
  std::optional<platform::HookId> hook;
  if (input) {
    // A hook that cannot be installed leaves the run without detection; the thread still waits.
    if (auto id = input->install_hook([this](const platform::InputEvent& e) { on_input(e); }); id.ok()) {
      hook = id.value();
    }
  }
  log_line("P14: human-input detection hooks installed");
  installing.reset();
  {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return ended_ >= generation; });
  }
  if (hook) (void)input->uninstall_hook(*hook);
  // A newer thread may have published its id meanwhile: only this thread's own id is cleared.
  uint64_t mine = generation;
  hook_thread_id.compare_exchange_strong(mine, 0);
  log_line("P14: human-input detection hooks removed");
}

void HumanInput::stamp_own_input() { last_own_input_ms.exchange(store::now_ms()); }

bool HumanInput::within_own_input_window() const {
  const uint64_t now = store::now_ms();
  const uint64_t stamp = last_own_input_ms.load();
  const uint64_t since = now > stamp ? now - stamp : 0;
  return since < kOwnInputWindowMs;
}

void HumanInput::start_hooks(const platform::Platform& p) {
  std::vector<rt::Thread> earlier;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (hooks_active.exchange(true)) return;  // the running thread goes on
    last_human_input_ms.store(0);
    last_person_input_ms.store(0);
    const uint64_t generation = ++started_;
    auto installing = std::make_shared<rt::WorkGauge::Token>(rt::background_work());
    Result<rt::Thread> thread = rt::Thread::spawn(
        "", [this, input = p.input_hook, generation, installing]() mutable {
          hook_thread(std::move(input), generation, std::move(installing));
        });
    // Like the worker's own thread: a process that cannot start a thread cannot replay safely.
    if (!thread.ok()) rt::panic("failed to spawn thread: " + thread.error());
    // Every earlier thread has been told to end: it is waited for once the new one runs.
    earlier = std::exchange(threads_, {});
    threads_.push_back(std::move(thread.value()));
  }
  for (rt::Thread& t : earlier) {
    if (t.joinable()) t.join();
  }
}

void HumanInput::stop_hooks() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    hooks_active.store(false);
    ended_ = started_;
  }
  cv_.notify_all();
}

void HumanInput::join_hook_threads() {
  std::vector<rt::Thread> threads;
  {
    std::lock_guard<std::mutex> lock(mu_);
    threads = std::exchange(threads_, {});
  }
  for (rt::Thread& t : threads) {
    if (t.joinable()) t.join();
  }
}

std::optional<uint64_t> HumanInput::human_input_age_ms() const {
  const uint64_t last = last_human_input_ms.load();
  if (last == 0) return std::nullopt;
  const uint64_t now = store::now_ms();
  return last > now ? 0 : now - last;
}

bool HumanInput::recent_person_input(uint64_t within_ms) const {
  const uint64_t last = std::max(last_human_input_ms.load(), last_person_input_ms.load());
  if (last == 0) return false;
  const uint64_t now = store::now_ms();
  return last > now || now - last < within_ms;
}

bool HumanInput::recent_human_input(uint64_t within_ms) const {
  const std::optional<uint64_t> age = human_input_age_ms();
  return age && *age < within_ms;
}

bool HumanInput::take_takeover() { return takeover.exchange(false); }

void register_takeover_commands(ipc::CommandTable& table, std::shared_ptr<HumanInput> human) {
  table.add("check_human_takeover", ipc::Run::Sync, [human = std::move(human)](const ipc::Call&) {
    return ipc::reply_value(json::Value(human->take_takeover()));
  });
}

}  // namespace orvela::replay
