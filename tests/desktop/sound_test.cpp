// The sound device when the sound server is absent or never answers.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/desktop/facilities.h"
#include "platform/linux/desktop/x11_platform.h"
#include "platform/linux/linux_platform.h"
#include "support/scoped_env.h"
#include "silent_socket.h"
#include "support/temp_dir.h"

namespace orvela::platform::x11 {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string describe(const Found<std::string>& f) {
  return f.found() ? "found " + *f : f.none() ? "none" : "failed " + f.error();
}

TEST(X11Sound, WithoutASoundServerTheKernelsCardIsAnswered) {
  testing::ScopedEnv server("PULSE_SERVER", "unix:/nonexistent/orvela/pulse/native");
  auto inner = std::make_shared<linux_backend::LinuxSystem>();
  const std::string expected = describe(inner->sound_device());
  SoundOptions options;
  options.timeout = 500ms;
  auto start = Clock::now();
  Found<std::string> direct = sound_server_output(options);
  EXPECT_TRUE(direct.failed()) << describe(direct);
  auto system = with_sound_server(inner, options);
  EXPECT_EQ(describe(system->sound_device()), expected);
  EXPECT_LT(Clock::now() - start, 5s);  // the time-out and no more, give or take a loaded machine
  EXPECT_EQ(system->os_text(), inner->os_text());
}

TEST(X11Sound, ASoundServerThatNeverAnswersIsGivenUpInTime) {
  desktop_test::SilentSocket silent;
  ASSERT_TRUE(silent.listening());
  const std::string path = silent.path();

  SoundOptions options;
  options.server = "unix:" + path;
  options.timeout = 400ms;
  auto start = Clock::now();
  Found<std::string> direct = sound_server_output(options);
  EXPECT_TRUE(direct.failed()) << describe(direct);
  EXPECT_LT(Clock::now() - start, 5s);  // the time-out and no more, give or take a loaded machine

  auto inner = std::make_shared<linux_backend::LinuxSystem>();
  auto system = with_sound_server(inner, options);
  start = Clock::now();
  EXPECT_EQ(describe(system->sound_device()), describe(inner->sound_device()));
  EXPECT_LT(Clock::now() - start, 5s);  // the time-out and no more, give or take a loaded machine
}
// A system facility whose answers the test knows.
class KnownSystem final : public System {
 public:
  std::optional<std::filesystem::path> profile_folder() override { return "/home/known"; }
  std::optional<std::string> env(const std::string&) override { return std::nullopt; }
  void set_env(const std::string&, const std::string&) override {}
  void unset_env(const std::string&) override {}
  Found<std::string> sound_device() override { return std::string("Known Card"); }
  std::string os_text() override { return "Linux known"; }
};

TEST(X11Sound, TheDesktopFacilitiesAskTheSoundServerFirst) {
  testing::ScopedEnv server("PULSE_SERVER", "unix:/nonexistent/orvela/pulse/native");
  Platform p;
  auto known = std::make_shared<KnownSystem>();
  p.system = known;
  add_desktop_facilities(p);
  ASSERT_TRUE(p.system);
  EXPECT_NE(p.system, std::shared_ptr<System>(known));
  EXPECT_EQ(describe(p.system->sound_device()), "found Known Card");
  EXPECT_EQ(p.system->os_text(), "Linux known");
  EXPECT_EQ(p.system->profile_folder(), std::filesystem::path("/home/known"));

  Platform without;
  add_desktop_facilities(without);
  EXPECT_FALSE(without.system);
}

}  // namespace
}  // namespace orvela::platform::x11
