// Keys and clicks through XTest on the core keyboard and pointer: input that goes where the X server
// sends the core devices' input (the keyboard to the window that has the X input focus, as the
// window manager gave it), which the input hook flags as injected. Every action waits until the X
// server has processed it (a round trip).
#pragma once

#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace orvela::desktop_test {

class CoreInput {
 public:
  CoreInput() {
    c_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c_)) return;
    const xcb_setup_t* setup = xcb_get_setup(c_);
    root_ = xcb_setup_roots_iterator(setup).data->root;
    min_ = setup->min_keycode;
    xcb_get_keyboard_mapping_reply_t* r = xcb_get_keyboard_mapping_reply(
        c_, xcb_get_keyboard_mapping(c_, min_, setup->max_keycode - min_ + 1), nullptr);
    if (!r) return;
    per_ = r->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r);
    syms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(r));
    free(r);
  }
  ~CoreInput() { xcb_disconnect(c_); }
  CoreInput(const CoreInput&) = delete;
  CoreInput& operator=(const CoreInput&) = delete;

  bool ok() const { return per_ > 0; }

  void move(int x, int y) {
    fake(XCB_MOTION_NOTIFY, 0, root_, static_cast<int16_t>(x), static_cast<int16_t>(y));
  }
  void press(uint8_t b) { fake(XCB_BUTTON_PRESS, b); }
  void release(uint8_t b) { fake(XCB_BUTTON_RELEASE, b); }
  void click_at(int x, int y) {
    move(x, y);
    press(1);
    release(1);
  }
  bool tap(xcb_keysym_t sym) {
    const std::optional<std::pair<uint8_t, int>> k = code(sym);
    if (!k) return false;
    fake(XCB_KEY_PRESS, k->first);
    fake(XCB_KEY_RELEASE, k->first);
    return true;
  }
  bool type(std::string_view text) {
    for (const char ch : text) {
      const std::optional<std::pair<uint8_t, int>> k = code(static_cast<uint8_t>(ch));
      const std::optional<std::pair<uint8_t, int>> shift = code(XK_Shift_L);
      if (!k || !shift) return false;
      if (k->second == 1) fake(XCB_KEY_PRESS, shift->first);
      fake(XCB_KEY_PRESS, k->first);
      fake(XCB_KEY_RELEASE, k->first);
      if (k->second == 1) fake(XCB_KEY_RELEASE, shift->first);
    }
    return true;
  }

 private:
  void fake(uint8_t type, uint8_t detail, xcb_window_t root = XCB_NONE, int16_t x = 0, int16_t y = 0) {
    xcb_test_fake_input(c_, type, detail, XCB_CURRENT_TIME, root, x, y, 0);
    free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }
  std::optional<std::pair<uint8_t, int>> code(xcb_keysym_t sym) const {
    for (int level = 0; level < std::min(per_, 2); ++level) {
      for (size_t i = 0; i * static_cast<size_t>(per_) + static_cast<size_t>(level) < syms_.size(); ++i) {
        if (syms_[i * static_cast<size_t>(per_) + static_cast<size_t>(level)] == sym) {
          return std::pair<uint8_t, int>{static_cast<uint8_t>(min_ + i), level};
        }
      }
    }
    return std::nullopt;
  }

  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
  uint8_t min_ = 0;
  int per_ = 0;
  std::vector<xcb_keysym_t> syms_;
};

}  // namespace orvela::desktop_test
