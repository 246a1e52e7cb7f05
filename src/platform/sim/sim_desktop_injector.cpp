// The simulated desktop: the injector (synthetic input, delivered to the hooks with the flag).
#include "platform/sim/sim_desktop.h"

#include "base/fs.h"
#include "base/text.h"
#include "platform/sim/sim_desktop_internal.h"

namespace orvela::platform::sim {

namespace {

// A short text of an input event for the call log.
std::string describe(const InputEvent& event) {
  if (const auto* k = std::get_if<KeyEvent>(&event)) {
    return std::string("key ") + std::to_string(k->vk) + (k->down ? " down" : " up");
  }
  const auto& m = std::get<MouseEvent>(event);
  switch (m.kind) {
    case MouseEvent::Kind::move: return "move " + point_text(m.at);
    case MouseEvent::Kind::button_down: return std::string("button ") + pointer_button_name(m.button) + " down";
    case MouseEvent::Kind::button_up: return std::string("button ") + pointer_button_name(m.button) + " up";
    case MouseEvent::Kind::wheel: return "wheel " + std::to_string(m.wheel_x) + "," + std::to_string(m.wheel_y);
  }
  return "?";
}

}  // namespace

// ---- Injector -----------------------------------------------------------------------------------

Status SimDesktop::inject(InputEvent event) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    note_locked("inject " + describe(event));
    ORVELA_SIM_FAIL(injector);
    if (auto* mouse = std::get_if<MouseEvent>(&event)) {
      if (mouse->kind == MouseEvent::Kind::move) pointer_ = mouse->at;
      mouse->at = pointer_;
    }
    injected_.push_back(event);
  }
  deliver(event);
  return {};
}

Status SimDesktop::send_key(uint32_t vk, bool down) {
  return inject(KeyEvent{.vk = vk, .down = down, .injected = true});
}

Status SimDesktop::send_text(std::string_view utf8) {
  if (!fs::is_utf8(utf8)) return err("the text is not valid UTF-8");
  std::vector<KeyEvent> keys;
  for (const char16_t unit : text::to_utf16(utf8)) {
    keys.push_back(KeyEvent{.vk = vk::kPacket, .down = true, .unicode = unit, .injected = true});
    keys.push_back(KeyEvent{.vk = vk::kPacket, .down = false, .unicode = unit, .injected = true});
  }
  {
    // One send: either every keystroke goes or none.
    std::lock_guard<std::mutex> lock(mu_);
    note_locked("send_text");
    ORVELA_SIM_FAIL(injector);
    injected_.insert(injected_.end(), keys.begin(), keys.end());
  }
  for (const KeyEvent& k : keys) deliver(k);
  return {};
}

Status SimDesktop::move_pointer(Point to) {
  return inject(MouseEvent{.kind = MouseEvent::Kind::move, .at = to, .injected = true});
}

Result<Point> SimDesktop::pointer_position() {
  std::lock_guard<std::mutex> lock(mu_);
  note_locked("pointer_position");
  ORVELA_SIM_FAIL(injector);
  return pointer_;
}

Status SimDesktop::send_button(PointerButton button, bool down) {
  return inject(MouseEvent{.kind = down ? MouseEvent::Kind::button_down : MouseEvent::Kind::button_up,
                           .button = button,
                           .injected = true});
}

Status SimDesktop::send_wheel(int32_t wheel_x, int32_t wheel_y) {
  return inject(MouseEvent{.kind = MouseEvent::Kind::wheel,
                           .wheel_x = wheel_x,
                           .wheel_y = wheel_y,
                           .injected = true});
}

}  // namespace orvela::platform::sim
