// The input hook of the X11 session: what a person does (through a second master device) and what
// the program injects (XTest on a default connection) reach the hooks with the right names,
// points, units and injected flags, in order.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <xcb/xtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "person.h"
#include "platform/input.h"
#include "platform/linux/desktop/facilities.h"
#include "test_app.h"

namespace orvela::platform::x11 {
namespace {

using desktop_test::Person;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The events a hook got, waited for from the test's thread.
class Recorder {
 public:
  InputHook::Callback callback() {
    return [this](const InputEvent& e) {
      std::lock_guard<std::mutex> lock(mu_);
      events_.push_back(e);
      cv_.notify_all();
    };
  }

  // Waits until `want` holds for the events so far (up to 10 s); whether it came to hold.
  bool wait(const std::function<bool(const std::vector<InputEvent>&)>& want) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, seconds(10), [&] { return want(events_); });
  }

  // Waits until `n` events that `match` have come; those events.
  std::vector<InputEvent> wait_matching(size_t n,
                                        const std::function<bool(const InputEvent&)>& match) {
    std::vector<InputEvent> out;
    wait([&](const std::vector<InputEvent>& all) {
      out.clear();
      for (const InputEvent& e : all) {
        if (match(e)) out.push_back(e);
      }
      return out.size() >= n;
    });
    return out;
  }

  std::vector<InputEvent> events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mu_);
    events_.clear();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<InputEvent> events_;
};

bool is_key(const InputEvent& e) { return std::holds_alternative<KeyEvent>(e); }
bool is_mouse(const InputEvent& e, MouseEvent::Kind kind) {
  return std::holds_alternative<MouseEvent>(e) && std::get<MouseEvent>(e).kind == kind;
}
bool is_button(const InputEvent& e) {
  return is_mouse(e, MouseEvent::Kind::button_down) || is_mouse(e, MouseEvent::Kind::button_up);
}

// The program's own way to send input: core XTest on a default connection.
class Program {
 public:
  Program() : c_(xcb_connect(nullptr, nullptr)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  }
  ~Program() { xcb_disconnect(c_); }
  xcb_connection_t* get() const { return c_; }

  void key_code(uint8_t code, bool down) { fake(down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code); }
  bool tap(xcb_keysym_t sym) {
    const uint8_t code = keycode(sym);
    if (!code) return false;
    key_code(code, true);
    key_code(code, false);
    return true;
  }
  void move(int x, int y) {
    fake(XCB_MOTION_NOTIFY, 0, root_, static_cast<int16_t>(x), static_cast<int16_t>(y));
  }
  void click(uint8_t button) {
    fake(XCB_BUTTON_PRESS, button);
    fake(XCB_BUTTON_RELEASE, button);
  }

  // The key code whose level 0 in the core mapping is the symbol; 0 when none.
  uint8_t keycode(xcb_keysym_t sym) {
    const xcb_setup_t* setup = xcb_get_setup(c_);
    xcb_get_keyboard_mapping_reply_t* r = xcb_get_keyboard_mapping_reply(
        c_,
        xcb_get_keyboard_mapping(c_, setup->min_keycode,
                                 setup->max_keycode - setup->min_keycode + 1),
        nullptr);
    if (!r) return 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r);
    const int n = xcb_get_keyboard_mapping_keysyms_length(r);
    uint8_t code = 0;
    for (int i = 0; i * r->keysyms_per_keycode < n; ++i) {
      if (syms[i * r->keysyms_per_keycode] == sym) {
        code = static_cast<uint8_t>(setup->min_keycode + i);
        break;
      }
    }
    free(r);
    return code;
  }

  void sync() { free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

 private:
  void fake(uint8_t type, uint8_t detail, xcb_window_t root = XCB_NONE, int16_t x = 0,
            int16_t y = 0) {
    xcb_test_fake_input(c_, type, detail, XCB_CURRENT_TIME, root, x, y, 0);
    sync();
  }

  xcb_connection_t* c_;
  xcb_window_t root_;
};

// A hook whose held keys do not repeat within a test: a key held for a while on a loaded
// machine adds no key-downs.
const InputHookOptions kNoRepeat{nullptr, 2, 2, std::chrono::hours(1), std::chrono::hours(1)};

class InputHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run inside tests/desktop/x-session";
    hook_ = make_input_hook("", kNoRepeat);
    ASSERT_TRUE(hook_);
    Result<HookId> id = hook_->install_hook(rec_.callback());
    ASSERT_TRUE(id.ok()) << id.error();
    id_ = id.value();
    ASSERT_TRUE(person_.start()) << person_.error();
  }
  // Gives a key code two symbols (unshifted, shifted) through the program's connection.
  void remap(uint8_t code, xcb_keysym_t lower, xcb_keysym_t upper) {
    xcb_connection_t* c = program_.get();
    const xcb_keysym_t syms[2] = {lower, upper};
    free(xcb_request_check(c, xcb_change_keyboard_mapping_checked(c, 1, code, 2, syms)));
  }

  void TearDown() override {
    if (hook_ && id_) {
      EXPECT_TRUE(hook_->uninstall_hook(id_).ok());
    }
  }

  // Waits until a marker key (Pause, tapped by the program) has come: every event sent before
  // it has come too.
  void settle() {
    ASSERT_TRUE(program_.tap(XK_Pause));
    ASSERT_TRUE(rec_.wait([](const std::vector<InputEvent>& all) {
      return !all.empty() && is_key(all.back()) && std::get<KeyEvent>(all.back()).vk == 0x13 &&
             !std::get<KeyEvent>(all.back()).down;
    }));
  }

  std::shared_ptr<InputHook> hook_;
  Recorder rec_;
  HookId id_ = 0;
  Person person_;
  Program program_;
};

struct KeyCase {
  xcb_keysym_t sym;
  uint32_t vk;
  char32_t typed;
};
constexpr KeyCase kKeys[] = {
    {XK_a, 'A', U'a'},
    {XK_z, 'Z', U'z'},
    {XK_5, '5', U'5'},
    {XK_0, '0', U'0'},
    {XK_Shift_L, vk::kLShift, 0},
    {XK_Shift_R, vk::kRShift, 0},
    {XK_Control_L, vk::kLControl, 0},
    {XK_Return, vk::kReturn, 0},
    {XK_F5, vk::kF1 + 4, 0},
    {XK_space, vk::kSpace, U' '},
    {XK_BackSpace, vk::kBack, 0},
};

// The same keys from a person and from the program: named alike, injected only from the program.
TEST_F(InputHookTest, KeysAreNamedAndInjectedOnlyWhenTheProgramSentThem) {
  for (const bool injected : {false, true}) {
    for (const KeyCase& k : kKeys) {
      SCOPED_TRACE(std::string(injected ? "program " : "person ") + std::to_string(k.vk));
      rec_.clear();
      ASSERT_TRUE(injected ? program_.tap(k.sym) : person_.tap(k.sym));
      const std::vector<InputEvent> keys = rec_.wait_matching(2, is_key);
      ASSERT_EQ(keys.size(), 2u);
      EXPECT_EQ(std::get<KeyEvent>(keys[0]), (KeyEvent{k.vk, true, 0, injected, k.typed}));
      EXPECT_EQ(std::get<KeyEvent>(keys[1]), (KeyEvent{k.vk, false, 0, injected}));
    }
  }
}

// The characters that a person's key presses typed, with the Shift, Caps Lock and shortcut
// modifiers followed from the keys themselves; a press with a shortcut modifier held is marked as
// a shortcut.
TEST_F(InputHookTest, KeyPressesCarryTheCharacterTheyTyped) {
  struct Case {
    const char* what;
    std::function<bool(Person&)> keys;
    std::u32string typed;
    std::vector<uint32_t> shortcuts = {};  // the presses marked as shortcuts, in order
  };
  const auto taps = [](std::vector<xcb_keysym_t> syms) {
    return [syms](Person& p) {
      for (const xcb_keysym_t s : syms) {
        if (!p.tap(s)) return false;
      }
      return true;
    };
  };
  const auto with = [](xcb_keysym_t modifier, xcb_keysym_t sym) {
    return [=](Person& p) {
      return p.key(modifier, true) && p.tap(sym) && p.key(modifier, false);
    };
  };
  const Case cases[] = {
      {"shift", [](Person& p) { return p.type("Meeting notes. Ok!"); }, U"Meeting notes. Ok!"},
      {"caps lock", taps({XK_Caps_Lock, XK_m, XK_1, XK_Caps_Lock, XK_m}), U"M1m"},
      {"ctrl", with(XK_Control_L, XK_s), U"", {'S'}},
      {"alt", with(XK_Alt_L, XK_f), U"", {'F'}},
      {"named keys", taps({XK_Return, XK_Tab, XK_BackSpace, XK_Escape, XK_Left}), U""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rec_.clear();
    ASSERT_TRUE(c.keys(person_));
    settle();
    std::u32string typed;
    std::vector<uint32_t> shortcuts;
    for (const InputEvent& e : rec_.events()) {
      if (!is_key(e)) continue;
      const KeyEvent& k = std::get<KeyEvent>(e);
      if (!k.down) {
        EXPECT_EQ(k.typed, 0u);
        EXPECT_FALSE(k.shortcut);
      }
      if (k.typed != 0) typed += k.typed;
      if (k.shortcut) shortcuts.push_back(k.vk);
    }
    EXPECT_EQ(typed, c.typed);
    EXPECT_EQ(shortcuts, c.shortcuts);
  }
}

TEST_F(InputHookTest, ButtonsComeAtThePointerPosition) {
  struct Case {
    uint8_t x_button;
    PointerButton button;
  };
  const Case cases[] = {{1, PointerButton::left},
                        {2, PointerButton::middle},
                        {3, PointerButton::right},
                        {8, PointerButton::x1},
                        {9, PointerButton::x2}};
  int x = 300;
  for (const Case& c : cases) {
    SCOPED_TRACE(pointer_button_name(c.button));
    x += 17;
    person_.move(x, 211);
    program_.move(1500, 900);  // the core pointer elsewhere: the person's own position counts
    rec_.clear();
    person_.click(c.x_button);
    std::vector<InputEvent> got = rec_.wait_matching(2, is_button);
    ASSERT_EQ(got.size(), 2u);
    MouseEvent want{MouseEvent::Kind::button_down, c.button, Point{x, 211}, 0, 0, false};
    EXPECT_EQ(std::get<MouseEvent>(got[0]), want);
    want.kind = MouseEvent::Kind::button_up;
    EXPECT_EQ(std::get<MouseEvent>(got[1]), want);

    rec_.clear();
    program_.click(c.x_button);
    got = rec_.wait_matching(2, is_button);
    ASSERT_EQ(got.size(), 2u);
    want = MouseEvent{MouseEvent::Kind::button_down, c.button, Point{1500, 900}, 0, 0, true};
    EXPECT_EQ(std::get<MouseEvent>(got[0]), want);
    want.kind = MouseEvent::Kind::button_up;
    EXPECT_EQ(std::get<MouseEvent>(got[1]), want);
  }
}

TEST_F(InputHookTest, MovesEndAtTheLastPoint) {
  for (int i = 0; i < 20; ++i) person_.move(400 + i, 300 + 2 * i);
  ASSERT_TRUE(rec_.wait([](const std::vector<InputEvent>& all) {
    for (const InputEvent& e : all) {
      if (is_mouse(e, MouseEvent::Kind::move) &&
          std::get<MouseEvent>(e) == (MouseEvent{MouseEvent::Kind::move, PointerButton::left,
                                                 Point{419, 338}, 0, 0, false})) {
        return true;
      }
    }
    return false;
  }));
  settle();
  rec_.clear();
  program_.move(10, 20);
  settle();
  std::vector<MouseEvent> moves;
  for (const InputEvent& e : rec_.events()) {
    if (is_mouse(e, MouseEvent::Kind::move)) moves.push_back(std::get<MouseEvent>(e));
  }
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0],
            (MouseEvent{MouseEvent::Kind::move, PointerButton::left, Point{10, 20}, 0, 0, true}));
}

TEST_F(InputHookTest, WheelNotchesAreCountedOnceIn120Units) {
  struct Case {
    uint8_t x_button;
    int32_t wheel_x, wheel_y;
  };
  const Case cases[] = {{4, 0, 120}, {5, 0, -120}, {6, -120, 0}, {7, 120, 0}};
  person_.move(640, 480);
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.x_button));
    rec_.clear();
    person_.click(c.x_button);
    settle();
    std::vector<InputEvent> wheels;
    for (const InputEvent& e : rec_.events()) {
      if (is_mouse(e, MouseEvent::Kind::wheel)) wheels.push_back(e);
      EXPECT_FALSE(is_button(e)) << "a wheel notch is no button";
    }
    ASSERT_EQ(wheels.size(), 1u);
    EXPECT_EQ(std::get<MouseEvent>(wheels[0]),
              (MouseEvent{MouseEvent::Kind::wheel, PointerButton::left, Point{640, 480}, c.wheel_x,
                          c.wheel_y, false}));
  }
}

TEST_F(InputHookTest, EventsComeInTheOrderTheyHappened) {
  person_.move(500, 500);
  settle();
  rec_.clear();
  person_.key(XK_a, true);
  person_.press(1);
  program_.tap(XK_b);
  person_.key(XK_a, false);
  person_.release(1);
  settle();
  std::vector<std::string> got;
  for (const InputEvent& e : rec_.events()) {
    if (const auto* k = std::get_if<KeyEvent>(&e)) {
      got.push_back(std::string(1, static_cast<char>(k->vk)) + (k->down ? " down" : " up") +
                    (k->injected ? " injected" : ""));
    } else if (is_button(e)) {
      got.push_back(is_mouse(e, MouseEvent::Kind::button_down) ? "button down" : "button up");
    }
  }
  ASSERT_GE(got.size(), 2u);
  got.resize(got.size() - 2);  // the marker
  EXPECT_EQ(got, (std::vector<std::string>{"A down", "button down", "B down injected",
                                           "B up injected", "A up", "button up"}));
}

// A change of where a keyboard's input goes is told to a watching hook before the keys pressed
// after it: the focus of the person's keyboard set on a window that was there before the hook, or
// on one made after it (whose focus events the hook selects when the window appears), or found at
// the press when no event told it. Keys with the focus where it was tell nothing.
TEST_F(InputHookTest, AChangeOfTheKeyboardsFocusIsToldBeforeTheKeysAfterIt) {
  // One hook whose key events and focus notices go into one log, in the order the hook had them.
  std::mutex mu;
  std::vector<std::string> log;
  Result<HookId> logging = hook_->install_hook([&](const InputEvent& e) {
    const auto* key = std::get_if<KeyEvent>(&e);
    if (!key || key->vk != 'A') return;
    std::lock_guard<std::mutex> lock(mu);
    log.push_back(key->down ? "A down" : "A up");
  });
  ASSERT_TRUE(logging.ok()) << logging.error();
  Result<bool> watched = hook_->watch_input_focus(logging.value(), [&] {
    std::lock_guard<std::mutex> lock(mu);
    log.push_back("focus");
  });
  ASSERT_TRUE(watched.ok()) << watched.error();
  EXPECT_TRUE(watched.value());
  xcb_connection_t* c = program_.get();
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const auto make_window = [&](int16_t x) {
    const xcb_window_t w = xcb_generate_id(c);
    const uint32_t override_redirect = 1;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, root, x, 10, 100, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, &override_redirect);
    xcb_map_window(c, w);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return w;
  };
  const xcb_window_t before = make_window(10);
  person_.move(500, 500);
  person_.tap(XK_a);  // the person's keyboard's focus as it is: the first press tells nothing
  settle();
  struct Case {
    const char* name;
    std::function<void()> act;
    std::vector<std::string> want;
  };
  const auto focus_on = [&](xcb_window_t w) {
    free(xcb_request_check(c, xcb_input_xi_set_focus_checked(c, w, XCB_CURRENT_TIME, person_.keyboard_id())));
  };
  const Case cases[] = {
      {"no change", [] {}, {"A down", "A up"}},
      {"a window that was there before", [&] { focus_on(before); }, {"focus", "A down", "A up"}},
      {"a window made after the hook started", [&] { focus_on(make_window(200)); }, {"focus", "A down", "A up"}},
      {"back to the first window", [&] { focus_on(before); }, {"focus", "A down", "A up"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    rec_.clear();
    {
      std::lock_guard<std::mutex> lock(mu);
      log.clear();
    }
    k.act();
    person_.tap(XK_a);
    settle();
    std::lock_guard<std::mutex> lock(mu);
    // A change may be told more than once (its event, and again at the press).
    std::vector<std::string> got;
    for (const std::string& line : log) {
      if (line != "focus" || got.empty() || got.back() != "focus") got.push_back(line);
    }
    EXPECT_EQ(got, k.want);
  }
  EXPECT_TRUE(hook_->uninstall_hook(logging.value()).ok());
}

TEST_F(InputHookTest, SeveralHooksEachGetEveryEvent) {
  Recorder second;
  Result<HookId> id = hook_->install_hook(second.callback());
  ASSERT_TRUE(id.ok()) << id.error();
  EXPECT_NE(id.value(), id_);
  // Another facility (a connection of its own) beside this one.
  std::shared_ptr<InputHook> other = make_input_hook("", kNoRepeat);
  Recorder third;
  Result<HookId> other_id = other->install_hook(third.callback());
  ASSERT_TRUE(other_id.ok()) << other_id.error();

  person_.tap(XK_q);
  for (Recorder* r : {&rec_, &second, &third}) {
    const std::vector<InputEvent> keys = r->wait_matching(2, is_key);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(std::get<KeyEvent>(keys[0]), (KeyEvent{'Q', true, 0, false, U'q'}));
  }
  EXPECT_TRUE(hook_->uninstall_hook(id.value()).ok());
  EXPECT_TRUE(other->uninstall_hook(other_id.value()).ok());
}

// The X server reports a held key once; the hook repeats its key-down as the keyboard would, until
// the key is released or another repeating key is pressed.
TEST(InputHookRepeat, AHeldKeyRepeatsItsKeyDown) {
  InputHookOptions options;
  options.repeat_delay = milliseconds(40);
  options.repeat_interval = milliseconds(10);
  std::shared_ptr<InputHook> hook = make_input_hook("", options);
  Recorder rec;
  Result<HookId> id = hook->install_hook(rec.callback());
  ASSERT_TRUE(id.ok()) << id.error();
  Person person;
  ASSERT_TRUE(person.start()) << person.error();
  Program program;
  auto downs_of = [](uint32_t vk) {
    return [vk](const InputEvent& e) {
      return is_key(e) && std::get<KeyEvent>(e).vk == vk && std::get<KeyEvent>(e).down;
    };
  };

  // A person's key, then the program's: each repeats with its own injected flag.
  for (const bool injected : {false, true}) {
    SCOPED_TRACE(injected);
    rec.clear();
    if (injected) {
      program.key_code(program.keycode(XK_d), true);
    } else {
      person.key(XK_d, true);
    }
    ASSERT_GE(rec.wait_matching(4, downs_of('D')).size(), 4u);
    if (injected) {
      program.key_code(program.keycode(XK_d), false);
    } else {
      person.key(XK_d, false);
    }
    ASSERT_TRUE(rec.wait([](const std::vector<InputEvent>& all) {
      return !all.empty() && is_key(all.back()) && !std::get<KeyEvent>(all.back()).down;
    }));
    const size_t after_release = rec.events().size();
    std::this_thread::sleep_for(milliseconds(100));
    const std::vector<InputEvent> all = rec.events();
    EXPECT_EQ(all.size(), after_release) << "a released key repeats";
    for (const InputEvent& e : all) {
      ASSERT_TRUE(is_key(e));
      EXPECT_EQ(std::get<KeyEvent>(e).vk, static_cast<uint32_t>('D'));
      EXPECT_EQ(std::get<KeyEvent>(e).injected, injected);
    }
  }

  // A second key takes over the repeat; the first one's release ends nothing.
  rec.clear();
  person.key(XK_f, true);
  ASSERT_GE(rec.wait_matching(2, downs_of('F')).size(), 2u);
  person.key(XK_g, true);
  ASSERT_GE(rec.wait_matching(3, downs_of('G')).size(), 3u);
  const size_t fs = rec.wait_matching(0, downs_of('F')).size();
  person.key(XK_f, false);
  ASSERT_GE(rec.wait_matching(6, downs_of('G')).size(), 6u);
  EXPECT_EQ(rec.wait_matching(0, downs_of('F')).size(), fs);
  person.key(XK_g, false);
  EXPECT_TRUE(hook->uninstall_hook(id.value()).ok());
}

TEST_F(InputHookTest, UnknownOrRemovedIdsFail) {
  EXPECT_FALSE(hook_->uninstall_hook(id_ + 1000).ok());
  Result<HookId> id = hook_->install_hook([](const InputEvent&) {});
  ASSERT_TRUE(id.ok());
  EXPECT_TRUE(hook_->uninstall_hook(id.value()).ok());
  EXPECT_FALSE(hook_->uninstall_hook(id.value()).ok());
  EXPECT_FALSE(hook_->install_hook(nullptr).ok());
}

TEST_F(InputHookTest, AHookRemovesItselfFromItsCallback) {
  std::atomic<int> calls{0};
  std::atomic<bool> removed{false};
  HookId self = 0;
  std::mutex mu;
  mu.lock();  // the id is known before the first call looks at it
  Result<HookId> id = hook_->install_hook([&](const InputEvent&) {
    calls.fetch_add(1);
    std::lock_guard<std::mutex> lock(mu);
    if (!removed.exchange(true)) {
      EXPECT_TRUE(hook_->uninstall_hook(self).ok());
    }
  });
  ASSERT_TRUE(id.ok());
  self = id.value();
  mu.unlock();
  person_.tap(XK_w);
  person_.tap(XK_e);
  settle();
  EXPECT_TRUE(removed.load());
  EXPECT_EQ(calls.load(), 1);
  EXPECT_FALSE(hook_->uninstall_hook(self).ok());
}

TEST_F(InputHookTest, NoCallAfterUninstallReturns) {
  for (int round = 0; round < 5; ++round) {
    std::atomic<bool> removed{false};
    std::atomic<bool> late{false};
    std::atomic<int> calls{0};
    Result<HookId> id = hook_->install_hook([&](const InputEvent&) {
      if (removed.load()) late.store(true);
      calls.fetch_add(1);
      std::this_thread::sleep_for(milliseconds(2));  // a slow callback is running when removed
    });
    ASSERT_TRUE(id.ok());
    std::atomic<bool> stop{false};
    std::thread mover([&] {
      for (int i = 0; !stop.load(); ++i) person_.move(100 + i % 300, 700);
    });
    while (calls.load() < 3) std::this_thread::sleep_for(milliseconds(1));
    ASSERT_TRUE(hook_->uninstall_hook(id.value()).ok());
    removed.store(true);
    std::this_thread::sleep_for(milliseconds(30));
    stop.store(true);
    mover.join();
    EXPECT_FALSE(late.load()) << "round " << round;
  }
}

TEST_F(InputHookTest, AKeyboardMappingChangeIsSeen) {
  const uint8_t code = program_.keycode(XK_a);
  ASSERT_NE(code, 0);
  auto map = [&](xcb_keysym_t lower, xcb_keysym_t upper) { remap(code, lower, upper); };
  map(XK_F7, XK_F7);
  rec_.clear();
  program_.key_code(code, true);
  program_.key_code(code, false);
  std::vector<InputEvent> keys = rec_.wait_matching(2, is_key);
  map(XK_a, XK_A);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(std::get<KeyEvent>(keys[0]).vk, vk::kF1 + 6);

  rec_.clear();
  program_.key_code(code, true);
  program_.key_code(code, false);
  keys = rec_.wait_matching(2, is_key);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(std::get<KeyEvent>(keys[0]).vk, static_cast<uint32_t>('A'));
}

TEST_F(InputHookTest, ACharacterKeyWithoutACodeIsAUnicodeKeystroke) {
  const uint8_t code = program_.keycode(XK_a);
  ASSERT_NE(code, 0);
  auto map = [&](xcb_keysym_t lower, xcb_keysym_t upper) { remap(code, lower, upper); };
  struct Case {
    xcb_keysym_t sym;
    char16_t unicode;  // 0: the key is not reported
  };
  const Case cases[] = {{XK_adiaeresis, u'\u00e4'}, {0x010020AC, u'\u20ac'}, {XK_dead_acute, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.sym);
    map(k.sym, k.sym);
    rec_.clear();
    program_.key_code(code, true);
    program_.key_code(code, false);
    // The hook reads the mapping when it is told of the change: the key is back to 'a' only once
    // the hook has handled the key.
    settle();
    map(XK_a, XK_A);
    std::vector<KeyEvent> keys;
    for (const InputEvent& e : rec_.events()) {
      if (is_key(e) && std::get<KeyEvent>(e).vk != 0x13) keys.push_back(std::get<KeyEvent>(e));
    }
    if (k.unicode == 0) {
      EXPECT_TRUE(keys.empty());
    } else {
      ASSERT_EQ(keys.size(), 2u);
      EXPECT_EQ(keys[0], (KeyEvent{vk::kPacket, true, k.unicode, true, k.unicode}));
      EXPECT_EQ(keys[1], (KeyEvent{vk::kPacket, false, k.unicode, true}));
    }
  }
}

// The person's clicks and keys reach a GTK application as a person's would.
TEST_F(InputHookTest, APersonsClicksAndKeysReachAnApplication) {
  desktop_test::TestApp app;
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_ready());
  // The Name entry is the first row of the window's grid, right of its label.
  person_.click_at(330, 125);
  ASSERT_TRUE(app.wait_state([](const json::Value& s) {
    return desktop_test::TestApp::text(s, "focus") == "Name";
  })) << (app.last() ? json::to_compact(*app.last()) : "");
  ASSERT_TRUE(person_.type("Ann Lee"));
  EXPECT_TRUE(app.wait_state([](const json::Value& s) {
    return desktop_test::TestApp::text(s, "name") == "Ann Lee";
  })) << (app.last() ? json::to_compact(*app.last()) : "");
  const std::vector<InputEvent> keys = rec_.wait_matching(
      1, [](const InputEvent& e) { return is_key(e) && std::get<KeyEvent>(e).vk == vk::kLShift; });
  ASSERT_FALSE(keys.empty());
  EXPECT_FALSE(std::get<KeyEvent>(keys[0]).injected);
}

// A server without XInput 2 (played by asking for an extension it does not have, or for an
// older version): installing fails with the reason, logged once.
TEST(InputHookWithoutXInput, InstallFailsAndLogsOnce) {
  std::vector<std::string> lines;
  std::mutex mu;
  set_log_sink([&](std::string_view line) {
    std::lock_guard<std::mutex> lock(mu);
    lines.emplace_back(line);
  });
  xcb_extension_t missing{"ORVELA-NO-SUCH-EXTENSION", 0};
  struct Case {
    InputHookOptions options;
    const char* text;
  };
  const Case cases[] = {{InputHookOptions{&missing, 2, 2}, "no XInput extension"},
                        {InputHookOptions{nullptr, 2, 0}, "2.1 or later is needed"}};
  for (const Case& c : cases) {
    std::shared_ptr<InputHook> hook = make_input_hook("", c.options);
    for (int i = 0; i < 2; ++i) {
      Result<HookId> id = hook->install_hook([](const InputEvent&) {});
      ASSERT_FALSE(id.ok());
      EXPECT_NE(id.error().find(c.text), std::string::npos) << id.error();
    }
  }
  set_log_sink({});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("no XInput extension"), std::string::npos) << lines[0];
}

// An X server of the test's own, which it can end.
class OwnServer {
 public:
  bool start() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
    const char* argv[] = {"Xvfb",    "-displayfd", "3",          "-nolisten", "tcp",
                          "-screen", "0",          "640x480x24", nullptr};
    const int rc = ::posix_spawnp(&pid_, "Xvfb", &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (rc != 0) {
      pid_ = 0;
      ::close(fds[0]);
      return false;
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char ch = 0;
    while (::poll(&p, 1, 10000) > 0 && ::read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
    ::close(fds[0]);
    display_ = ":" + number;
    return !number.empty();
  }
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
  }
  ~OwnServer() { stop(); }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = 0;
  std::string display_;
};

double cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The X server goes away: the hook thread logs it once and ends (no busy loop); the hook can
// still be removed and no new one can be installed.
TEST(InputHookLostServer, StopsQuietlyWithOneLogLine) {
  OwnServer server;
  ASSERT_TRUE(server.start());
  std::vector<std::string> lines;
  std::mutex mu;
  std::condition_variable cv;
  set_log_sink([&](std::string_view line) {
    std::lock_guard<std::mutex> lock(mu);
    lines.emplace_back(line);
    cv.notify_all();
  });
  std::shared_ptr<InputHook> hook = make_input_hook(server.display());
  Result<HookId> id = hook->install_hook([](const InputEvent&) {});
  ASSERT_TRUE(id.ok()) << id.error();
  server.stop();
  {
    std::unique_lock<std::mutex> lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, seconds(10), [&] { return !lines.empty(); }));
  }
  const double before = cpu_seconds();
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_LT(cpu_seconds() - before, 0.1) << "the hook thread keeps running";
  EXPECT_FALSE(hook->install_hook([](const InputEvent&) {}).ok());
  EXPECT_TRUE(hook->uninstall_hook(id.value()).ok());
  hook.reset();
  set_log_sink({});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("lost its connection"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace orvela::platform::x11
