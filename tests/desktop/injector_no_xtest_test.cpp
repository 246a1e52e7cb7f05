// The injector in a session whose X server offers no XTest: every call fails with the reason, and
// the reason is logged once for the process.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"
#include "platform/linux/desktop/facilities.h"

namespace orvela::platform::x11 {
namespace {

TEST(InjectorWithoutXTest, EveryCallFailsAndOneLineIsLogged) {
  std::mutex mu;
  std::vector<std::string> lines;
  const LogSink old = set_log_sink([&](std::string_view line) {
    std::lock_guard<std::mutex> lock(mu);
    lines.emplace_back(line);
  });
  for (int round = 0; round < 2; ++round) {
    const std::shared_ptr<Injector> injector = make_injector("");
    ASSERT_NE(injector, nullptr);
    const Status results[] = {injector->send_key(vk::kReturn, true), injector->send_text("a"),
                              injector->move_pointer({1, 1}),
                              injector->send_button(PointerButton::left, true),
                              injector->send_wheel(0, 120)};
    for (const Status& s : results) {
      ASSERT_FALSE(s.ok());
      EXPECT_NE(s.error().find("XTest"), std::string::npos) << s.error();
    }
    EXPECT_FALSE(injector->pointer_position().ok());
  }
  set_log_sink(old);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("XTest"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace orvela::platform::x11
