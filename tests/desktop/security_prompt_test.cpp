// A security prompt on a real X11 desktop, through the headless driver on the session's own
// facilities (orvela-ipc --x11): a replay types key by key into the test application's "Name"
// entry when GnuPG's passphrase entry (pinentry-gtk-2, which takes the keyboard while it is up)
// comes up. The typing ends there, the run waits for the person with the permission text, no key
// goes anywhere while the prompt is up, and once the prompt is gone the run goes on with its next
// step in the application.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json/value.h"
#include "base/json/writer.h"
#include "ipc_lines.h"
#include "platform/linux/desktop/facilities.h"
#include "platform/linux/desktop/xconn.h"
#include "scenario/driver_process.h"
#include "scenario/replay_lines.h"
#include "scenario/scenario_text.h"
#include "support/temp_dir.h"
#include "test_app.h"

extern char** environ;

namespace orvela::desktop_test {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

constexpr const char* kPinentry = "/usr/bin/pinentry-gtk-2";
constexpr const char* kPermission = "🔒 Windows is asking for permission — please click Yes to continue";
constexpr size_t kKeys = 600;
constexpr const char* kAppTitle = "Orvela Test App";

// Two steps in the application: kKeys "a" keys one by one, then the text "done".
std::string pattern() {
  using namespace testing::replay_lines;
  return pattern_text({typing_keys(kAppTitle, Strings(kKeys, "a")), typing(kAppTitle, "done")}, kAppTitle, "Name");
}

// pinentry-gtk-2 asked for a passphrase: its window stays up, holding the keyboard, until it is
// ended.
class Pinentry {
 public:
  bool start() {
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(kPinentry), nullptr};
    const int rc = ::posix_spawn(&pid_, kPinentry, &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    in_ = in[1];
    if (rc != 0) {
      pid_ = 0;
      return false;
    }
    const std::string ask = "SETDESC Unlock the key\nGETPIN\n";
    return ::write(in_, ask.data(), ask.size()) == static_cast<ssize_t>(ask.size());
  }

  void stop() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
  }

  ~Pinentry() { stop(); }

 private:
  pid_t pid_ = 0;
  int in_ = -1;
};

TEST(SecurityPromptX11, APassphraseEntryStopsTheTypingAndTheRunWaitsUntilItIsGone) {
  if (!std::filesystem::exists(kPinentry)) GTEST_SKIP() << kPinentry << " is not installed";
  auto conn = platform::x11::Connection::open();
  ASSERT_TRUE(conn.ok()) << conn.error();
  std::shared_ptr<platform::Windows> windows = platform::x11::make_windows(conn.value());
  ASSERT_TRUE(windows);
  const auto prompt_up = [&] {
    auto all = windows->top_level_windows();
    if (!all.ok()) return false;
    for (const platform::WindowInfo& w : *all) {
      if (w.visible && platform::window_program(w).starts_with("pinentry")) return true;
    }
    return false;
  };

  TempDir home;
  TempDir logs;
  const std::string id = testing::replay_lines::kId;
  testing::write(home.path() / "Orvela" / "patterns" / (id + ".json"), pattern());

  TestApp app;
  ASSERT_TRUE(app.start());
  std::optional<json::Value> shown =
      app.wait_state([](const json::Value& s) { return s.find("places") != nullptr; }, 30s);
  ASSERT_TRUE(shown) << "the application did not show its window";
  // The window comes up in front with the focus in "Name", where the replay's keys go.
  ASSERT_TRUE(app.wait_state([](const json::Value& s) { return TestApp::text(s, "focus") == "Name"; }, 10s));

  DriverProcess driver(x11_driver_start(home.path().string()), logs.path() / "stderr");
  const auto cmd = [&](const std::string& name, const std::string& args = "{}") {
    return ask_driver(driver, command_line(name, args));
  };
  const auto status = [&] { return cmd("get_replay_status"); };
  const auto name = [&] {
    app.wait_state([](const json::Value&) { return false; }, 100ms);
    return app.last() ? TestApp::text(*app.last(), "name") : std::string();
  };

  cmd("start_replay", R"({"patternId":")" + id + R"(","variables":{}})");
  ASSERT_TRUE(eventually([&] { return name().size() >= 10; }, 30s)) << read_file(logs.path() / "stderr");

  Pinentry pinentry;
  ASSERT_TRUE(pinentry.start());
  ASSERT_TRUE(eventually(prompt_up, 20s)) << "the passphrase entry did not show";
  // The run notices the prompt at its next key and waits at the next step.
  ASSERT_TRUE(eventually([&] { return status().find("current_action")->as_string() == kPermission; }, 10s))
      << json::to_compact(status()) << "\n" << read_file(logs.path() / "stderr");
  const std::string typed = name();
  EXPECT_LT(typed.size(), kKeys);
  EXPECT_EQ(typed, std::string(typed.size(), 'a'));
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(name(), typed) << "a key reached the application while the prompt was up";
  json::Value s = status();
  EXPECT_TRUE(s.find("running")->as_bool());
  EXPECT_EQ(s.find("current_action")->as_string(), kPermission);

  // The person deals with the prompt; the run goes on with its next step.
  pinentry.stop();
  ASSERT_TRUE(eventually([&] { return !status().find("running")->as_bool(); }, 60s))
      << read_file(logs.path() / "stderr");
  EXPECT_TRUE(eventually([&] { return name() == typed + "done"; }, 5s)) << name();
  s = status();
  EXPECT_EQ(json::to_compact(*s.find("steps_not_done")), "[1]") << json::to_compact(s) << "\n" << read_file(logs.path() / "stderr");
  const std::string log = read_file(logs.path() / "stderr");
  EXPECT_NE(log.find("NOT DONE - A security prompt is up: the input was held back"), std::string::npos) << log;

  end_driver(driver);
}

}  // namespace
}  // namespace orvela::desktop_test
