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
#include "platform/linux/x11/facilities.h"
#include "support/scoped_env.h"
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
  testing::TempDir dir;
  const std::string path = (dir.path() / "bus").string();
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path);

  SessionOptions options;
  options.call_timeout = 300ms;
  options.reconnect_after = 0ms;
  auto session = make_session(options);
  const auto start = Clock::now();
  EXPECT_FALSE(session->secure_desktop_up());
  EXPECT_FALSE(session->keep_awake().ok());
  EXPECT_LT(Clock::now() - start, 3s);
  ::close(listener);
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
