// The accessibility facility over AT-SPI against a Qt 5 program (qt5_app.py, PyQt5), in a session
// of its own (x-session --wm). Qt 5's accessibility bridge dies on some questions that other
// toolkits answer (all of an element's properties at once); every reading the facility does must
// leave the program alive, and its password field must be known as one.
//
// Qt builds its tree on the accessibility bus only when accessibility is on: the program is started
// with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "accessibility_session.h"
#include "platform/linux/desktop/facilities.h"
#include "test_app.h"

namespace orvela::platform::x11 {
namespace {

using desktop_test::contains;
using desktop_test::find_in;
using desktop_test::TestApp;
using namespace std::chrono_literals;

constexpr const char* kTitle = "Orvela Qt5 Test";

bool eventually(const std::function<bool()>& test, std::chrono::milliseconds timeout = 10s) {
  return desktop_test::eventually(test, timeout, 20ms);
}

std::string describe(const Found<Element>& e) {
  if (e.failed()) return e.error();
  if (e.none()) return "none";
  return "\"" + e->name + "\" type " + std::to_string(e->control_type);
}

class AccessibilityQt5Test : public ::testing::Test {
 public:
  void SetUp() override {
    // The facility first: it starts the accessibility bus, which the program's bridge looks for.
    ASSERT_NO_FATAL_FAILURE(desktop_test::open_accessibility(x_, accessibility_));
    ::setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    const bool started = app_.start(ORVELA_QT5_APP);
    ::unsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
    ::unsetenv("QT_QPA_PLATFORM");
    ASSERT_TRUE(started);
    ASSERT_TRUE(app_.wait_ready(20s)) << (alive() ? "the Qt 5 program did not start (python3-pyqt5 installed?)"
                                                  : "the Qt 5 program " + end() + " as it started");
    ASSERT_TRUE(eventually([&] { return (window_ = app_window()) != 0; }));
    // Its tree on the bus, as the facility reads it (the reading that killed it before).
    ASSERT_TRUE(eventually([&] {
      if (!alive()) return true;
      Found<ElementNode> t = accessibility_->window_element(window_, kWholeTree);
      return t.found() && find_in(*t, "Save") && find_in(*t, "Password");
    })) << "the Qt 5 program's tree did not come";
    ASSERT_TRUE(alive()) << "the Qt 5 program " << end() << " while its window was read";
  }

  void TearDown() override { app_.stop(); }

  // Whether the program is still running (left unreaped for TestApp::stop).
  bool alive() {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(app_.pid()), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    return info.si_pid == 0;
  }

  // How the program ended, when it has.
  std::string end() {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(app_.pid()), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return "is gone";
    if (info.si_pid == 0) return "runs";
    if (info.si_code == CLD_EXITED) return "exited with " + std::to_string(info.si_status);
    return "was killed by signal " + std::to_string(info.si_status) + " (" + ::strsignal(info.si_status) + ")";
  }

  // Alive and still answering.
  void expect_alive_and_answering(const std::string& after) {
    EXPECT_TRUE(alive()) << "the Qt 5 program " << end() << " after " << after;
    if (!alive()) return;
    const int64_t pings = TestApp::number(*app_.last(), "pings");
    ASSERT_TRUE(app_.send("ping"));
    EXPECT_TRUE(app_.wait_state([&](const json::Value& s) { return TestApp::number(s, "pings") == pings + 1; }))
        << "the Qt 5 program stopped answering after " << after;
  }

  xcb_window_t app_window() { return desktop_test::managed_window(*x_, app_.pid(), kTitle); }

  // A widget's centre on the screen, as the program tells it.
  Point place(const std::string& name) {
    const json::Value* places = app_.last() ? app_.last()->find("places") : nullptr;
    const json::Value* p = places ? places->find(name) : nullptr;
    if (!p || !p->is_array() || p->as_array().size() != 2) return Point{-1, -1};
    return Point{static_cast<int32_t>(p->as_array()[0].as_i64()), static_cast<int32_t>(p->as_array()[1].as_i64())};
  }

  uint8_t keycode(xcb_keysym_t wanted) {
    const xcb_setup_t* setup = xcb_get_setup(x_->get());
    const uint8_t first = setup->min_keycode;
    const uint8_t count = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    auto map = reply(*x_, xcb_get_keyboard_mapping_reply, xcb_get_keyboard_mapping(x_->get(), first, count));
    if (!map.ok()) return 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map->get());
    const int per = (*map)->keysyms_per_keycode;
    for (int i = 0; i < count; ++i) {
      if (per > 0 && syms[i * per] == wanted) return static_cast<uint8_t>(first + i);
    }
    return 0;
  }

  void key(uint8_t code, bool down) {
    xcb_test_fake_input(x_->get(), down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0,
                        0, 0);
    xcb_flush(x_->get());
  }

  void click_at(Point p) {
    xcb_test_fake_input(x_->get(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, x_->root(), static_cast<int16_t>(p.x),
                        static_cast<int16_t>(p.y), 0);
    xcb_test_fake_input(x_->get(), XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(x_->get(), XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(x_->get());
  }

  std::shared_ptr<Connection> x_;
  TestApp app_;
  xcb_window_t window_ = 0;
  std::shared_ptr<Accessibility> accessibility_;
};

// Each reading the facility offers, against the Qt 5 window: what it gives, and the program alive
// and answering afterwards.
struct Reading {
  const char* name;
  std::function<void(AccessibilityQt5Test&, Accessibility&)> check;
};

void PrintTo(const Reading& r, std::ostream* out) { *out << r.name; }

class AccessibilityQt5ReadingTest : public AccessibilityQt5Test,
                                    public ::testing::WithParamInterface<Reading> {};

TEST_P(AccessibilityQt5ReadingTest, LeavesTheProgramAlive) {
  GetParam().check(*this, *accessibility_);
  // Once more: a program that dies of a question may take a moment to go.
  GetParam().check(*this, *accessibility_);
  expect_alive_and_answering(GetParam().name);
}

const Reading kReadings[] = {
    {"ElementAtEachWidget",
     [](AccessibilityQt5Test& t, Accessibility& a) {
       struct Widget {
         const char* name;
         int32_t type;
         bool password;
       };
       for (const Widget& w : {Widget{"Name", control_type::kEdit, false},
                               Widget{"Password", control_type::kEdit, true},
                               Widget{"Save", control_type::kButton, false}}) {
         SCOPED_TRACE(w.name);
         const Point p = t.place(w.name);
         Found<Element> e = a.element_at(p);
         ASSERT_TRUE(e.found()) << describe(e);
         EXPECT_EQ(e->name, w.name);
         EXPECT_EQ(e->control_type, w.type);
         EXPECT_EQ(e->is_password, w.password);
         EXPECT_TRUE(contains(e->rect, p));
         EXPECT_EQ(e->process_id, static_cast<uint32_t>(t.app_.pid()));
       }
     }},
    {"IdentityAtThePasswordField",
     [](AccessibilityQt5Test& t, Accessibility& a) {
       Found<ElementIdentity> id = a.identity_at(t.place("Password"));
       ASSERT_TRUE(id.found()) << (id.failed() ? id.error() : "none");
       EXPECT_EQ(id->element.name, "Password");
       EXPECT_TRUE(id->element.is_password);
       EXPECT_EQ(id->window, t.window_);
       EXPECT_FALSE(id->path.empty());
     }},
    {"WindowTree",
     [](AccessibilityQt5Test& t, Accessibility& a) {
       Found<ElementNode> tree = a.window_element(t.window_, kWholeTree);
       ASSERT_TRUE(tree.found()) << (tree.failed() ? tree.error() : "none");
       EXPECT_EQ(tree->element.name, kTitle);
       EXPECT_EQ(tree->element.native_window, t.window_);
       const Element* password = find_in(*tree, "Password");
       ASSERT_NE(password, nullptr);
       EXPECT_TRUE(password->is_password);
       const Element* name = find_in(*tree, "Name");
       ASSERT_NE(name, nullptr);
       EXPECT_FALSE(name->is_password);
       Found<ElementNode> again = a.element_tree(tree->element.ref, kWholeTree);
       ASSERT_TRUE(again.found()) << (again.failed() ? again.error() : "none");
       EXPECT_NE(find_in(*again, "Save"), nullptr);
     }},
    {"SearchesOverEveryWindow",
     [](AccessibilityQt5Test& t, Accessibility& a) {
       Found<Element> save = a.find_first(kWholeTree, [](const Element& e) { return e.name == "Save"; });
       ASSERT_TRUE(save.found()) << describe(save);
       EXPECT_EQ(save->control_type, control_type::kButton);
       EXPECT_EQ(save->process_id, static_cast<uint32_t>(t.app_.pid()));
       Found<Element> password = a.find_first(kWholeTree, [](const Element& e) { return e.is_password; });
       ASSERT_TRUE(password.found()) << describe(password);
       EXPECT_EQ(password->name, "Password");
       Result<std::vector<Element>> tops = a.top_level_elements();
       ASSERT_TRUE(tops.ok()) << tops.error();
       ASSERT_FALSE(tops->empty());
       EXPECT_EQ(tops->front().name, kTitle);
       EXPECT_EQ(tops->front().native_window, t.window_);
     }},
    {"FocusedElement",
     [](AccessibilityQt5Test& t, Accessibility& a) {
       ASSERT_TRUE(t.app_.send("focus Name"));
       ASSERT_TRUE(t.app_.wait_state([](const json::Value& s) { return TestApp::text(s, "focus") == "Name"; }));
       EXPECT_TRUE(eventually([&] {
         Found<Element> f = a.focused_element();
         return f.found() && f->name == "Name" && !f->is_password;
       }));
       Found<bool> password = a.focused_is_password();
       ASSERT_TRUE(password.found()) << (password.failed() ? password.error() : "none");
       EXPECT_FALSE(password.value());
     }},
    {"InvokeTheButton",
     [](AccessibilityQt5Test& t, Accessibility& a) {
       Found<Element> save = a.element_at(t.place("Save"));
       ASSERT_TRUE(save.found()) << describe(save);
       const int64_t saves = TestApp::number(*t.app_.last(), "saves");
       Result<bool> done = a.invoke(save->ref);
       ASSERT_TRUE(done.ok()) << done.error();
       EXPECT_TRUE(done.value());
       EXPECT_TRUE(t.app_.wait_state(
           [&](const json::Value& s) { return TestApp::number(s, "saves") == saves + 1; }));
     }},
};

INSTANTIATE_TEST_SUITE_P(Readings, AccessibilityQt5ReadingTest, ::testing::ValuesIn(kReadings),
                         [](const ::testing::TestParamInfo<Reading>& i) { return std::string(i.param.name); });

// Keys typed into the Qt 5 password field: at every key the facility says the focus is in a
// password field (the recorder drops those keys), and the keys went there.
TEST_F(AccessibilityQt5Test, TypingIntoThePasswordFieldIsTypingIntoAPasswordField) {
  const uint8_t letter = keycode('x');
  ASSERT_NE(letter, 0);
  // Into the field by a click, as a person does: the focus comes as the program announces it.
  uint64_t seen = accessibility_->focus_changes();
  click_at(place("Password"));
  ASSERT_TRUE(app_.wait_state([](const json::Value& s) { return TestApp::text(s, "focus") == "Password"; }));
  EXPECT_TRUE(accessibility_->wait_focus_change(seen, 5s)) << "the program's focus event was not heard";
  ASSERT_TRUE(eventually([&] {
    Found<bool> p = accessibility_->focused_is_password();
    return p.found() && p.value();
  })) << "the password field's focus was not seen as a password field's";
  for (int i = 0; i < 5; ++i) {
    key(letter, true);
    Found<bool> p = accessibility_->focused_is_password();
    EXPECT_TRUE(p.found() && p.value()) << "key " << i << ": "
                                        << (p.failed() ? p.error() : p.none() ? "none" : "not a password field");
    key(letter, false);
    ASSERT_TRUE(app_.wait_state(
        [&](const json::Value& s) { return TestApp::number(s, "password_length") == i + 1; }));
  }
  EXPECT_EQ(TestApp::text(*app_.last(), "name"), "");
  Found<Element> focused = accessibility_->focused_element();
  ASSERT_TRUE(focused.found()) << describe(focused);
  EXPECT_EQ(focused->name, "Password");
  EXPECT_TRUE(focused->is_password);

  // Back in the name field: no password field.
  seen = accessibility_->focus_changes();
  click_at(place("Name"));
  ASSERT_TRUE(app_.wait_state([](const json::Value& s) { return TestApp::text(s, "focus") == "Name"; }));
  EXPECT_TRUE(accessibility_->wait_focus_change(seen, 5s)) << "the program's focus event was not heard";
  std::string last;
  EXPECT_TRUE(eventually([&] {
    Found<bool> p = accessibility_->focused_is_password();
    last = p.failed() ? p.error() : p.none() ? "none" : p.value() ? "a password field" : "no password field";
    return p.found() && !p.value();
  })) << last;
  expect_alive_and_answering("typing");
}

// A window taken off the screen (as a window that closes is first) is read no further; one that is
// only iconified still is.
struct Away {
  const char* name;
  const char* command;
  const char* state;
  bool read;
};

void PrintTo(const Away& a, std::ostream* out) { *out << a.name; }

class AccessibilityQt5AwayTest : public AccessibilityQt5Test, public ::testing::WithParamInterface<Away> {};

TEST_P(AccessibilityQt5AwayTest, AWindowIsReadOnlyWhileItIsOpen) {
  const Away& away = GetParam();
  const Point save = place("Save");
  ASSERT_TRUE(app_.send(away.command));
  ASSERT_TRUE(app_.wait_state([&](const json::Value& s) {
    const json::Value* v = s.find(away.state);
    return v && v->is_bool() && v->as_bool() == (std::string_view(away.state) == "minimized");
  }));
  // Off the screen as the X server tells it.
  ASSERT_TRUE(eventually([&] {
    auto a = reply(*x_, xcb_get_window_attributes_reply, xcb_get_window_attributes(x_->get(), window_));
    return !a.ok() || (*a)->map_state != XCB_MAP_STATE_VIEWABLE;
  }));
  Found<ElementNode> tree = accessibility_->window_element(window_, kWholeTree);
  ASSERT_FALSE(tree.failed()) << tree.error();

  EXPECT_EQ(tree.found(), away.read);
  if (tree.found()) {
    EXPECT_NE(find_in(*tree, "Save"), nullptr);
  }
  // Nothing of it at a point where it was.
  Found<Element> at = accessibility_->element_at(save);
  ASSERT_FALSE(at.failed()) << at.error();
  EXPECT_TRUE(at.none()) << describe(at);
  expect_alive_and_answering(away.name);
}

INSTANTIATE_TEST_SUITE_P(Windows, AccessibilityQt5AwayTest,
                         ::testing::Values(Away{"Hidden", "hide", "shown", false},
                                           Away{"Minimized", "minimize", "minimized", true}),
                         [](const ::testing::TestParamInfo<Away>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace orvela::platform::x11
