// The accessibility facility in a session without a D-Bus session bus (x-session --no-dbus): every
// call fails at once with a clear text, and the process logs why once; a bus that comes later (a
// session bus started here at the address the session gives) is taken up, and one that goes away
// again gives failures, not a hang.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "platform/linux/desktop/facilities.h"

namespace orvela::platform::x11 {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(AccessibilityWithoutBus, EveryCallFailsWithAClearTextAndOneLogLine) {
  std::mutex mu;
  std::vector<std::string> lines;
  const LogSink old = set_log_sink([&](std::string_view line) {
    std::lock_guard lock(mu);
    lines.emplace_back(line);
  });
  for (int round = 0; round < 2; ++round) {
    AccessibilityOptions options;
    options.reconnect_interval = 50ms;
    std::shared_ptr<Accessibility> accessibility = make_accessibility(options);
    ASSERT_NE(accessibility, nullptr);
    const auto start = Clock::now();
    const std::string expected = "accessibility is not available";
    const auto check = [&](bool failed, const std::string& text, const char* call) {
      EXPECT_TRUE(failed) << call;
      EXPECT_NE(text.find(expected), std::string::npos) << call << ": " << text;
    };
    Found<Element> at = accessibility->element_at(Point{10, 10});
    check(at.failed(), at.failed() ? at.error() : "", "element_at");
    Found<ElementNode> window = accessibility->window_element(1, 3);
    // Without the window the handle names, the answer is none before the bus is asked.
    EXPECT_FALSE(window.found());
    Found<ElementNode> tree = accessibility->element_tree(1, 3);
    EXPECT_FALSE(tree.found());
    Found<Element> first = accessibility->find_first(kWholeTree, [](const Element&) { return true; });
    check(first.failed(), first.failed() ? first.error() : "", "find_first");
    Result<std::vector<Element>> tops = accessibility->top_level_elements();
    check(!tops.ok(), tops.ok() ? "" : tops.error(), "top_level_elements");
    Found<Element> focused = accessibility->focused_element();
    check(focused.failed(), focused.failed() ? focused.error() : "", "focused_element");
    EXPECT_FALSE(accessibility->invoke(1).ok());
    // The focus thread has tried the bus by now or soon: the password question names why.
    const auto deadline = Clock::now() + 5s;
    Found<bool> password = accessibility->focused_is_password();
    while (password.failed() && password.error().find(expected) == std::string::npos &&
           Clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
      password = accessibility->focused_is_password();
    }
    check(password.failed(), password.failed() ? password.error() : "", "focused_is_password");
    EXPECT_LT(Clock::now() - start, 5s);
  }
  set_log_sink(old);
  std::lock_guard lock(mu);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Accessibility"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("bus"), std::string::npos) << lines[0];
}

extern "C" char** environ;

// A session bus of the test's own at the address DBUS_SESSION_BUS_ADDRESS names.
class OwnSessionBus {
 public:
  bool start() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address) return false;
    address_ = address;
    const std::string prefix = "unix:path=";
    if (address_.rfind(prefix, 0) != 0) return false;
    socket_ = address_.substr(prefix.size());
    std::string arg = "--address=" + address_;
    char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>("--session"),
                    const_cast<char*>("--nofork"), const_cast<char*>("--nopidfile"), arg.data(),
                    nullptr};
    if (::posix_spawnp(&pid_, "dbus-daemon", nullptr, nullptr, argv, environ) != 0) return false;
    const auto deadline = Clock::now() + 10s;
    struct stat st {};
    while (::stat(socket_.c_str(), &st) != 0) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = 0;
      ::unlink(socket_.c_str());
    }
  }
  ~OwnSessionBus() { stop(); }

 private:
  std::string address_;
  std::string socket_;
  pid_t pid_ = 0;
};

TEST(AccessibilityWithoutBus, ABusThatComesLaterIsTakenUpAndOneThatGoesGivesFailures) {
  AccessibilityOptions options;
  options.reconnect_interval = 50ms;
  options.call_timeout = 2s;
  std::shared_ptr<Accessibility> accessibility = make_accessibility(options);
  ASSERT_FALSE(accessibility->top_level_elements().ok());

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    OwnSessionBus bus;
    ASSERT_TRUE(bus.start());
    // The accessibility bus is started on demand by the session bus; the facility finds it.
    bool up = false;
    const auto deadline = Clock::now() + 15s;
    while (!up && Clock::now() < deadline) {
      Result<std::vector<Element>> tops = accessibility->top_level_elements();
      up = tops.ok();
      if (!up && Clock::now() + 1s > deadline) ADD_FAILURE() << tops.error();
      if (!up) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(up);
    // With no application on it nothing has the focus, once the first search has answered.
    bool known = false;
    while (!known && Clock::now() < deadline) {
      Found<bool> p = accessibility->focused_is_password();
      known = p.none();
      if (!known) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(known);

    bus.stop();
    // The accessibility bus ends with the session; the calls fail within the time-out.
    bool down = false;
    const auto gone_deadline = Clock::now() + 15s;
    while (!down && Clock::now() < gone_deadline) {
      const auto start = Clock::now();
      Result<std::vector<Element>> tops = accessibility->top_level_elements();
      EXPECT_LT(Clock::now() - start, 5s);
      down = !tops.ok();
      if (!down) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(down);
  }
}

}  // namespace
}  // namespace orvela::platform::x11
