// The accessibility facility in a session without a D-Bus session bus (x-session --no-dbus): every
// call fails at once with a clear text, and the process logs why once.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "platform/linux/x11/facilities.h"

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
    std::shared_ptr<Accessibility> a11y = make_accessibility(options);
    ASSERT_NE(a11y, nullptr);
    const auto start = Clock::now();
    const std::string expected = "accessibility is not available";
    const auto check = [&](bool failed, const std::string& text, const char* call) {
      EXPECT_TRUE(failed) << call;
      EXPECT_NE(text.find(expected), std::string::npos) << call << ": " << text;
    };
    Found<Element> at = a11y->element_at(Point{10, 10});
    check(at.failed(), at.failed() ? at.error() : "", "element_at");
    Found<ElementNode> window = a11y->window_element(1, 3);
    // Without the window the handle names, the answer is none before the bus is asked.
    EXPECT_FALSE(window.found());
    Found<ElementNode> tree = a11y->element_tree(1, 3);
    EXPECT_FALSE(tree.found());
    Found<Element> first = a11y->find_first(kWholeTree, [](const Element&) { return true; });
    check(first.failed(), first.failed() ? first.error() : "", "find_first");
    Result<std::vector<Element>> tops = a11y->top_level_elements();
    check(!tops.ok(), tops.ok() ? "" : tops.error(), "top_level_elements");
    Found<Element> focused = a11y->focused_element();
    check(focused.failed(), focused.failed() ? focused.error() : "", "focused_element");
    EXPECT_FALSE(a11y->invoke(1).ok());
    // The focus thread has tried the bus by now or soon: the password question names why.
    const auto deadline = Clock::now() + 5s;
    Found<bool> password = a11y->focused_is_password();
    while (password.failed() && password.error().find(expected) == std::string::npos &&
           Clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
      password = a11y->focused_is_password();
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

}  // namespace
}  // namespace orvela::platform::x11
