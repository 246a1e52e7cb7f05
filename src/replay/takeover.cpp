#include "replay/takeover.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "base/log.h"
#include "base/time.h"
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
  if (!injected) last_person_input_ms.store(now_ms());
  if (const auto* m = std::get_if<platform::MouseEvent>(&event)) {
    if (m->injected || within_own_input_window()) return;
    last_human_input_ms.store(now_ms());
    if (m->kind == platform::MouseEvent::Kind::button_down &&
        (m->button == platform::PointerButton::left || m->button == platform::PointerButton::right ||
         m->button == platform::PointerButton::middle)) {
      takeover.store(true);
    }
    return;
  }
  const auto& k = std::get<platform::KeyEvent>(event);
  if (k.injected || within_own_input_window()) return;
  last_human_input_ms.store(now_ms());
  takeover.store(true);
}

// The hook thread: keeps the installed hook (it delivers mouse and key events to the same
// callback) until it is told to end, then removes it.
void HumanInput::hook_thread(std::shared_ptr<platform::InputHook> input, platform::HookId hook,
                             uint64_t generation) {
  {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return ended_ >= generation; });
  }
  (void)input->uninstall_hook(hook);
  // A newer thread may have published its id meanwhile: only this thread's own id is cleared.
  uint64_t mine = generation;
  hook_thread_id.compare_exchange_strong(mine, 0);
  log_line("P14: human-input detection hooks removed");
}

void HumanInput::stamp_own_input() { last_own_input_ms.exchange(now_ms()); }

bool HumanInput::within_own_input_window() const {
  const uint64_t now = now_ms();
  const uint64_t stamp = last_own_input_ms.load();
  const uint64_t since = now > stamp ? now - stamp : 0;
  return since < kOwnInputWindowMs;
}

Status HumanInput::start_hooks(const platform::Platform& p) {
  std::vector<rt::Thread> earlier;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (hooks_active.load()) {  // the running thread goes on
      if (!input_) return {};
      return input_->hook_status(hook_);
    }
    if (!p.input_hook) return err("this desktop offers no input hook");
    // Installed here, before anything of the run is injected: the first event already counts.
    Result<platform::HookId> id = p.input_hook->install_hook([this](const platform::InputEvent& e) { on_input(e); });
    if (!id.ok()) return err("the input hook cannot be installed: " + id.error());
    hooks_active.store(true);
    input_ = p.input_hook;
    hook_ = id.value();
    last_human_input_ms.store(0);
    last_person_input_ms.store(0);
    log_line("P14: human-input detection hooks installed");
    const uint64_t generation = ++started_;
    hook_thread_id.store(generation);
    Result<rt::Thread> thread = rt::Thread::spawn(
        "", [this, input = p.input_hook, hook = id.value(), generation]() mutable {
          hook_thread(std::move(input), hook, generation);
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
  return {};
}

bool HumanInput::hook_healthy() {
  std::shared_ptr<platform::InputHook> input;
  platform::HookId hook = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!hooks_active.load() || !input_) return true;
    input = input_;
    hook = hook_;
  }
  return input->hook_status(hook).ok();
}

void HumanInput::stop_hooks() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    hooks_active.store(false);
    input_.reset();
    hook_ = 0;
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
  const uint64_t now = now_ms();
  return last > now ? 0 : now - last;
}

bool HumanInput::recent_person_input(uint64_t within_ms) const {
  const uint64_t last = std::max(last_human_input_ms.load(), last_person_input_ms.load());
  if (last == 0) return false;
  const uint64_t now = now_ms();
  return last > now || now - last < within_ms;
}

bool HumanInput::recent_human_input(uint64_t within_ms) const {
  const std::optional<uint64_t> age = human_input_age_ms();
  return age && *age < within_ms;
}

bool HumanInput::take_takeover() { return takeover.exchange(false); }

void register_takeover_commands(ipc::CommandTable& table, std::shared_ptr<HumanInput> human) {
  table.add("check_human_takeover", ipc::Run::Status, [human = std::move(human)](const ipc::Call&) {
    return ipc::reply_value(json::Value(human->take_takeover()));
  });
}

}  // namespace orvela::replay
