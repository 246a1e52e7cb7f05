#include "replay/gate.h"

#include <chrono>
#include <utility>

#include "base/log.h"
#include "base/text.h"
#include "desktop/accessibility_point.h"
#include "desktop/accessibility_worker.h"
#include "replay/environment.h"
#include "replay/target.h"
#include "replay/takeover.h"
#include "replay/worker.h"
#include "store/data_dir.h"

namespace orvela::replay {
namespace {

// Owners followed from a dialog to the window it belongs to.
constexpr int kMaxOwners = 8;
// The person's input younger than this pauses the input, as it pauses a step's start.
constexpr uint64_t kPersonPauseMs = 2000;
// How long the focused element is waited for on the accessibility worker.
constexpr std::chrono::milliseconds kFocusAskLimit{1000};
// How long the focused control's identity (its place in its window too) is waited for.
constexpr std::chrono::milliseconds kFocusTargetAskLimit{3000};

constexpr const char* kSecureDesktopText = "Windows is asking for permission: the input was held back";
constexpr const char* kSecurityPromptText = "A security prompt is up: the input was held back";
constexpr const char* kNoScopeText = "No step is running";
constexpr const char* kFocusMovedText = "The focus left the control the typing went to";
constexpr const char* kWindowChangedText = "The window in front changed";
constexpr const char* kNotTheTypingTargetText = "The focus is not in the control the typing went to";

}  // namespace

std::string not_in_front_text(std::string_view app) {
  return kNotInFrontPrefix + std::string(app) + kNotInFrontSuffix;
}

namespace {

// belongs_to_app for a window already read.
bool info_belongs_to_app(platform::Windows& windows, const platform::WindowInfo& info, const store::AppName& app) {
  if (text::trim(app.name).empty() || info.process_id == windows.own_process_id()) return false;
  const uint32_t process = info.process_id;
  platform::WindowInfo w = info;
  for (int depth = 0; depth <= kMaxOwners; ++depth) {
    if (w.process_id != process) return false;
    if (store::window_is_app(app, w)) return true;
    if (w.owner == 0) return false;
    auto owner = windows.window(w.owner);
    if (!owner) return false;
    w = *owner;
  }
  return false;
}

}  // namespace

bool belongs_to_app(const platform::Platform& p, platform::WindowHandle window, const store::AppName& app) {
  if (!p.windows || window == 0) return false;
  auto info = p.windows->window(window);
  return info && info_belongs_to_app(*p.windows, *info, app);
}

// The run's injector: every event passes the gate first; releases of what it holds always go.
class GatedInjector final : public platform::Injector {
 public:
  GatedInjector(std::weak_ptr<InputGate> gate, std::shared_ptr<platform::Injector> raw)
      : gate_(std::move(gate)), raw_(std::move(raw)) {}

  Status send_key(uint32_t vk, bool down) override {
    const bool moves_focus = vk == platform::vk::kTab || vk == platform::vk::kReturn;
    return press_or_release(keys_, vk, down, {InputGate::Kind::key, std::nullopt, 0, false, moves_focus},
                            [&](bool d) { return raw_->send_key(vk, d); });
  }

  Status send_text(std::string_view utf8) override {
    const bool moves_focus = utf8.find_first_of("\t\r\n") != std::string_view::npos;
    if (Status s = admit({InputGate::Kind::key, std::nullopt, 0, false, moves_focus}); !s.ok()) return s;
    return raw_->send_text(utf8);
  }

  Status move_pointer(platform::Point to) override {
    if (Status s = admit({InputGate::Kind::pointer_move, to, 0, !buttons_.empty()}); !s.ok()) return s;
    Status moved = raw_->move_pointer(to);
    if (moved.ok()) {
      if (std::shared_ptr<InputGate> gate = gate_.lock()) gate->placed(to);
    }
    return moved;
  }

  Result<platform::Point> pointer_position() override { return raw_->pointer_position(); }

  Status send_button(platform::PointerButton button, bool down) override {
    return press_or_release(buttons_, button, down, {InputGate::Kind::pointer_press},
                            [&](bool d) { return raw_->send_button(button, d); });
  }

  Status send_wheel(int32_t wheel_x, int32_t wheel_y) override {
    if (Status s = admit({InputGate::Kind::pointer_press}); !s.ok()) return s;
    return raw_->send_wheel(wheel_x, wheel_y);
  }

  // Lets go of every key and button still held; whether there was any.
  bool release_held() {
    const bool any = !keys_.empty() || !buttons_.empty();
    for (uint32_t vk : keys_) (void)raw_->send_key(vk, false);
    keys_.clear();
    for (platform::PointerButton b : buttons_) (void)raw_->send_button(b, false);
    buttons_.clear();
    return any;
  }

  InputGate* gate() const { return gate_.lock().get(); }

 private:
  // The release of a key or button the run holds always goes, and one it does not hold (a pause let
  // go of it) sends nothing; a press passes the gate first, and is held until its release.
  template <class Key, class Send>
  Status press_or_release(std::set<Key>& held, Key key, bool down, const InputGate::Event& event, Send send) {
    if (!down) {
      if (held.erase(key) == 0) return {};
      return send(false);
    }
    if (Status s = admit(event); !s.ok()) return s;
    Status sent = send(down);
    if (sent.ok() && down) held.insert(key);
    return sent;
  }

  Status admit(const InputGate::Event& e) {
    std::shared_ptr<InputGate> gate = gate_.lock();
    if (!gate) return err(kStoppedText);
    return gate->admit(e);
  }

  std::weak_ptr<InputGate> gate_;
  std::shared_ptr<platform::Injector> raw_;
  std::set<uint32_t> keys_;
  std::set<platform::PointerButton> buttons_;
};

InputGate::InputGate(platform::Platform raw, std::shared_ptr<RunControl> control, SharedReplayStatus status,
                     std::shared_ptr<HumanInput> human, Hooks hooks,
                     std::shared_ptr<desktop::AccessibilityWorkers> workers)
    : raw_(std::move(raw)),
      control_(std::move(control)),
      status_(std::move(status)),
      human_(std::move(human)),
      hooks_(std::move(hooks)),
      workers_(workers ? std::move(workers) : std::make_shared<desktop::AccessibilityWorkers>()) {}

std::shared_ptr<platform::Injector> InputGate::injector() {
  if (!raw_.injector) return nullptr;
  if (!injector_) injector_ = std::make_shared<GatedInjector>(weak_from_this(), raw_.injector);
  return injector_;
}

void InputGate::release_held() {
  if (injector_) (void)static_cast<GatedInjector&>(*injector_).release_held();
}

void InputGate::begin_step(store::AppName app, std::string window_title) {
  end_scope();
  scope_ = Scope::step;
  app_ = std::move(app);
  window_title_ = std::move(window_title);
  // Where the pointer rests: a wheel turn of the step goes there unless the step moves it.
  if (raw_.injector) {
    if (Result<platform::Point> at = raw_.injector->pointer_position(); at.ok()) placed_ = at.value();
  }
}

void InputGate::begin_window(platform::WindowHandle window) {
  end_scope();
  scope_ = Scope::window;
  window_ = window;
}

void InputGate::begin_forward() {
  end_scope();
  scope_ = Scope::forward;
}

void InputGate::end_scope() {
  scope_ = Scope::none;
  app_ = {};
  window_title_.clear();
  window_ = 0;
  refusal_.reset();
  recovery_tried_ = false;
  focus_taken_ = false;
  focus_.reset();
  focus_check_due_ = false;
  key_window_ = 0;
  focus_may_move_ = false;
  focus_target_.reset();
  app_processes_.clear();
  held_let_go_ = false;
  placed_.reset();
  aim_.reset();
  press_check_ = nullptr;
  pointer_check_due_ = false;
  snapshot_at_.reset();
  snapshot_.reset();
}

void InputGate::expect_focus(std::optional<store::ControlIdentity> target) {
  if (scope_ == Scope::step) focus_target_ = std::move(target);
}

Status InputGate::focus_on_target() {
  if (!focus_target_) return {};
  const std::string expected = describe_identity(*focus_target_);
  if (!raw_.accessibility) return refuse(std::string(kNotTheTypingTargetText) + " (" + expected + ")");
  auto got = workers_->ask([accessibility = raw_.accessibility] { return desktop::focused_identity(*accessibility); },
                           kFocusTargetAskLimit);
  if (!got || !got->found()) {
    return refuse(std::string(kNotTheTypingTargetText) + " (" + expected + "): the focused control cannot be told");
  }
  if (!focus_fits(got->value(), *focus_target_)) {
    const platform::Element& e = got->value().element;
    return refuse(std::string(kNotTheTypingTargetText) + " (" + expected + "): it is in " +
                  std::string(platform::control_type_name(e.control_type).empty()
                                  ? std::string_view("a control")
                                  : platform::control_type_name(e.control_type)));
  }
  return {};
}

void InputGate::expect_press(platform::Point at, PressCheck check) {
  aim_ = at;
  press_check_ = std::move(check);
}

void InputGate::aim(platform::Point at) {
  if (aim_ == at) return;
  aim_ = at;
  press_check_ = nullptr;
}

void InputGate::placed(platform::Point at) {
  if (scope_ != Scope::none) placed_ = at;
}

Status InputGate::refuse(std::string why) {
  if (!refusal_) {
    refusal_ = why;
    log_line("Input held back: " + why);
  }
  return err(*refusal_);
}

bool InputGate::stopped() const {
  if (control_ && control_->stop_requested()) return true;
  return !status_->with([](ReplayStatus& s) { return s.running; });
}

bool InputGate::own_window(platform::WindowHandle window) {
  if (!raw_.windows) return true;
  auto info = raw_.windows->window(window);
  return !info || info->process_id == raw_.windows->own_process_id();
}

std::optional<platform::WindowHandle> InputGate::target_of(const Event& e) {
  if (!raw_.windows) return std::nullopt;
  platform::Windows& w = *raw_.windows;
  std::optional<platform::Point> at = e.at;
  switch (e.kind) {
    case Kind::key: {
      auto fg = w.foreground_window();
      if (!fg || fg->handle == 0) return std::nullopt;
      return fg->handle;
    }
    case Kind::action:
      at.reset();
      break;
    case Kind::pointer_press: {
      if (!raw_.injector) return std::nullopt;
      Result<platform::Point> pos = raw_.injector->pointer_position();
      if (!pos.ok()) return std::nullopt;
      at = pos.value();
      break;
    }
    case Kind::pointer_move:
      break;
  }
  platform::WindowHandle hit = e.window;
  if (at) {
    auto under = w.window_at(*at);
    if (!under) return std::nullopt;
    hit = *under;
  }
  if (hit == 0) return std::nullopt;
  auto root = w.root_window(hit);
  if (!root) return std::nullopt;
  return *root;
}

bool InputGate::belongs_to_step(platform::WindowHandle window) {
  if (scope_ != Scope::step || !raw_.windows || window == 0) return false;
  auto info = raw_.windows->window(window);
  if (!info || info->process_id == raw_.windows->own_process_id()) return false;
  if (info_belongs_to_app(*raw_.windows, *info, app_)) {
    app_processes_.insert(info->process_id);
    return true;
  }
  // A menu or pop-up: untitled, owned by nothing (override-redirect), of a process one of whose
  // windows belongs.
  if (info->owner != 0 || !text::trim(info->title).empty()) return false;
  if (app_processes_.count(info->process_id) != 0) return true;
  auto all = raw_.windows->top_level_windows();
  if (!all.ok()) return false;
  for (const platform::WindowInfo& w : all.value()) {
    if (w.handle == info->handle || w.process_id != info->process_id) continue;
    if (info_belongs_to_app(*raw_.windows, w, app_)) {
      app_processes_.insert(info->process_id);
      return true;
    }
  }
  return false;
}

bool InputGate::point_at_step_window() {
  if (scope_ != Scope::step || !raw_.windows || !raw_.injector) return false;
  platform::Windows& w = *raw_.windows;
  const auto top_at = [&](platform::Point at) -> std::optional<platform::WindowHandle> {
    auto under = w.window_at(at);
    if (!under) return std::nullopt;
    auto root = w.root_window(*under);
    if (!root) return std::nullopt;
    return *root;
  };
  if (Result<platform::Point> pos = raw_.injector->pointer_position(); pos.ok()) {
    if (const auto under = top_at(pos.value()); under && belongs_to_step(*under)) return true;
  }
  auto front = w.foreground_window();
  if (!front || !belongs_to_step(front->handle)) return false;
  const platform::Rect& r = front->rect;
  const platform::Point middle{static_cast<int32_t>(r.left + r.width() / 2), static_cast<int32_t>(r.top + r.height() / 2)};
  if (top_at(middle) != std::optional<platform::WindowHandle>(front->handle)) return false;
  return injector()->move_pointer(middle).ok();
}

bool InputGate::target_allowed(platform::WindowHandle window) {
  switch (scope_) {
    case Scope::step: return belongs_to_step(window);
    case Scope::window: return window == window_ && !own_window(window);
    case Scope::forward: return !own_window(window);
    case Scope::none: return false;
  }
  return false;
}

std::optional<std::string> InputGate::focus_identity() {
  if (!raw_.accessibility) return std::nullopt;
  auto got = workers_->ask([accessibility = raw_.accessibility] { return accessibility->focused_element(); },
                           kFocusAskLimit);
  if (!got || !*got) return std::nullopt;
  // Compared by what the element is, not by its reference: a backend may hand out a new reference
  // for the same element at each call.
  // Neither its name nor its size: a field's name may follow its text, and its size grow with it.
  const platform::Element& e = **got;
  return "el:" + std::to_string(e.native_window) + "/" + std::to_string(e.process_id) + "/" +
         std::to_string(e.control_type) + "/" + e.automation_id + "/" + std::to_string(e.rect.left) + "," +
         std::to_string(e.rect.top);
}

std::optional<std::string> InputGate::element_identity_at(platform::Point at) {
  if (!raw_.accessibility) return std::nullopt;
  auto got = workers_->ask([accessibility = raw_.accessibility, at] { return accessibility->identity_at(at); },
                           kFocusAskLimit);
  if (!got || !*got) return std::nullopt;
  const platform::ElementIdentity& id = **got;
  const platform::Element& e = id.element;
  return "el:" + std::to_string(id.window) + "/" + std::to_string(e.process_id) + "/" +
         std::to_string(e.control_type) + "/" + e.automation_id + "/" + e.name + "/" + e.label + "/" +
         platform::path_text(id.path);
}

void InputGate::pause_begins() {
  if (injector_ && static_cast<GatedInjector&>(*injector_).release_held()) held_let_go_ = true;
  if (scope_ != Scope::step) return;
  // The focus that the step's own Tab or Enter moved is where the step's typing goes on (unless
  // the step's keys belong in one control).
  if (focus_taken_ && focus_may_move_ && !focus_target_) {
    focus_ = focus_identity();
    focus_may_move_ = false;
  }
  if (const std::optional<platform::Point> at = aim_ ? aim_ : placed_) {
    pointer_check_due_ = true;
    snapshot_at_ = at;
    snapshot_ = element_identity_at(*at);
  }
}

Status InputGate::pointer_in_place() {
  const std::optional<platform::Point> at = aim_ ? aim_ : placed_;
  if (!at || !raw_.injector) return {};
  Result<platform::Point> now = raw_.injector->pointer_position();
  const bool displaced = !now.ok() || now.value() != *at;
  if (!pointer_check_due_) {
    if (displaced) return refuse(kPointerMovedText);
    return {};
  }
  pointer_check_due_ = false;
  if (displaced) {
    if (Status s = raw_.injector->move_pointer(*at); !s.ok()) return refuse(kPointerMovedText);
    placed_ = *at;
  }
  if (snapshot_at_ != at || element_identity_at(*at) != snapshot_) return refuse(kControlChangedText);
  if (press_check_) {
    if (Status s = press_check_(*at); !s.ok()) return refuse(kControlChangedText + std::string(": ") + s.error());
  }
  return {};
}

Status InputGate::key_in_place(const Event& e, platform::WindowHandle window) {
  if (!focus_taken_) {
    focus_taken_ = true;
    key_window_ = window;
    if (Status s = focus_on_target(); !s.ok()) return s;
    focus_ = focus_identity();
    focus_check_due_ = false;
  } else if (window != key_window_) {
    return refuse(kWindowChangedText);
  } else if (focus_check_due_) {
    // After a pause or a bring-forward: the focus must be where it was.
    focus_check_due_ = false;
    if (Status s = focus_on_target(); !s.ok()) return s;
    const std::optional<std::string> now = focus_identity();
    if (!focus_ || !now || *now != *focus_) return refuse(kFocusMovedText);
  } else if (focus_may_move_ && !focus_target_) {
    focus_ = focus_identity();
  } else if (focus_) {
    const std::optional<std::string> now = focus_identity();
    if (now && *now != *focus_) return refuse(kFocusMovedText);
  }
  focus_may_move_ = e.moves_focus;
  return {};
}

Status InputGate::admit_action(platform::WindowHandle window) {
  return admit(Event{Kind::action, std::nullopt, window, false});
}

Status InputGate::admit(const Event& e) {
  // The window the event reaches, once every check passed.
  platform::WindowHandle reached = 0;
  for (;;) {
    if (stopped()) return refuse(kStoppedText);
    if (refusal_) return err(*refusal_);
    if (scope_ == Scope::none) return refuse(kNoScopeText);
    if (human_ && !human_->hook_healthy()) return refuse(kNoHookText);
    if (human_ && human_->recent_person_input(kPersonPauseMs)) {
      // Bringing an application forward is not paused: it gives up, and the key that asked for it
      // waits for the person instead.
      if (in_hook_ || !hooks_.pause_for_person) return refuse(kPausedText);
      pause_begins();
      if (!hooks_.pause_for_person()) return refuse(kStoppedText);
      focus_check_due_ = true;
      continue;
    }
    if (is_secure_desktop(raw_)) return refuse(kSecureDesktopText);
    if (e.kind == Kind::pointer_move && e.at && raw_.capture) {
      const platform::Rect screen = raw_.capture->virtual_screen();
      const platform::Point at = *e.at;
      if (screen.width() > 0 && screen.height() > 0 &&
          (at.x < screen.left || at.y < screen.top || at.x >= screen.right || at.y >= screen.bottom)) {
        return refuse("The point (" + std::to_string(at.x) + ", " + std::to_string(at.y) +
                      ") lies outside the screen");
      }
    }
    // The event that waited while a pause let go of what the step held would go out without it.
    if (held_let_go_ && (e.kind != Kind::pointer_move || e.button_held)) {
      held_let_go_ = false;
      return err(kHeldLetGoText);
    }
    if (e.kind == Kind::pointer_move && !e.button_held) return {};
    // A security prompt waits for the person: nothing reaches it, nothing is brought over it.
    if (security_prompt_up(raw_)) return refuse(kSecurityPromptText);
    if (e.kind == Kind::pointer_press && scope_ == Scope::step) {
      if (Status s = pointer_in_place(); !s.ok()) return s;
    }
    const std::optional<platform::WindowHandle> target = target_of(e);
    if (target && target_allowed(*target)) {
      reached = *target;
      break;
    }
    // Keys go to whatever window is in front: once per step the application is brought forward
    // and the keys go on when it came. A pointer's point was chosen on the screen as it was.
    // Only before the step's first key, or after a pause for the person: once it typed, a window
    // that came in front on its own ends the step.
    if (e.kind == Kind::key && scope_ == Scope::step && (!focus_taken_ || focus_check_due_) && !recovery_tried_ &&
        !in_hook_ && hooks_.bring_forward) {
      recovery_tried_ = true;
      const store::AppName app = app_;
      const std::string title = window_title_;
      const std::set<uint32_t> processes = app_processes_;
      std::optional<store::ControlIdentity> focus_target = focus_target_;
      begin_forward();
      in_hook_ = true;
      const bool came = hooks_.bring_forward(app);
      in_hook_ = false;
      begin_step(app, title);
      recovery_tried_ = true;
      app_processes_ = processes;
      focus_target_ = std::move(focus_target);
      if (came) continue;
    }
    return refuse(scope_ == Scope::step ? not_in_front_text(app_.name) : kWindowChangedText);
  }
  if (e.kind == Kind::key && scope_ == Scope::step) return key_in_place(e, reached);
  return {};
}

InputGate* gate_of(const platform::Platform& p) {
  auto* gated = dynamic_cast<GatedInjector*>(p.injector.get());
  return gated ? gated->gate() : nullptr;
}

}  // namespace orvela::replay
