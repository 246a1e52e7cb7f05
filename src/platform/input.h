// The input facilities: a low-level hook that sees every key and mouse event of the desktop, and
// an injector that sends synthetic input.
//
// Keys are named by their Windows virtual-key codes whatever the backend (an X11 backend
// translates its key symbols), so the recorder's key names and the replay's named keys mean the
// same keys everywhere. Points are whole screen pixels; wheel turns are in wheel units, 120 per
// notch.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "platform/geometry.h"

namespace orvela::platform {

// Windows virtual-key codes that the system's own code names.
namespace vk {
inline constexpr uint32_t kBack = 0x08;
inline constexpr uint32_t kTab = 0x09;
inline constexpr uint32_t kReturn = 0x0D;
inline constexpr uint32_t kShift = 0x10;
inline constexpr uint32_t kControl = 0x11;
inline constexpr uint32_t kMenu = 0x12;  // Alt
inline constexpr uint32_t kEscape = 0x1B;
inline constexpr uint32_t kSpace = 0x20;
inline constexpr uint32_t kLeft = 0x25;
inline constexpr uint32_t kUp = 0x26;
inline constexpr uint32_t kRight = 0x27;
inline constexpr uint32_t kDown = 0x28;
inline constexpr uint32_t kDelete = 0x2E;
inline constexpr uint32_t kLWin = 0x5B;
inline constexpr uint32_t kF1 = 0x70;
inline constexpr uint32_t kLShift = 0xA0;
inline constexpr uint32_t kRShift = 0xA1;
inline constexpr uint32_t kLControl = 0xA2;
inline constexpr uint32_t kRControl = 0xA3;
inline constexpr uint32_t kLMenu = 0xA4;
inline constexpr uint32_t kRMenu = 0xA5;
// The key of a Unicode keystroke (KEYEVENTF_UNICODE); the character is in KeyEvent::unicode.
inline constexpr uint32_t kPacket = 0xE7;
// Letters and the digits of the main block are their ASCII upper-case codes: 'A' to 'Z', '0' to '9'.
}  // namespace vk

// One key event. A held key repeats key-down events; the release is one key-up.
struct KeyEvent {
  uint32_t vk = 0;  // Windows virtual-key code
  bool down = true;
  // For a Unicode keystroke (vk is vk::kPacket): the UTF-16 code unit it types; else 0.
  char16_t unicode = 0;
  // The event was made by synthetic input (the LLKHF_INJECTED flag), not by a person.
  bool injected = false;
  // For a key press: the character it typed given the keyboard's state at that moment (Shift,
  // Caps Lock, AltGr); 0 when it typed none: a release, a named key (Enter, Tab, Backspace, the
  // arrows, ...), a modifier, a dead key, and every key pressed while Ctrl, Alt (not AltGr) or the
  // Windows key is held, as a shortcut types nothing. A Unicode keystroke types its character.
  // The facility fills it in as it reports the event; events compare equal only with the same
  // character.
  char32_t typed = 0;
  // For a key press: it was made while Ctrl, the left Alt or the Windows (Meta) key was held, so it
  // is a shortcut and types nothing. AltGr (the key that picks a key's third and fourth characters)
  // is no shortcut modifier. Filled in by the facility as it reports the event.
  bool shortcut = false;
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

enum class PointerButton { left, right, middle, x1, x2 };

// The button's short name: "left", "right", "middle", "x1", "x2".
constexpr const char* pointer_button_name(PointerButton b) {
  switch (b) {
    case PointerButton::left: return "left";
    case PointerButton::right: return "right";
    case PointerButton::middle: return "middle";
    case PointerButton::x1: return "x1";
    case PointerButton::x2: return "x2";
  }
  return "?";
}

struct MouseEvent {
  enum class Kind {
    move,         // the pointer moved to `at`
    button_down,  // `button` pressed
    button_up,    // `button` released
    wheel,        // the wheels turned by `wheel_x` and `wheel_y`
  };
  Kind kind = Kind::move;
  PointerButton button = PointerButton::left;  // for button_down and button_up
  Point at;  // the pointer position when the event happened, for every kind
  // Wheel rotation in wheel units (120 per notch). Vertical: positive away from the user.
  // Horizontal: positive to the right.
  int32_t wheel_x = 0;
  int32_t wheel_y = 0;
  // The event was made by synthetic input (LLMHF_INJECTED or LLMHF_LOWER_IL_INJECTED), not by a
  // person.
  bool injected = false;
  friend bool operator==(const MouseEvent&, const MouseEvent&) = default;
};

using InputEvent = std::variant<KeyEvent, MouseEvent>;

// The id of an installed hook; 0 is never one.
using HookId = uint64_t;

class InputHook {
 public:
  using Callback = std::function<void(const InputEvent&)>;

  virtual ~InputHook() = default;

  // Installs a low-level hook that receives every key and mouse event of the desktop, the
  // program's own synthetic input included (with the injected flag). The callback runs on a
  // thread of the facility's choosing, one event at a time in the order of the events, never
  // twice at once for one hook; it must return quickly (input waits for it) and must not install
  // hooks. The hook only watches: it never swallows or changes an event. Any thread may install.
  virtual Result<HookId> install_hook(Callback callback) = 0;

  // Removes a hook. Once it returns, the hook's callback is not running and is not called again.
  // Called from inside the hook's own callback it does not wait for that callback; no later event
  // reaches it. An unknown id fails. Any thread may remove.
  virtual Status uninstall_hook(HookId id) = 0;

  // Whether an installed hook still receives the desktop's input: failed once it cannot any more
  // (the connection to the input system was lost), and for an unknown id. Quick: no round trip.
  virtual Status hook_status(HookId id) = 0;

  // What is called at a change of where the keyboard's input goes.
  using FocusCallback = std::function<void()>;

  // Has `on_change` called for an installed hook at each change of where the keyboard's input goes:
  // on X11 the X input focus of a top-level window (of any master keyboard) and the window
  // manager's active window (_NET_ACTIVE_WINDOW); elsewhere the foreground window. It runs as the
  // hook's callback does, on the hook's thread and in the order of the input events (a key pressed
  // after the change reaches the hook after it), and must return as quickly; a change may be told
  // more than once. A later call replaces the callback. False (and nothing is called) where the
  // facility does not follow such changes; an unknown id fails.
  virtual Result<bool> watch_input_focus(HookId id, FocusCallback on_change) {
    (void)id;
    (void)on_change;
    return false;
  }
};

// Synthetic input (SendInput). Every event it sends reaches the installed hooks with the
// injected flag. Calls return once the event is handed to the system, not when an application
// has handled it. Any thread may call; the replay calls from its worker thread.
class Injector {
 public:
  virtual ~Injector() = default;

  // A key down or up by its virtual-key code.
  virtual Status send_key(uint32_t vk, bool down) = 0;

  // Types the text as Unicode keystrokes (KEYEVENTF_UNICODE): for each UTF-16 code unit in order
  // a down and an up, in one send. Line feeds are sent as characters too; the caller presses
  // Enter when it wants a key. Text that is not valid UTF-8 fails and sends nothing.
  virtual Status send_text(std::string_view utf8) = 0;

  // Moves the pointer to an absolute screen point.
  virtual Status move_pointer(Point to) = 0;

  // Where the pointer is now (GetCursorPos), in screen pixels.
  virtual Result<Point> pointer_position() = 0;

  // A button down or up at the pointer's position.
  virtual Status send_button(PointerButton button, bool down) = 0;

  // Turns the wheels, in wheel units (120 per notch): vertical positive away from the user,
  // horizontal positive to the right.
  virtual Status send_wheel(int32_t wheel_x, int32_t wheel_y) = 0;
};

}  // namespace orvela::platform
