// The session in a session without its pieces: no session bus.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/linux/x11/facilities.h"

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

}  // namespace
}  // namespace orvela::platform::x11
