// The simulated desktop: the input hook, and a person's input played through it.
#include "platform/sim/sim_desktop.h"

#include <algorithm>
#include <deque>

#include "platform/sim/sim_desktop_internal.h"

namespace orvela::platform::sim {

struct SimDesktop::Hook {
  HookId id = 0;
  Callback callback;
  FocusCallback on_focus;  // under call_mu
  std::mutex call_mu;  // held while the callback runs: one event at a time
  bool removed = false;  // under call_mu
  std::atomic<std::thread::id> calling{};  // the thread inside the callback, if any
};

namespace {

// The events that one thread is handing out. An event played or injected from inside a hook
// callback waits in the queue until the current event has reached every hook, as input that a
// hook sends is queued behind the event being handled.
struct Delivery {
  const SimDesktop* desktop = nullptr;
  std::deque<InputEvent> queue;
};

thread_local Delivery* t_delivery = nullptr;

}  // namespace

// ---- Input hook ---------------------------------------------------------------------------------

Result<HookId> SimDesktop::install_hook(Callback callback) {
  std::lock_guard<std::mutex> lock(mu_);
  note_locked("install_hook");
  ORVELA_SIM_FAIL(input_hook);
  if (!callback) return err("no hook callback");
  auto hook = std::make_shared<Hook>();
  hook->id = next_hook_++;
  hook->callback = std::move(callback);
  hooks_.push_back(hook);
  return hook->id;
}

Status SimDesktop::uninstall_hook(HookId id) {
  std::shared_ptr<Hook> hook;
  {
    std::lock_guard<std::mutex> lock(mu_);
    note_locked("uninstall_hook " + std::to_string(id));
    ORVELA_SIM_FAIL(input_hook);
    auto it = std::find_if(hooks_.begin(), hooks_.end(), [id](const auto& h) { return h->id == id; });
    if (it == hooks_.end()) return err("no hook " + std::to_string(id) + " is installed");
    hook = *it;
    hooks_.erase(it);
  }
  if (hook->calling.load() == std::this_thread::get_id()) {
    hook->removed = true;  // this thread holds call_mu: it is inside the callback
  } else {
    std::lock_guard<std::mutex> call(hook->call_mu);  // waits for a running callback
    hook->removed = true;
  }
  return {};
}

Status SimDesktop::hook_status(HookId id) {
  std::lock_guard<std::mutex> lock(mu_);
  ORVELA_SIM_FAIL(input_hook);
  const bool known = std::any_of(hooks_.begin(), hooks_.end(), [id](const auto& h) { return h->id == id; });
  if (!known) return err("no hook " + std::to_string(id) + " is installed");
  return {};
}

Result<bool> SimDesktop::watch_input_focus(HookId id, FocusCallback on_change) {
  std::shared_ptr<Hook> hook;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ORVELA_SIM_FAIL(input_hook);
    auto it = std::find_if(hooks_.begin(), hooks_.end(), [id](const auto& h) { return h->id == id; });
    if (it == hooks_.end()) return err("no hook " + std::to_string(id) + " is installed");
    hook = *it;
    focus_told_ = foreground_.value_or(0);
  }
  if (hook->calling.load() == std::this_thread::get_id()) {
    hook->on_focus = std::move(on_change);
  } else {
    std::lock_guard<std::mutex> call(hook->call_mu);
    hook->on_focus = std::move(on_change);
  }
  return true;
}

void SimDesktop::tell_input_focus() {
  std::vector<std::shared_ptr<Hook>> hooks;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const WindowHandle now = foreground_.value_or(0);
    if (now == focus_told_) return;
    focus_told_ = now;
    hooks = hooks_;
  }
  for (const auto& hook : hooks) {
    std::lock_guard<std::mutex> call(hook->call_mu);
    if (hook->removed || !hook->on_focus) continue;
    hook->calling.store(std::this_thread::get_id());
    hook->on_focus();
    hook->calling.store(std::thread::id());
  }
}

void SimDesktop::dispatch(const InputEvent& event) {
  std::vector<std::shared_ptr<Hook>> hooks;
  {
    std::lock_guard<std::mutex> lock(mu_);
    hooks = hooks_;
  }
  for (const auto& hook : hooks) {
    std::lock_guard<std::mutex> call(hook->call_mu);
    if (hook->removed) continue;
    hook->calling.store(std::this_thread::get_id());
    hook->callback(event);
    hook->calling.store(std::thread::id());
  }
}

void SimDesktop::deliver(const InputEvent& event) {
  if (t_delivery != nullptr && t_delivery->desktop == this) {
    t_delivery->queue.push_back(event);
    return;
  }
  Delivery delivery{this, {event}};
  Delivery* const outer = t_delivery;
  t_delivery = &delivery;
  while (!delivery.queue.empty()) {
    InputEvent next = std::move(delivery.queue.front());
    delivery.queue.pop_front();
    if (auto* key = std::get_if<KeyEvent>(&next)) {
      // The character is the keyboard's state before the key acts on it, as the hooks see it.
      std::lock_guard<std::mutex> lock(mu_);
      key->typed = typed_char_locked(*key);
      key->shortcut = shortcut_held_locked(*key);
    }
    dispatch(next);
    apply(next);
    tell_input_focus();
  }
  t_delivery = outer;
}

void SimDesktop::play(InputEvent event) {
  if (auto* key = std::get_if<KeyEvent>(&event)) key->injected = false;
  if (auto* mouse = std::get_if<MouseEvent>(&event)) {
    mouse->injected = false;
    std::lock_guard<std::mutex> lock(mu_);
    pointer_ = mouse->at;
  }
  deliver(event);
}

Point SimDesktop::pointer() const {
  std::lock_guard<std::mutex> lock(mu_);
  return pointer_;
}

bool SimDesktop::caps_lock() const {
  std::lock_guard<std::mutex> lock(mu_);
  return caps_lock_;
}

size_t SimDesktop::hook_count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return hooks_.size();
}

std::vector<InputEvent> SimDesktop::injected_input() const {
  std::lock_guard<std::mutex> lock(mu_);
  return injected_;
}

void SimDesktop::clear_injected_input() {
  std::lock_guard<std::mutex> lock(mu_);
  injected_.clear();
}

}  // namespace orvela::platform::sim
