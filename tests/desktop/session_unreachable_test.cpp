// The session and the clipboard in a session without its pieces: no session bus (or one that never
// answers), no X display.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"
#include "platform/linux/desktop/facilities.h"
#include "support/scoped_env.h"
#include "silent_socket.h"
#include "support/temp_dir.h"

namespace orvela::platform::x11 {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

TEST(X11Unreachable, WithoutASessionBusTheScreenIsUnlockedAndKeepAwakeFails) {
  auto session = make_session();
  const auto start = Clock::now();
  EXPECT_FALSE(session->secure_desktop_up());
  Found<std::string> name = session->input_desktop_name();
  ASSERT_TRUE(name.found());
  EXPECT_EQ(*name, "Default");
  auto r = session->keep_awake();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("session bus"), std::string::npos) << r.error();
  EXPECT_LT(Clock::now() - start, 2s);
}

TEST(X11Unreachable, ASessionBusThatNeverAnswersHoldsNothingUp) {
  // A bus socket that takes the connection and never says a word.
  desktop_test::SilentSocket silent;
  ASSERT_TRUE(silent.listening());
  const std::string path = silent.path();
  testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path);

  SessionOptions options;
  options.call_timeout = 300ms;
  options.reconnect_after = 0ms;
  auto session = make_session(options);
  const auto start = Clock::now();
  EXPECT_FALSE(session->secure_desktop_up());
  EXPECT_FALSE(session->keep_awake().ok());
  EXPECT_LT(Clock::now() - start, 3s);
}

TEST(X11Unreachable, WithoutADisplayTheClipboardFailsWithOneLogLine) {
  ::unsetenv("DISPLAY");
  std::mutex mu;
  std::vector<std::string> lines;
  LogSink old = set_log_sink([&](std::string_view line) {
    std::lock_guard<std::mutex> lock(mu);
    lines.emplace_back(line);
  });
  auto clipboard = make_clipboard({});
  EXPECT_TRUE(clipboard->clipboard_text().failed());
  EXPECT_FALSE(clipboard->set_clipboard_text("x").ok());
  EXPECT_TRUE(make_clipboard({})->clipboard_text().failed());
  set_log_sink(old);
  ASSERT_EQ(lines.size(), 1u) << lines[0] << "\n" << lines[1];
  EXPECT_NE(lines[0].find("clipboard"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("display"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace orvela::platform::x11
