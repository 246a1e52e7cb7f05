// A person types a password the very moment its field takes the keys, in the ways the focus gets
// there without a focus the toolkit tells at once: a window that opens with its keys going into its
// password field (the toolkit tells that focus 400 ms later), a click into the password field of a
// window that is not in front (the window first restores its own focus, a text field, and tells
// it), and a Tab after which the keys go into the password field while the toolkit tells (and
// answers) the new focus only 400 ms later, as Chromium does. The keys follow 0, 1 or 5 ms after the window got the X input
// focus (opened, or clicked into), or after the Tab, as one burst, on the core keyboard and pointer (the keyboard goes where
// the window manager gave the X input focus). Recorded through orvela-ipc --x11 in the test
// application (GTK 3): the name typed before is kept, and no run of three characters of the password is in any
// file the recording wrote (events, frames' texts, patterns, brain, replay memory) nor in the log.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json/value.h"
#include "ipc_lines.h"
#include "core_input.h"
#include "platform/linux/desktop/facilities.h"
#include "scenario/driver_process.h"
#include "support/temp_dir.h"
#include "test_app.h"

namespace orvela::desktop_test {
namespace {

using namespace std::chrono_literals;
using testing::DriverProcess;
using testing::DriverStart;
using testing::TempDir;

std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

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

enum class Way { window_opens, click_into_other_window, late_tab };

struct Case {
  const char* name;
  Way way;
  const char* options;  // of the sign-in window
  int gap_ms;
};

class FocusWaitX11 : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    DriverStart start{home_.path().string(), std::nullopt, {}, {}, {"--x11"}};
    d_.emplace(start, logs_.path() / "stderr");
    Result<std::shared_ptr<platform::x11::Connection>> conn = platform::x11::Connection::open();
    ASSERT_TRUE(conn.ok()) << conn.error();
    windows_ = platform::x11::make_windows(conn.value());
  }

  void TearDown() override {
    if (!d_) return;
    d_->close_input();
    while (d_->read_line(std::chrono::seconds(60))) {
    }
    d_->wait(std::chrono::seconds(60));
  }

  json::Value cmd(const std::string& name, const std::string& args = "{}") {
    return ask_driver(*d_, command_line(name, args));
  }
  void wait_ms(int ms) { ask_driver(*d_, R"({"sim":"wait","args":{"ms":)" + std::to_string(ms) + "}}"); }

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
  CoreInput person;
  ASSERT_TRUE(person.ok());
  TestApp app;
  ASSERT_TRUE(app.start());
  std::optional<json::Value> shown =
      app.wait_state([](const json::Value& s) { return place(s, "places", "Name").has_value(); }, 30s);
  ASSERT_TRUE(shown) << "the application did not show its window";
  if (c.way != Way::window_opens) {
    ASSERT_TRUE(app.send(std::string("sign-in ") + c.options));
    ASSERT_TRUE(app.wait_state(
        [](const json::Value& s) { return place(s, "sign_in_places", "Secret").has_value(); }, 30s));
    ASSERT_TRUE(front_is("Orvela Sign In"));
  }

  cmd("start_session", R"({"taskHint":"Sign in"})");
  wait_ms(500);
  cmd("capture_frame");
  // The person types a name in the main window first.
  const auto [name_x, name_y] = *place(*shown, "places", "Name");
  person.click_at(name_x, name_y);
  ASSERT_TRUE(front_is("Orvela Test App"));
  ASSERT_TRUE(app.wait_state([](const json::Value& s) { return TestApp::text(s, "focus") == "Name"; }))
      << json::to_compact(app.last().value_or(json::Value()));
  ASSERT_TRUE(person.type("alice"));
  ASSERT_TRUE(app.wait_state([](const json::Value& s) { return TestApp::text(s, "name") == "alice"; }));
  std::this_thread::sleep_for(1200ms);

  switch (c.way) {
    case Way::window_opens: {
      // The person's keys go to the window under their pointer: where the window will open.
      person.move(880, 260);
      ASSERT_TRUE(app.send(std::string("sign-in ") + c.options));
      ASSERT_TRUE(front_is("Orvela Sign In")) << "the sign-in window did not get the focus";
      std::this_thread::sleep_for(std::chrono::milliseconds(c.gap_ms));
      // A burst, then the rest at a person's pace.
      ASSERT_TRUE(person.type(secret.substr(0, 3)));
      for (const char ch : secret.substr(3)) {
        std::this_thread::sleep_for(40ms);
        ASSERT_TRUE(person.type(std::string(1, ch)));
      }
      break;
    }
    case Way::click_into_other_window: {
      const std::optional<json::Value> state = app.last();
      const auto [x, y] = *place(*state, "sign_in_places", "Secret");
      person.click_at(x, y);
      // The keys go where the window manager sends the keyboard: the clicked window once it has the
      // X input focus.
      ASSERT_TRUE(front_is("Orvela Sign In"));
      std::this_thread::sleep_for(std::chrono::milliseconds(c.gap_ms));
      ASSERT_TRUE(person.type(secret));
      break;
    }
    case Way::late_tab: {
      const std::optional<json::Value> state = app.last();
      const auto [x, y] = *place(*state, "sign_in_places", "Account");
      person.click_at(x, y);
      ASSERT_TRUE(front_is("Orvela Sign In"));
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
  std::string typed;
  std::istringstream events(read_file(session / "events.jsonl"));
  for (std::string line; std::getline(events, line);) {
    Result<json::Value> e = json::parse(line);
    ASSERT_TRUE(e.ok()) << line;
    if (const json::Value* ch = e.value().find("char")) typed += ch->as_string();
  }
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
  EXPECT_EQ(json::to_compact(*left_out), "[]");
}

// A program whose tree is not on the accessibility bus (GTK 3 without its bridge, as GTK 2 programs
// and browsers started without accessibility): what is typed in it is left out, Enter and
// shortcuts are kept, and the recording says whose typing it left out.
using NoTreeX11 = FocusWaitX11;

TEST_F(NoTreeX11, TypingInAProgramWithoutTreeIsLeftOutAndSaidSo) {
  const std::string secret = "qzxjvkwq";
  CoreInput person;
  ASSERT_TRUE(person.ok());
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
  person.click_at(x, y);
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
  std::istringstream events(read_file(session / "events.jsonl"));
  for (std::string line; std::getline(events, line);) {
    Result<json::Value> e = json::parse(line);
    ASSERT_TRUE(e.ok()) << line;
    if (e.value().find("char") != nullptr) keys.push_back("char");
    if (const json::Value* k = e.value().find("key"); k && k->as_string() == "Enter") keys.push_back("Enter");
  }
  EXPECT_EQ(keys, std::vector<std::string>{"Enter"}) << read_file(session / "events.jsonl");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.path())) {
    if (!entry.is_regular_file() || entry.path().extension() == ".jpg") continue;
    EXPECT_EQ(run_of(read_file(entry.path()), secret), "") << entry.path();
  }
  const std::string log = read_file(logs_.path() / "stderr");
  EXPECT_EQ(run_of(log, secret), "");
  const std::string said = "Typing in Orvela Test App was not recorded: ";
  const size_t at = log.find(said);
  EXPECT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(said, at + 1), std::string::npos) << "one line per application";
  const json::Value* left_out = stopped.find("typing_left_out");
  ASSERT_NE(left_out, nullptr) << json::to_compact(stopped);
  EXPECT_EQ(json::to_compact(*left_out), R"(["Orvela Test App"])");
}

INSTANTIATE_TEST_SUITE_P(
    Ways, FocusWaitX11,
    ::testing::Values(Case{"WindowOpensWithItsPasswordFieldFocused_0ms", Way::window_opens, "late-open", 0},
                      Case{"WindowOpensWithItsPasswordFieldFocused_1ms", Way::window_opens, "late-open", 1},
                      Case{"WindowOpensWithItsPasswordFieldFocused_5ms", Way::window_opens, "late-open", 5},
                      Case{"ClickIntoAnotherWindowsPasswordField_0ms", Way::click_into_other_window, "account restore", 0},
                      Case{"ClickIntoAnotherWindowsPasswordField_1ms", Way::click_into_other_window, "account restore", 1},
                      Case{"ClickIntoAnotherWindowsPasswordField_5ms", Way::click_into_other_window, "account restore", 5},
                      Case{"FocusAnnounced400msAfterATab_0ms", Way::late_tab, "account late", 0},
                      Case{"FocusAnnounced400msAfterATab_1ms", Way::late_tab, "account late", 1},
                      Case{"FocusAnnounced400msAfterATab_5ms", Way::late_tab, "account late", 5}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvela::desktop_test
