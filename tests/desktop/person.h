// A person at the test session's keyboard and mouse, for end-to-end tests of the X11 desktop.
//
// The input hook counts as injected only what comes from the XTest devices of the core master
// pair (the program's own injector). A person is played here through a second master device,
// "Orvela Test Person", made with XInput 2 ChangeHierarchy on a connection of its own: that
// connection's client pointer is the new master, so the core XTest fake input it sends comes from
// the new master's XTest devices ("Orvela Test Person XTEST pointer" / "... keyboard"), which the
// hook sees as a person's.
//
// The second master has a cursor and a keyboard focus of its own. Its keyboard focus is
// "pointer root" (keys go to the window under the person's pointer), so a test moves the person's
// pointer onto a window (or clicks it, which also lets the window manager activate it) before
// typing into it. GTK applications take the person's clicks and keys like any other master's.
//
// Every action waits until the X server has processed it (a round trip), not until an
// application has handled it: tests wait for the application's state. Not thread-safe: one
// thread drives a Person. The master is removed when the Person ends.
#pragma once

#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvela::desktop_test {

class Person {
 public:
  static constexpr const char* kName = "Orvela Test Person";

  Person() = default;
  Person(const Person&) = delete;
  Person& operator=(const Person&) = delete;
  ~Person() { stop(); }

  // Connects to DISPLAY, adds the master device and makes it this connection's client pointer.
  // False (with the reason in error()) when any step fails.
  bool start() {
    c_ = xcb_connect(nullptr, nullptr);
    if (!c_ || xcb_connection_has_error(c_)) return fail("cannot connect to the X display");
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    const xcb_query_extension_reply_t* xi = xcb_get_extension_data(c_, &xcb_input_id);
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(c_, &xcb_test_id);
    if (!xi || !xi->present || !xtest || !xtest->present) return fail("no XInput or XTest");
    free(xcb_input_xi_query_version_reply(c_, xcb_input_xi_query_version(c_, 2, 2), nullptr));

    // AddMaster: type, length (in 4-byte units), name length, send_core, enable, the name padded.
    const std::string name = kName;
    std::vector<uint8_t> change(8 + ((name.size() + 3) & ~size_t{3}), 0);
    const uint16_t type = XCB_INPUT_HIERARCHY_CHANGE_TYPE_ADD_MASTER;
    const uint16_t len = static_cast<uint16_t>(change.size() / 4);
    const uint16_t name_len = static_cast<uint16_t>(name.size());
    std::memcpy(&change[0], &type, 2);
    std::memcpy(&change[2], &len, 2);
    std::memcpy(&change[4], &name_len, 2);
    change[6] = 1;  // send core events
    change[7] = 1;  // enabled
    std::memcpy(&change[8], name.data(), name.size());
    if (!checked(xcb_input_xi_change_hierarchy_checked(
            c_, 1, reinterpret_cast<const xcb_input_hierarchy_change_t*>(change.data())))) {
      return fail("the master device cannot be added");
    }
    added_ = true;
    pointer_ = device_id(name + " pointer");
    keyboard_ = device_id(name + " keyboard");
    xtest_pointer_ = device_id(name + " XTEST pointer");
    xtest_keyboard_ = device_id(name + " XTEST keyboard");
    if (!pointer_ || !keyboard_ || !xtest_pointer_ || !xtest_keyboard_) {
      return fail("the master device's devices were not found");
    }
    if (!checked(xcb_input_xi_set_client_pointer_checked(c_, XCB_NONE, pointer_))) {
      return fail("the client pointer cannot be set");
    }
    return read_keymap() || fail("the keyboard mapping cannot be read");
  }

  // Removes the master device (its slaves go with it) and closes the connection.
  void stop() {
    if (!c_) return;
    if (added_ && pointer_) {
      // RemoveMaster: type, length, deviceid, return mode (float), return pointer and keyboard.
      uint8_t change[12] = {};
      const uint16_t type = XCB_INPUT_HIERARCHY_CHANGE_TYPE_REMOVE_MASTER;
      const uint16_t len = 3;
      std::memcpy(&change[0], &type, 2);
      std::memcpy(&change[2], &len, 2);
      std::memcpy(&change[4], &pointer_, 2);
      change[6] = XCB_INPUT_CHANGE_MODE_FLOAT;
      (void)checked(xcb_input_xi_change_hierarchy_checked(
          c_, 1, reinterpret_cast<const xcb_input_hierarchy_change_t*>(change)));
    }
    xcb_disconnect(c_);
    c_ = nullptr;
    added_ = false;
  }

  const std::string& error() const { return error_; }

  // The devices: the master pair and its XTest slaves.
  uint16_t pointer_id() const { return pointer_; }
  uint16_t keyboard_id() const { return keyboard_; }
  uint16_t xtest_pointer_id() const { return xtest_pointer_; }
  uint16_t xtest_keyboard_id() const { return xtest_keyboard_; }

  // Moves the person's pointer to a screen point.
  void move(int x, int y) {
    fake(XCB_MOTION_NOTIFY, 0, root_, static_cast<int16_t>(x), static_cast<int16_t>(y));
  }
  // A move sent without waiting for the server (for bursts; sync() waits for them all).
  void move_unsynced(int x, int y) {
    xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, static_cast<int16_t>(x),
                        static_cast<int16_t>(y), 0);
  }
  // Buttons by their X numbers: 1 left, 2 middle, 3 right, 4..7 wheel, 8 and 9 back and forward.
  void press(uint8_t button) { fake(XCB_BUTTON_PRESS, button); }
  void release(uint8_t button) { fake(XCB_BUTTON_RELEASE, button); }
  void click(uint8_t button = 1) {
    press(button);
    release(button);
  }
  void click_at(int x, int y, uint8_t button = 1) {
    move(x, y);
    click(button);
  }
  // Wheel notches: positive y away from the user (button 4), positive x to the right (button 7).
  void wheel(int notches_y, int notches_x = 0) {
    for (int i = 0; i < std::abs(notches_y); ++i) click(notches_y > 0 ? 4 : 5);
    for (int i = 0; i < std::abs(notches_x); ++i) click(notches_x > 0 ? 7 : 6);
  }

  // A key by its symbol (the key whose mapping has it, at any level; false when none has it).
  bool key(xcb_keysym_t sym, bool down) {
    const std::optional<std::pair<uint8_t, int>> code = keycode(sym);
    if (!code) return false;
    fake(down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code->first);
    return true;
  }
  bool tap(xcb_keysym_t sym) { return key(sym, true) && key(sym, false); }
  // A key by its code.
  void key_code(uint8_t code, bool down) { fake(down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code); }

  // Types printable ASCII text, with Shift where the mapping has the character on level 1; false
  // (after typing what came before) at a character that no key types.
  bool type(std::string_view text) {
    for (const char ch : text) {
      const std::optional<std::pair<uint8_t, int>> code = keycode(static_cast<uint8_t>(ch));
      if (!code) return false;
      const bool shift = code->second == 1;
      if (shift) key(XK_Shift_L, true);
      key_code(code->first, true);
      key_code(code->first, false);
      if (shift) key(XK_Shift_L, false);
    }
    return true;
  }

  // The person's pointer position on the screen (from the server).
  std::optional<std::pair<int, int>> position() {
    xcb_input_xi_query_pointer_reply_t* r = xcb_input_xi_query_pointer_reply(
        c_, xcb_input_xi_query_pointer(c_, root_, pointer_), nullptr);
    if (!r) return std::nullopt;
    std::pair<int, int> p{r->root_x >> 16, r->root_y >> 16};
    free(r);
    return p;
  }

  // Reads the keyboard mapping again (after a test changed it).
  bool read_keymap() {
    const xcb_setup_t* setup = xcb_get_setup(c_);
    min_code_ = setup->min_keycode;
    xcb_get_keyboard_mapping_reply_t* r = xcb_get_keyboard_mapping_reply(
        c_, xcb_get_keyboard_mapping(c_, min_code_, setup->max_keycode - min_code_ + 1), nullptr);
    if (!r) return false;
    per_ = r->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r);
    keysyms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(r));
    free(r);
    return true;
  }

  // Waits until the server has processed everything sent so far.
  void sync() { free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

 private:
  bool fail(std::string text) {
    error_ = std::move(text);
    return false;
  }

  bool checked(xcb_void_cookie_t cookie) {
    xcb_generic_error_t* e = xcb_request_check(c_, cookie);
    free(e);
    return e == nullptr;
  }

  void fake(uint8_t type, uint8_t detail, xcb_window_t root = XCB_NONE, int16_t x = 0,
            int16_t y = 0) {
    xcb_test_fake_input(c_, type, detail, XCB_CURRENT_TIME, root, x, y, 0);
    sync();
  }

  // The key code and the level (0 or 1 of group 0) of a symbol.
  std::optional<std::pair<uint8_t, int>> keycode(xcb_keysym_t sym) const {
    if (per_ <= 0) return std::nullopt;
    for (int level = 0; level < std::min(per_, 2); ++level) {
      for (size_t i = 0; i * per_ + level < keysyms_.size(); ++i) {
        if (keysyms_[i * per_ + level] == sym) {
          return std::pair<uint8_t, int>{static_cast<uint8_t>(min_code_ + i), level};
        }
      }
    }
    return std::nullopt;
  }

  uint16_t device_id(const std::string& name) {
    xcb_input_xi_query_device_reply_t* r = xcb_input_xi_query_device_reply(
        c_, xcb_input_xi_query_device(c_, XCB_INPUT_DEVICE_ALL), nullptr);
    if (!r) return 0;
    uint16_t id = 0;
    for (auto it = xcb_input_xi_query_device_infos_iterator(r); it.rem;
         xcb_input_xi_device_info_next(&it)) {
      const int len = xcb_input_xi_device_info_name_length(it.data);
      if (std::string_view(xcb_input_xi_device_info_name(it.data), static_cast<size_t>(len)) ==
          name) {
        id = it.data->deviceid;
      }
    }
    free(r);
    return id;
  }

  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = XCB_NONE;
  bool added_ = false;
  uint16_t pointer_ = 0, keyboard_ = 0, xtest_pointer_ = 0, xtest_keyboard_ = 0;
  uint8_t min_code_ = 8;
  int per_ = 0;
  std::vector<xcb_keysym_t> keysyms_;
  std::string error_;
};

}  // namespace orvela::desktop_test
