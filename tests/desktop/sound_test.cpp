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

#include "platform/linux/linux_platform.h"
#include "platform/linux/x11/facilities.h"
#include "platform/linux/x11/x11_platform.h"
#include "support/scoped_env.h"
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
  testing::TempDir dir;
  const std::string path = (dir.path() / "native").string();
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  // Accepts and keeps every connection, saying nothing.
  std::vector<int> accepted;
  std::thread acceptor([&] {
    for (int i = 0; i < 2; ++i) {
      const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      accepted.push_back(c);
    }
  });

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

  ::shutdown(listener, SHUT_RDWR);
  acceptor.join();
  ::close(listener);
  for (int c : accepted) ::close(c);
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
