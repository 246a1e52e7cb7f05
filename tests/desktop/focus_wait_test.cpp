// A person types a password the very moment its field takes the keys, in the ways the focus gets
// there without a focus the toolkit tells at once: a window that opens with its keys going into its
// password field (the toolkit tells that focus 400 ms later), a click into the password field of a
// window that is not in front (the window first restores its own focus, a text field, and tells
// it), and a Tab after which the keys go into the password field while the toolkit tells (and
// answers) the new focus only 400 ms later, as Chromium does. The keys follow 0, 1 or 5 ms after
// the window got the X input focus (opened, or clicked into), or after the Tab, as one burst. A
// window may also take the person's keyboard focus by itself without coming to the front (the
// window manager's active window stays the other one). The person is the test's Person, a master
// device of its own whose input the input hook counts as a person's (a recording never records the
// core pair's XTest input, the injector's); its keys go to the window under its pointer, so the
// pointer is on the window before every key. For the click into a window not in front the window
// manager and the application take the person's devices for their core pointer and keyboard (see
// SeatOfThePerson), as on a desktop of one seat.
// Recorded through orvela-ipc --x11 in the test application (GTK 3): the name typed before is
// kept, and no run of three characters of the password is in any file the recording wrote
// (events, frames' texts, patterns, brain, replay memory) nor in the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json/value.h"
#include "clipboard_owner.h"
#include "ipc_lines.h"
#include "person.h"
#include "platform/linux/desktop/facilities.h"
#include "scenario/driver_process.h"
#include "support/temp_dir.h"
#include "test_app.h"

namespace orvela::desktop_test {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

std::optional<std::pair<int, int>> place(const json::Value& state, const char* group, const std::string& widget) {
  const json::Value* places = state.find(group);
  const json::Value* p = places ? places->find(widget) : nullptr;
  if (!p || !p->is_array() || p->as_array().size() != 2) return std::nullopt;
  return std::pair<int, int>{static_cast<int>(p->as_array()[0].as_i64()),
                             static_cast<int>(p->as_array()[1].as_i64())};
}

// The first run of three characters of `secret` found in the text, or "".
std::string run_of(const std::string& text, const std::string& secret) {
  for (size_t i = 0; i + 3 <= secret.size(); ++i) {
    if (text.find(secret.substr(i, 3)) != std::string::npos) return secret.substr(i, 3);
  }
  return {};
}

// The person's master device as the seat the window manager and an application work with, while
// this lives: their core requests (the window manager's focus on a click, the toolkit's own focus
// request when the window manager offers it the focus) act on the person's pointer and keyboard,
// and the core keyboard's focus is None, so that no window holds it and the core focus events the
// window manager follows are those of the person's keyboard. A click of the person into a window
// not in front then goes as on a desktop of one seat: the window manager activates the window and
// gives it the keyboard, the toolkit restores the window's own focus, and the click, which the
// window manager hands on, moves the focus to the clicked control. The window manager's client
// pointer and the core keyboard's focus are set back at the end.
class SeatOfThePerson {
 public:
  // The devices of the core master pair (the X server's fixed ids).
  static constexpr uint16_t kCorePointer = 2;
  static constexpr uint16_t kCoreKeyboard = 3;

  SeatOfThePerson(const Person& person, xcb_window_t app_window) : app_window_(app_window) {
    ok_ = take(person.pointer_id());
  }
  SeatOfThePerson(const SeatOfThePerson&) = delete;
  SeatOfThePerson& operator=(const SeatOfThePerson&) = delete;

  ~SeatOfThePerson() {
    if (wm_taken_) (void)checked(xcb_input_xi_set_client_pointer_checked(c_, wm_window_, kCorePointer));
    if (ok_) {
      (void)checked(xcb_input_xi_set_client_pointer_checked(c_, app_window_, kCorePointer));
      if (!checked(xcb_input_xi_set_focus_checked(c_, core_focus_, XCB_CURRENT_TIME, kCoreKeyboard))) {
        (void)checked(xcb_input_xi_set_focus_checked(c_, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_CURRENT_TIME, kCoreKeyboard));
      }
    }
    if (c_) xcb_disconnect(c_);
  }

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

 private:
  bool take(uint16_t pointer) {
    c_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c_)) return fail("cannot connect to the X display");
    free(xcb_input_xi_query_version_reply(c_, xcb_input_xi_query_version(c_, 2, 2), nullptr));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    xcb_intern_atom_reply_t* a = xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 0, std::strlen("_NET_SUPPORTING_WM_CHECK"), "_NET_SUPPORTING_WM_CHECK"), nullptr);
    if (!a) return fail("no _NET_SUPPORTING_WM_CHECK atom");
    xcb_get_property_reply_t* p =
        xcb_get_property_reply(c_, xcb_get_property(c_, 0, root, a->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
    free(a);
    if (p && xcb_get_property_value_length(p) >= 4) wm_window_ = *static_cast<uint32_t*>(xcb_get_property_value(p));
    free(p);
    if (wm_window_ == XCB_NONE) return fail("no window manager names itself");
    xcb_input_xi_get_focus_reply_t* f =
        xcb_input_xi_get_focus_reply(c_, xcb_input_xi_get_focus(c_, kCoreKeyboard), nullptr);
    if (!f) return fail("the core keyboard's focus cannot be read");
    core_focus_ = f->focus;
    free(f);
    // The window manager's client pointer is set back at the end even when a later step fails.
    wm_taken_ = checked(xcb_input_xi_set_client_pointer_checked(c_, wm_window_, pointer));
    if (!wm_taken_) return fail("the window manager's client pointer cannot be set");
    if (!checked(xcb_input_xi_set_client_pointer_checked(c_, app_window_, pointer))) {
      return fail("the application's client pointer cannot be set");
    }
    if (!checked(xcb_input_xi_set_focus_checked(c_, XCB_NONE, XCB_CURRENT_TIME, kCoreKeyboard))) {
      return fail("the core keyboard's focus cannot be set");
    }
    return true;
  }

  bool fail(std::string text) {
    error_ = std::move(text);
    return false;
  }
  bool checked(xcb_void_cookie_t cookie) {
    xcb_generic_error_t* e = xcb_request_check(c_, cookie);
    free(e);
    return e == nullptr;
  }

  xcb_connection_t* c_ = nullptr;
  xcb_window_t app_window_ = XCB_NONE;
  xcb_window_t wm_window_ = XCB_NONE;
  xcb_window_t core_focus_ = XCB_NONE;
  bool wm_taken_ = false;
  bool ok_ = false;
  std::string error_;
};

enum class Way { window_opens, window_takes_focus, click_into_other_window, late_tab };

struct Case {
  const char* name;
  Way way;
  const char* options;  // of the sign-in window
  int gap_ms;
};

class FocusWaitX11 : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    d_.emplace(x11_driver_start(home_.path().string()), logs_.path() / "stderr");
    Result<std::shared_ptr<platform::x11::Connection>> conn = platform::x11::Connection::open();
    ASSERT_TRUE(conn.ok()) << conn.error();
    windows_ = platform::x11::make_windows(conn.value());
  }

  void TearDown() override {
    if (d_) end_driver(*d_);
  }

  json::Value cmd(const std::string& name, const std::string& args = "{}") {
    return ask_driver(*d_, command_line(name, args));
  }
  void wait_ms(int ms) { ask_driver(*d_, R"({"sim":"wait","args":{"ms":)" + std::to_string(ms) + "}}"); }

  // A click of the person at a screen point, in the window in front. (A click of the person's own
  // master device into a window not in front needs SeatOfThePerson: otherwise the window manager's
  // focus request goes to the person's keyboard and the toolkit's to the core keyboard, Openbox is
  // left with no active window and GTK takes none of the person's keys.)
  void click_at(Person& person, int x, int y, const std::string& title) {
    ASSERT_TRUE(front_is(title)) << "the person clicks only into the window in front";
    person.click_at(x, y);
  }

  // The top-level window with the title (0: none).
  platform::WindowHandle window_titled(const std::string& title) {
    Result<std::vector<platform::WindowInfo>> all = windows_->top_level_windows();
    if (!all.ok()) return 0;
    for (const platform::WindowInfo& w : all.value()) {
      if (w.title == title) return w.handle;
    }
    return 0;
  }

  // The person's keyboard focus goes to the window (as a window that takes the focus itself), once
  // it is shown (bounded); true when it went.
  static bool focus_person_keyboard(Person& person, platform::WindowHandle w) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return false;
    bool done = false;
    for (int i = 0; i < 2000 && !done; ++i) {
      xcb_generic_error_t* e = xcb_request_check(
          c, xcb_input_xi_set_focus_checked(c, static_cast<xcb_window_t>(w), XCB_CURRENT_TIME, person.keyboard_id()));
      done = e == nullptr;
      free(e);
      if (!done) std::this_thread::sleep_for(1ms);
    }
    xcb_disconnect(c);
    return done;
  }

  // The person types a text after a gap: its first three characters at once, the rest at a
  // person's pace.
  static bool type_burst_then_pace(Person& person, const std::string& text, int gap_ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
    if (!person.type(text.substr(0, 3))) return false;
    for (const char ch : text.substr(3)) {
      std::this_thread::sleep_for(40ms);
      if (!person.type(std::string(1, ch))) return false;
    }
    return true;
  }

  // The person's keyboard goes to the window under the person's pointer again.
  static void keys_follow_pointer(Person& person) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    xcb_generic_error_t* e = xcb_request_check(
        c, xcb_input_xi_set_focus_checked(c, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_CURRENT_TIME,
                                          person.keyboard_id()));
    EXPECT_EQ(e, nullptr);
    free(e);
    xcb_disconnect(c);
  }

  // Waits (bounded) until the window in front has the title; true when it has.
  bool front_is(const std::string& title, std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      const Found<platform::WindowInfo> fg = windows_->foreground_window();
      if (fg.found() && fg.value().title == title) return true;
      std::this_thread::sleep_for(200us);
    }
    return false;
  }

  TempDir home_;
  TempDir logs_;
  std::optional<DriverProcess> d_;
  std::shared_ptr<platform::Windows> windows_;
};

TEST_P(FocusWaitX11, NoKeyOfThePasswordIsRecorded) {
  const Case& c = GetParam();
  const std::string secret = "qzxjvkwq";
  Person person;
  ASSERT_TRUE(person.start()) << person.error();
  TestApp app;
  ASSERT_TRUE(app.start());
  std::optional<json::Value> shown =
      app.wait_state([](const json::Value& s) { return place(s, "places", "Name").has_value(); }, 30s);
  ASSERT_TRUE(shown) << "the application did not show its window";
  // The click case: the sign-in window is in front first, its Account entry focused; the person
  // then works in the main window and clicks back into the sign-in window's password field.
  std::optional<std::pair<int, int>> secret_place;
  std::optional<SeatOfThePerson> seat;
  if (c.way == Way::click_into_other_window) {
    ASSERT_TRUE(app.send(std::string("sign-in ") + c.options));
    std::optional<json::Value> open = app.wait_state(
        [](const json::Value& s) { return place(s, "sign_in_places", "Secret").has_value(); }, 30s);
    ASSERT_TRUE(open) << "the sign-in window did not open";
    ASSERT_TRUE(front_is("Orvela Sign In"));
    // The password field's place once the window manager has placed and framed the window (no
    // other place told for 300 ms).
    secret_place = place(*open, "sign_in_places", "Secret");
    for (int i = 0; i < 100; ++i) {
      std::optional<json::Value> moved = app.wait_state(
          [&](const json::Value& s) { return place(s, "sign_in_places", "Secret") != secret_place; }, 300ms);
      if (!moved) break;
      secret_place = place(*moved, "sign_in_places", "Secret");
    }
    seat.emplace(person, static_cast<xcb_window_t>(window_titled("Orvela Sign In")));
    ASSERT_TRUE(seat->ok()) << seat->error();
  }

  cmd("start_session", R"({"taskHint":"Sign in"})");
  wait_ms(500);
  cmd("capture_frame");
  // The person types a name in the main window first.
  const auto [name_x, name_y] = *place(*shown, "places", "Name");
  if (seat) {
    person.click_at(name_x, name_y);
  } else {
    click_at(person, name_x, name_y, "Orvela Test App");
  }
  ASSERT_TRUE(front_is("Orvela Test App"));
  ASSERT_TRUE(app.wait_state([](const json::Value& s) { return TestApp::text(s, "focus") == "Name"; }))
      << json::to_compact(app.last().value_or(json::Value()));
  ASSERT_TRUE(person.type("alice"));
  ASSERT_TRUE(app.wait_state([](const json::Value& s) { return TestApp::text(s, "name") == "alice"; }));
  std::this_thread::sleep_for(1200ms);

  switch (c.way) {
    case Way::window_opens: {
      // The person's keys go to the window under their pointer: where the window will open. (The
      // window manager's focus request on the click above moved the person's keyboard to the main
      // window: it goes back to the window under the pointer.)
      person.move(880, 260);
      keys_follow_pointer(person);
      ASSERT_TRUE(app.send(std::string("sign-in ") + c.options));
      ASSERT_TRUE(front_is("Orvela Sign In")) << "the sign-in window did not get the focus";
      ASSERT_TRUE(type_burst_then_pace(person, secret, c.gap_ms));
      break;
    }
    case Way::window_takes_focus: {
      // The window opens without coming to the front and takes the person's keyboard itself; the
      // window manager's active window stays the main window.
      person.move(880, 260);
      ASSERT_TRUE(app.send(std::string("sign-in ") + c.options));
      ASSERT_TRUE(app.wait_state([](const json::Value& s) {
        const json::Value* open = s.find("sign_in");
        return open && open->is_bool() && open->as_bool();
      }));
      platform::WindowHandle w = 0;
      for (int i = 0; i < 2000 && (w = window_titled("Orvela Sign In")) == 0; ++i) std::this_thread::sleep_for(1ms);
      ASSERT_NE(w, 0u) << "the sign-in window did not open";
      ASSERT_TRUE(focus_person_keyboard(person, w));
      ASSERT_TRUE(type_burst_then_pace(person, secret, c.gap_ms));
      break;
    }
    case Way::click_into_other_window: {
      // The window manager activates the clicked window; the toolkit restores its Account focus
      // (told at once) and moves the focus to the clicked password field (told 30 ms later).
      person.click_at(secret_place->first, secret_place->second);
      ASSERT_TRUE(front_is("Orvela Sign In")) << "the click did not activate the sign-in window";
      std::this_thread::sleep_for(std::chrono::milliseconds(c.gap_ms));
      ASSERT_TRUE(person.type(secret));
      break;
    }
    case Way::late_tab: {
      // The sign-in window opens in front with its Account entry focused, under the person's
      // pointer (their keys go to the window under it, as in the case above); the person types an
      // account name there.
      person.move(880, 260);
      keys_follow_pointer(person);
      ASSERT_TRUE(app.send(std::string("sign-in ") + c.options));
      ASSERT_TRUE(front_is("Orvela Sign In"));
      ASSERT_TRUE(app.wait_state([](const json::Value& s) { return TestApp::text(s, "account").empty(); }));
      std::this_thread::sleep_for(300ms);
      ASSERT_TRUE(person.type("bob"));
      ASSERT_TRUE(app.wait_state([](const json::Value& s) { return TestApp::text(s, "account") == "bob"; }));
      std::this_thread::sleep_for(1200ms);
      ASSERT_TRUE(person.tap(XK_Tab));
      std::this_thread::sleep_for(std::chrono::milliseconds(c.gap_ms));
      ASSERT_TRUE(person.type(secret));
      break;
    }
  }
  // The keys went into the password field.
  ASSERT_TRUE(app.wait_state([&](const json::Value& s) {
    return TestApp::number(s, "secret_length") == static_cast<int64_t>(secret.size());
  }, 20s)) << "the password did not reach its field: " << json::to_compact(app.last().value_or(json::Value()));
  wait_ms(1500);
  cmd("capture_frame");
  const json::Value stopped = cmd("stop_session", R"({"title":null})");
  const std::filesystem::path session = stopped.find("session_dir")->as_string();
  for (int i = 0; i < 240 && cmd("get_processing_status").as_bool(); ++i) wait_ms(500);
  ASSERT_FALSE(cmd("get_processing_status").as_bool()) << "the analysis did not end";

  // The name is in the events; the password's characters in no file and not in the log.
  const std::string typed = typed_chars(session);
  EXPECT_EQ(typed, c.way == Way::late_tab ? "alicebob" : "alice") << read_file(session / "events.jsonl");
  size_t searched = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.path())) {
    if (!entry.is_regular_file() || entry.path().extension() == ".jpg") continue;
    ++searched;
    EXPECT_EQ(run_of(read_file(entry.path()), secret), "") << entry.path();
  }
  EXPECT_GT(searched, 3u);
  EXPECT_EQ(run_of(read_file(logs_.path() / "stderr"), secret), "");
  // The application shows its tree: none of its typing was left out.
  const json::Value* left_out = stopped.find("typing_left_out");
  ASSERT_NE(left_out, nullptr) << json::to_compact(stopped);
  EXPECT_EQ(json::to_compact(*left_out), "[]") << read_file(logs_.path() / "stderr");
}

// A Tab in a text of several lines (a GTK text view) is typed there: the focus stays, and the
// characters typed right after it are recorded like the ones before.
TEST_F(FocusWaitX11, TabInAMultiLineTextKeepsTheCharactersAfterIt) {
  Person person;
  ASSERT_TRUE(person.start()) << person.error();
  TestApp app;
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_state([](const json::Value& s) { return place(s, "places", "Name").has_value(); }, 30s));
  cmd("start_session", R"({"taskHint":"Journal"})");
  wait_ms(500);
  person.move(880, 260);
  keys_follow_pointer(person);
  ASSERT_TRUE(app.send("journal"));
  ASSERT_TRUE(front_is("Orvela Journal"));
  std::this_thread::sleep_for(1200ms);
  ASSERT_TRUE(person.type("ab"));
  ASSERT_TRUE(app.wait_state([](const json::Value& s) { return TestApp::text(s, "journal") == "ab"; }))
      << json::to_compact(app.last().value_or(json::Value()));
  std::this_thread::sleep_for(1200ms);
  ASSERT_TRUE(person.tap(XK_Tab));
  ASSERT_TRUE(person.type("cd"));
  ASSERT_TRUE(app.wait_state([](const json::Value& s) { return TestApp::text(s, "journal") == "ab\tcd"; }))
      << json::to_compact(app.last().value_or(json::Value()));
  wait_ms(1500);
  const json::Value stopped = cmd("stop_session", R"({"title":null})");
  const std::filesystem::path session = stopped.find("session_dir")->as_string();
  EXPECT_EQ(typed_chars(session), "abcd") << read_file(session / "events.jsonl") << read_file(logs_.path() / "stderr");
  const json::Value* left_out = stopped.find("typing_left_out");
  ASSERT_NE(left_out, nullptr) << json::to_compact(stopped);
  EXPECT_EQ(json::to_compact(*left_out), "[]");
}

// A Qt 5 program (qt5_app.py) recorded end to end: the person types a name into its Name field and
// a password into its Password field (a QLineEdit in Password mode). The password is in nothing the
// recording writes, the name is in the events and the pattern, and the program lives on.
TEST_F(FocusWaitX11, AQt5PasswordIsInNothingTheRecordingWrites) {
  const std::string name = "alicewonder";
  const std::string secret = "qzxjvkwq";
  Person person;
  ASSERT_TRUE(person.start()) << person.error();
  TestApp app;
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  const bool started = app.start(ORVELA_QT5_APP);
  ::unsetenv("QT_QPA_PLATFORM");
  ASSERT_TRUE(started);
  std::optional<json::Value> shown =
      app.wait_state([](const json::Value& s) { return place(s, "places", "Password").has_value(); }, 30s);
  ASSERT_TRUE(shown) << "the Qt 5 window did not show";
  cmd("start_session", R"({"taskHint":"Qt sign in"})");
  wait_ms(500);
  cmd("capture_frame");
  const auto [name_x, name_y] = *place(*shown, "places", "Name");
  person.click_at(name_x, name_y);
  ASSERT_TRUE(front_is("Orvela Qt5 Test"));
  ASSERT_TRUE(app.wait_state([](const json::Value& s) { return TestApp::text(s, "focus") == "Name"; }))
      << json::to_compact(app.last().value_or(json::Value()));
  keys_follow_pointer(person);
  ASSERT_TRUE(person.type(name));
  ASSERT_TRUE(app.wait_state([&](const json::Value& s) { return TestApp::text(s, "name") == name; }))
      << json::to_compact(app.last().value_or(json::Value()));
  wait_ms(1500);
  cmd("capture_frame");
  const auto [pw_x, pw_y] = *place(*shown, "places", "Password");
  person.click_at(pw_x, pw_y);
  // Qt may take the keys before the click (on a busy machine the first keys went into the Name
  // field): the person types once the field has the focus, as for the name.
  ASSERT_TRUE(app.wait_state([](const json::Value& s) { return TestApp::text(s, "focus") == "Password"; }))
      << json::to_compact(app.last().value_or(json::Value()));
  ASSERT_TRUE(person.type(secret));
  ASSERT_TRUE(app.wait_state([&](const json::Value& s) {
    return TestApp::number(s, "password_length") == static_cast<int64_t>(secret.size());
  })) << json::to_compact(app.last().value_or(json::Value()));
  wait_ms(1500);
  cmd("capture_frame");
  const json::Value stopped = cmd("stop_session", R"({"title":null})");
  const std::filesystem::path session = stopped.find("session_dir")->as_string();
  for (int i = 0; i < 240 && cmd("get_processing_status").as_bool(); ++i) wait_ms(500);
  ASSERT_FALSE(cmd("get_processing_status").as_bool()) << "the analysis did not end";

  EXPECT_EQ(typed_chars(session), name) << read_file(session / "events.jsonl");
  size_t searched = 0;
  bool name_in_pattern = false;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.path())) {
    if (!entry.is_regular_file() || entry.path().extension() == ".jpg") continue;
    ++searched;
    const std::string text = read_file(entry.path());
    EXPECT_EQ(run_of(text, secret), "") << entry.path();
    if (entry.path().parent_path().filename() == "patterns" && text.find(name) != std::string::npos) {
      name_in_pattern = true;
    }
  }
  EXPECT_GT(searched, 3u);
  EXPECT_TRUE(name_in_pattern) << "the name typed is in no pattern";
  EXPECT_EQ(run_of(read_file(logs_.path() / "stderr"), secret), "");
  // The program lives on and answers.
  ASSERT_TRUE(app.send("ping"));
  EXPECT_TRUE(app.wait_state([](const json::Value& s) { return TestApp::number(s, "pings") == 1; }))
      << "the Qt 5 program no longer answers";
}

// A password the person copied in another program and pastes with Ctrl+V into the password field:
// the shortcut is recorded, the password in nothing the recording writes, and the recorder never
// asks the clipboard's owner for what it holds (the owner notes every process that asks).
TEST_F(FocusWaitX11, APastedPasswordIsNotRecordedNorAskedForByTheRecorder) {
  const std::string secret = "qzxjvkwq";
  ClipboardOwner owner;
  ASSERT_TRUE(owner.start(secret));
  Person person;
  ASSERT_TRUE(person.start()) << person.error();
  TestApp app;
  ASSERT_TRUE(app.start());
  std::optional<json::Value> shown =
      app.wait_state([](const json::Value& s) { return place(s, "places", "Password").has_value(); }, 30s);
  ASSERT_TRUE(shown) << "the application did not show its window";
  cmd("start_session", R"({"taskHint":"Paste"})");
  wait_ms(500);
  cmd("capture_frame");
  const auto [name_x, name_y] = *place(*shown, "places", "Name");
  click_at(person, name_x, name_y, "Orvela Test App");
  ASSERT_TRUE(app.wait_state([](const json::Value& s) { return TestApp::text(s, "focus") == "Name"; }));
  ASSERT_TRUE(person.type("alice"));
  ASSERT_TRUE(app.wait_state([](const json::Value& s) { return TestApp::text(s, "name") == "alice"; }));
  std::this_thread::sleep_for(1200ms);
  const auto [pw_x, pw_y] = *place(*shown, "places", "Password");
  click_at(person, pw_x, pw_y, "Orvela Test App");
  ASSERT_TRUE(app.wait_state([](const json::Value& s) { return TestApp::text(s, "focus") == "Password"; }));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(person.key(XK_Control_L, true));
  ASSERT_TRUE(person.tap(XK_v));
  ASSERT_TRUE(person.key(XK_Control_L, false));
  ASSERT_TRUE(app.wait_state([&](const json::Value& s) {
    return TestApp::number(s, "password_length") == static_cast<int64_t>(secret.size());
  })) << "the paste did not reach the password field: " << json::to_compact(app.last().value_or(json::Value()));
  wait_ms(1500);
  cmd("capture_frame");
  const json::Value stopped = cmd("stop_session", R"({"title":null})");
  const std::filesystem::path session = stopped.find("session_dir")->as_string();
  for (int i = 0; i < 240 && cmd("get_processing_status").as_bool(); ++i) wait_ms(500);
  ASSERT_FALSE(cmd("get_processing_status").as_bool()) << "the analysis did not end";

  EXPECT_EQ(typed_chars(session), "alice") << read_file(session / "events.jsonl");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.path())) {
    if (!entry.is_regular_file() || entry.path().extension() == ".jpg") continue;
    EXPECT_EQ(run_of(read_file(entry.path()), secret), "") << entry.path();
  }
  EXPECT_EQ(run_of(read_file(logs_.path() / "stderr"), secret), "");
  // The application asked for the clipboard (the owner answers); the recorder never did.
  const std::vector<uint32_t> askers = owner.askers();
  EXPECT_NE(std::find(askers.begin(), askers.end(), static_cast<uint32_t>(app.pid())), askers.end())
      << "the application's paste was not seen asking the clipboard's owner";
  for (const uint32_t pid : askers) {
    EXPECT_NE(pid, static_cast<uint32_t>(d_->pid())) << "the recorder asked the clipboard's owner";
  }
}

// A program whose tree is not on the accessibility bus (GTK 3 without its bridge, as GTK 2 programs
// and browsers started without accessibility): what is typed in it is left out, Enter and
// shortcuts are kept, and the recording says whose typing it left out.
using NoTreeX11 = FocusWaitX11;

TEST_F(NoTreeX11, TypingInAProgramWithoutTreeIsLeftOutAndSaidSo) {
  const std::string secret = "qzxjvkwq";
  Person person;
  ASSERT_TRUE(person.start()) << person.error();
  ::setenv("NO_AT_BRIDGE", "1", 1);
  TestApp app;
  const bool started = app.start();
  ::unsetenv("NO_AT_BRIDGE");
  ASSERT_TRUE(started);
  std::optional<json::Value> shown =
      app.wait_state([](const json::Value& s) { return place(s, "places", "Name").has_value(); }, 30s);
  ASSERT_TRUE(shown) << "the application did not show its window";
  cmd("start_session", R"({"taskHint":"Sign in"})");
  wait_ms(500);
  const auto [x, y] = *place(*shown, "places", "Name");
  click_at(person, x, y, "Orvela Test App");
  ASSERT_TRUE(front_is("Orvela Test App"));
  ASSERT_TRUE(app.wait_state([](const json::Value& s) { return TestApp::text(s, "focus") == "Name"; }));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(person.type(secret));
  ASSERT_TRUE(person.tap(XK_Return));
  ASSERT_TRUE(app.wait_state([&](const json::Value& s) {
    return TestApp::text(s, "name") == secret && TestApp::number(s, "name_enters") == 1;
  }));
  wait_ms(1500);
  cmd("capture_frame");
  const json::Value stopped = cmd("stop_session", R"({"title":null})");
  const std::filesystem::path session = stopped.find("session_dir")->as_string();
  for (int i = 0; i < 240 && cmd("get_processing_status").as_bool(); ++i) wait_ms(500);

  std::vector<std::string> keys;
  for (const json::Value& e : session_events(session)) {
    if (e.find("char") != nullptr) keys.push_back("char");
    if (const json::Value* k = e.find("key"); k && k->as_string() == "Enter") keys.push_back("Enter");
  }
  EXPECT_EQ(keys, std::vector<std::string>{"Enter"}) << read_file(session / "events.jsonl");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.path())) {
    if (!entry.is_regular_file() || entry.path().extension() == ".jpg") continue;
    EXPECT_EQ(run_of(read_file(entry.path()), secret), "") << entry.path();
  }
  const std::string log = read_file(logs_.path() / "stderr");
  EXPECT_EQ(run_of(log, secret), "");
  // The application is named by its program: the class of its window's WM_CLASS.
  const std::string said = "Typing in Orvela_test_app was not recorded: ";
  const size_t at = log.find(said);
  EXPECT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(said, at + 1), std::string::npos) << "one line per application";
  const json::Value* left_out = stopped.find("typing_left_out");
  ASSERT_NE(left_out, nullptr) << json::to_compact(stopped);
  EXPECT_EQ(json::to_compact(*left_out), R"(["Orvela_test_app"])");
}

INSTANTIATE_TEST_SUITE_P(
    Ways, FocusWaitX11,
    ::testing::Values(Case{"WindowOpensWithItsPasswordFieldFocused_0ms", Way::window_opens, "late-open", 0},
                      Case{"WindowOpensWithItsPasswordFieldFocused_1ms", Way::window_opens, "late-open", 1},
                      Case{"WindowOpensWithItsPasswordFieldFocused_5ms", Way::window_opens, "late-open", 5},
                      Case{"WindowTakesTheFocusWithoutComingToTheFront_0ms", Way::window_takes_focus, "late-open unfocused", 0},
                      Case{"WindowTakesTheFocusWithoutComingToTheFront_1ms", Way::window_takes_focus, "late-open unfocused", 1},
                      Case{"WindowTakesTheFocusWithoutComingToTheFront_5ms", Way::window_takes_focus, "late-open unfocused", 5},
                      Case{"ClickIntoAnotherWindowsPasswordField_0ms", Way::click_into_other_window, "account restore", 0},
                      Case{"ClickIntoAnotherWindowsPasswordField_1ms", Way::click_into_other_window, "account restore", 1},
                      Case{"ClickIntoAnotherWindowsPasswordField_5ms", Way::click_into_other_window, "account restore", 5},
                      Case{"FocusAnnounced400msAfterATab_0ms", Way::late_tab, "account late", 0},
                      Case{"FocusAnnounced400msAfterATab_1ms", Way::late_tab, "account late", 1},
                      Case{"FocusAnnounced400msAfterATab_5ms", Way::late_tab, "account late", 5}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvela::desktop_test
