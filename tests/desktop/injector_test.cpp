// The XTest injector against the test application: what it types and clicks arrives there.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/desktop/facilities.h"
#include "test_app.h"

namespace orvela::platform::x11 {
namespace {

using desktop_test::TestApp;

// A connection of the test's own, to look at the server's side.
class Server {
 public:
  Server() : c_(xcb_connect(nullptr, nullptr)) {}
  ~Server() { xcb_disconnect(c_); }

  // The whole keyboard mapping, code by code.
  std::vector<xcb_keysym_t> mapping() {
    const xcb_setup_t* setup = xcb_get_setup(c_);
    auto* r = xcb_get_keyboard_mapping_reply(
        c_,
        xcb_get_keyboard_mapping(c_, setup->min_keycode,
                                 static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1)),
        nullptr);
    if (!r) return {};
    const xcb_keysym_t* s = xcb_get_keyboard_mapping_keysyms(r);
    std::vector<xcb_keysym_t> out(s, s + xcb_get_keyboard_mapping_keysyms_length(r));
    free(r);
    return out;
  }

  // Gives the highest code without symbols the symbol on every level (0: the symbol again).
  // Returns the code, 0 when none is free.
  int map_free_code(xcb_keysym_t sym) {
    const xcb_setup_t* setup = xcb_get_setup(c_);
    const std::vector<xcb_keysym_t> all = mapping();
    const int codes = setup->max_keycode - setup->min_keycode + 1;
    const int per = codes > 0 ? static_cast<int>(all.size()) / codes : 0;
    for (int i = codes - 1; i >= 0 && per > 0; --i) {
      bool empty = true;
      for (int k = 0; k < per; ++k) empty = empty && all[i * per + k] == 0;
      if (!empty) continue;
      const int code = setup->min_keycode + i;
      map_code(code, sym, per);
      return code;
    }
    return 0;
  }

  // Gives a code the symbol on `per` levels (0: empties it).
  void map_code(int code, xcb_keysym_t sym, int per = 2) {
    const std::vector<xcb_keysym_t> syms(per, sym);
    xcb_change_keyboard_mapping(c_, 1, static_cast<uint8_t>(code), static_cast<uint8_t>(per),
                                syms.data());
    free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }

  // Whether Caps Lock is on.
  bool caps_lock() {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    auto* r = xcb_query_pointer_reply(c_, xcb_query_pointer(c_, root), nullptr);
    const bool on = r && (r->mask & XCB_MOD_MASK_LOCK);
    free(r);
    return on;
  }

  // The key codes that are down now.
  std::vector<int> keys_down() {
    auto* r = xcb_query_keymap_reply(c_, xcb_query_keymap(c_), nullptr);
    std::vector<int> down;
    if (!r) return {-1};
    for (int i = 0; i < 256; ++i) {
      if (r->keys[i / 8] & (1 << (i % 8))) down.push_back(i);
    }
    free(r);
    return down;
  }

 private:
  xcb_connection_t* c_;
};

class InjectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    injector_ = make_injector("");
    ASSERT_NE(injector_, nullptr);
    ASSERT_TRUE(app_.start());
    // The main window is active and laid out: its places are known.
    ASSERT_TRUE(app_.wait_state([](const json::Value& s) {
      return !TestApp::text(s, "focus").empty() && s.find("places") != nullptr;
    }));
  }

  // The centre of a widget from the last state.
  Point place(std::string_view widget) {
    const json::Value* places = app_.last()->find("places");
    const json::Value* p = places ? places->find(widget) : nullptr;
    if (!p || !p->is_array() || p->as_array().size() != 2) return {};
    return Point{static_cast<int32_t>(p->as_array()[0].as_i64()),
                 static_cast<int32_t>(p->as_array()[1].as_i64())};
  }

  void click(Point at) {
    ASSERT_TRUE(injector_->move_pointer(at).ok());
    ASSERT_TRUE(injector_->send_button(PointerButton::left, true).ok());
    ASSERT_TRUE(injector_->send_button(PointerButton::left, false).ok());
  }

  void tap(uint32_t vk) {
    ASSERT_TRUE(injector_->send_key(vk, true).ok());
    ASSERT_TRUE(injector_->send_key(vk, false).ok());
  }

  // Clicks into "Name" and waits until it has the focus. The focus is moved away first, so the
  // focus change shows that the application has had the click: a window manager may hold a click
  // back for a moment (a synchronous grab to raise the window), and keys sent meanwhile would
  // overtake it.
  void focus_name() {
    tap(vk::kTab);
    ASSERT_TRUE(app_.wait_state(
        [](const json::Value& s) { return TestApp::text(s, "focus") == "Password"; }));
    click(place("Name"));
    ASSERT_TRUE(
        app_.wait_state([](const json::Value& s) { return TestApp::text(s, "focus") == "Name"; }));
  }

  bool name_is(const std::string& want) {
    return app_.wait_state([&](const json::Value& s) { return TestApp::text(s, "name") == want; })
        .has_value();
  }

  std::shared_ptr<Injector> injector_;
  TestApp app_;
  Server server_;
};

TEST_F(InjectorTest, TypesAsciiWithCapitalsAndPunctuation) {
  focus_name();
  const std::string text = "Hello, World! A-Z_09 (x+y)=\"q\" ~`@#$%^&*[]{}|\\;:'<>?/.";
  ASSERT_TRUE(injector_->send_text(text).ok());
  EXPECT_TRUE(name_is(text)) << TestApp::text(*app_.last(), "name");
  // Shift went up after every capital: no key is left down.
  EXPECT_EQ(server_.keys_down(), std::vector<int>{});
}

TEST_F(InjectorTest, TypesTheTextAsItIsWithCapsLockOn) {
  focus_name();
  constexpr uint32_t kCapsLock = 0x14;
  tap(kCapsLock);
  ASSERT_TRUE(server_.caps_lock());
  struct CapsOff {
    Injector* injector;
    ~CapsOff() {
      (void)injector->send_key(kCapsLock, true);
      (void)injector->send_key(kCapsLock, false);
    }
  } caps_off{injector_.get()};
  const std::string text = "aB cD 1! üÜ ßé✓ ÀÿЖж";
  ASSERT_TRUE(injector_->send_text(text).ok());
  EXPECT_TRUE(name_is(text)) << TestApp::text(*app_.last(), "name");
  EXPECT_TRUE(server_.caps_lock());  // on again after the text
  EXPECT_EQ(server_.keys_down(), std::vector<int>{});
}

TEST_F(InjectorTest, TypesCharactersTheKeyboardLacks) {
  focus_name();
  const std::vector<xcb_keysym_t> before = server_.mapping();
  ASSERT_TRUE(injector_->send_text("Grüße ✓ 日本").ok());
  EXPECT_TRUE(name_is("Grüße ✓ 日本")) << TestApp::text(*app_.last(), "name");
  // Typed again: the spare codes mapped for them serve again, mixed with keys of the keyboard.
  ASSERT_TRUE(injector_->send_text(" 本日ü€😀").ok());
  EXPECT_TRUE(name_is("Grüße ✓ 日本 本日ü€😀")) << TestApp::text(*app_.last(), "name");
  EXPECT_NE(server_.mapping(), before);
  EXPECT_EQ(server_.keys_down(), std::vector<int>{});

  // The spare codes are empty again once the injector is gone.
  injector_.reset();
  EXPECT_EQ(server_.mapping(), before);
}

TEST_F(InjectorTest, ReusesTheLeastRecentlyUsedSpareCode) {
  InjectorOptions options;
  options.spare_codes = 2;
  options.reuse_gap = std::chrono::milliseconds(100);
  injector_ = make_injector("", options);
  focus_name();
  const std::vector<xcb_keysym_t> before = server_.mapping();
  // Call by call (the application reads each text before the next) and within one call.
  std::string want;
  for (const std::string part : {"ü", "✓", "日", "ü", "€", "ü"}) {
    ASSERT_TRUE(injector_->send_text(part).ok());
    want += part;
    ASSERT_TRUE(name_is(want)) << TestApp::text(*app_.last(), "name");
  }
  ASSERT_TRUE(injector_->send_text("本ßü✓").ok());
  want += "本ßü✓";
  EXPECT_TRUE(name_is(want)) << TestApp::text(*app_.last(), "name");
  injector_.reset();
  EXPECT_EQ(server_.mapping(), before);
}

TEST_F(InjectorTest, SpareCodesAreEmptiedAfterAQuietTime) {
  InjectorOptions options;
  options.reuse_gap = std::chrono::milliseconds(50);
  options.idle_empty = std::chrono::milliseconds(200);
  injector_ = make_injector("", options);
  focus_name();
  const std::vector<xcb_keysym_t> before = server_.mapping();
  ASSERT_TRUE(injector_->send_text("ü✓").ok());
  ASSERT_TRUE(name_is("ü✓"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (server_.mapping() != before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(server_.mapping(), before);
  // Typed again, they are mapped again.
  ASSERT_TRUE(injector_->send_text("✓ü").ok());
  EXPECT_TRUE(name_is("ü✓✓ü")) << TestApp::text(*app_.last(), "name");
}

TEST_F(InjectorTest, KeysEditTheText) {
  focus_name();
  ASSERT_TRUE(injector_->send_text("abcd").ok());
  ASSERT_TRUE(name_is("abcd"));
  tap(vk::kBack);
  ASSERT_TRUE(name_is("abc"));
  tap(vk::kLeft);
  tap(vk::kDelete);
  ASSERT_TRUE(name_is("ab"));
  // Ctrl+A selects everything, Delete removes it.
  ASSERT_TRUE(injector_->send_key(vk::kControl, true).ok());
  tap('A');
  ASSERT_TRUE(injector_->send_key(vk::kControl, false).ok());
  tap(vk::kDelete);
  ASSERT_TRUE(name_is(""));
  // Shift held through send_key gives capitals.
  ASSERT_TRUE(injector_->send_key(vk::kLShift, true).ok());
  tap('Q');
  ASSERT_TRUE(injector_->send_key(vk::kLShift, false).ok());
  tap('Q');
  EXPECT_TRUE(name_is("Qq"));
  EXPECT_EQ(server_.keys_down(), std::vector<int>{});
  // Tab moves the focus on.
  tap(vk::kTab);
  EXPECT_TRUE(app_.wait_state(
      [](const json::Value& s) { return TestApp::text(s, "focus") == "Password"; }));
}

TEST_F(InjectorTest, ControlCharactersOfTheTextAreTheirKeys) {
  focus_name();
  // A line feed is Return (the entry takes it as Enter); so is a carriage return before one, once.
  ASSERT_TRUE(injector_->send_text("a\nb\r\nc").ok());
  EXPECT_TRUE(app_.wait_state([](const json::Value& s) {
    return TestApp::text(s, "name") == "abc" && TestApp::number(s, "name_enters") == 2;
  })) << TestApp::text(*app_.last(), "name");
  ASSERT_TRUE(injector_->send_text("\b\b").ok());
  EXPECT_TRUE(name_is("a"));
  ASSERT_TRUE(injector_->send_text("\t").ok());
  EXPECT_TRUE(app_.wait_state(
      [](const json::Value& s) { return TestApp::text(s, "focus") == "Password"; }));
  ASSERT_TRUE(injector_->send_text("secret").ok());
  EXPECT_TRUE(app_.wait_state(
      [](const json::Value& s) { return TestApp::number(s, "password_length") == 6; }));
}

TEST_F(InjectorTest, TextThatCannotBeTypedSendsNothing) {
  focus_name();
  ASSERT_TRUE(injector_->send_text("ok").ok());
  ASSERT_TRUE(name_is("ok"));
  const std::string bad[] = {"a\xff", "b\xc3", "c\xed\xa0\x80",
                             "d\x01"
                             "e",
                             "f\x1b"};
  for (const std::string& text : bad) {
    SCOPED_TRACE(text.size());
    const Status s = injector_->send_text(text);
    EXPECT_FALSE(s.ok());
  }
  // Whatever was sent before this reaches the application first: nothing of the refused texts.
  ASSERT_TRUE(injector_->send_text("!").ok());
  EXPECT_TRUE(name_is("ok!")) << TestApp::text(*app_.last(), "name");
  EXPECT_TRUE(injector_->send_text("").ok());
}

TEST_F(InjectorTest, CallsFromSeveralThreads) {
  focus_name();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(injector_->send_text(t % 2 ? "xü" : "yZ").ok());
        EXPECT_TRUE(injector_->pointer_position().ok());
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // Each text went whole, none into another.
  EXPECT_TRUE(app_.wait_state([](const json::Value& s) {
    const std::string name = TestApp::text(s, "name");
    size_t n = 0;
    for (size_t at = 0; at < name.size(); ++n) {
      if (name.compare(at, 3, "xü") == 0) {
        at += 3;
      } else if (name.compare(at, 2, "yZ") == 0) {
        at += 2;
      } else {
        return false;
      }
    }
    return n == 20;
  })) << TestApp::text(*app_.last(), "name");
  EXPECT_EQ(server_.keys_down(), std::vector<int>{});
}

TEST_F(InjectorTest, ClickingSaveCountsASave) {
  click(place("Save"));
  EXPECT_TRUE(
      app_.wait_state([](const json::Value& s) { return TestApp::number(s, "saves") == 1; }));
}

TEST_F(InjectorTest, PointerIsWhereItWasMoved) {
  const Point points[] = {{0, 0}, {5, 7}, {960, 540}, {1919, 1079}, {300, 1000}};
  for (const Point& p : points) {
    SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
    ASSERT_TRUE(injector_->move_pointer(p).ok());
    const Result<Point> at = injector_->pointer_position();
    ASSERT_TRUE(at.ok()) << at.error();
    EXPECT_EQ(at.value(), p);
  }
  // The server keeps the pointer on the screen.
  ASSERT_TRUE(injector_->move_pointer({5000, -20}).ok());
  EXPECT_EQ(injector_->pointer_position().value(), (Point{1919, 0}));
  EXPECT_FALSE(injector_->move_pointer({70000, 0}).ok());
}

TEST_F(InjectorTest, ButtonsAndWheels) {
  ASSERT_TRUE(injector_->move_pointer({1500, 900}).ok());  // away from the application
  for (const PointerButton b : {PointerButton::left, PointerButton::right, PointerButton::middle,
                                PointerButton::x1, PointerButton::x2}) {
    SCOPED_TRACE(pointer_button_name(b));
    EXPECT_TRUE(injector_->send_button(b, true).ok());
    EXPECT_TRUE(injector_->send_button(b, false).ok());
  }
  EXPECT_TRUE(injector_->send_wheel(0, 60).ok());
  EXPECT_TRUE(injector_->send_wheel(0, 60).ok());
  EXPECT_TRUE(injector_->send_wheel(-240, -120).ok());
  EXPECT_FALSE(injector_->send_wheel(0, INT32_MAX).ok());
}

TEST_F(InjectorTest, KeysLeftDownGoUpWithTheInjector) {
  focus_name();
  ASSERT_TRUE(injector_->send_key(vk::kLShift, true).ok());
  ASSERT_TRUE(injector_->send_key(vk::kLControl, true).ok());
  EXPECT_EQ(server_.keys_down().size(), 2u);
  injector_.reset();
  EXPECT_EQ(server_.keys_down(), std::vector<int>{});
}

TEST_F(InjectorTest, FollowsAChangedKeyboardMapping) {
  // F20 is on no key of the session's keyboard until a free code is given it.
  constexpr uint32_t kF20 = 0x83;
  ASSERT_FALSE(injector_->send_key(kF20, true).ok());
  const std::vector<xcb_keysym_t> before = server_.mapping();
  const int code = server_.map_free_code(XK_F20);
  ASSERT_NE(code, 0);
  EXPECT_TRUE(injector_->send_key(kF20, true).ok());
  EXPECT_TRUE(injector_->send_key(kF20, false).ok());
  server_.map_code(code, 0);
  EXPECT_EQ(server_.mapping(), before);
  EXPECT_FALSE(injector_->send_key(kF20, true).ok());
}

TEST_F(InjectorTest, KeysWithoutACodeFail) {
  EXPECT_FALSE(injector_->send_key(vk::kPacket, true).ok());
  EXPECT_FALSE(injector_->send_key(0xFF, true).ok());
}

}  // namespace
}  // namespace orvela::platform::x11
