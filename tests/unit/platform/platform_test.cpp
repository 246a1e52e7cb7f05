#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/linux/linux_platform.h"
#include "platform/sim/sim_system.h"

namespace orvela::platform {
namespace {

// Restores an environment variable at scope exit.
class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : name_(name) {
    if (const char* v = ::getenv(name)) old_ = v;
  }
  ~EnvGuard() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(LinuxSystem, ProfileFolderIsHomeOrThePasswordEntry) {
  EnvGuard home("HOME");
  linux_backend::LinuxSystem sys;
  sys.set_env("HOME", "/home/someone");
  EXPECT_EQ(sys.profile_folder(), std::filesystem::path("/home/someone"));
  // A relative or empty HOME is not trusted; the password database answers instead.
  for (const char* bad : {"", "relative/home"}) {
    sys.set_env("HOME", bad);
    auto p = sys.profile_folder();
    if (p) {
      EXPECT_TRUE(p->is_absolute());
    }
  }
  sys.unset_env("HOME");
  EXPECT_FALSE(sys.env("HOME").has_value());
}

TEST(LinuxSystem, EnvironmentReadsAndWrites) {
  EnvGuard guard("ORVELA_PLATFORM_TEST");
  linux_backend::LinuxSystem sys;
  EXPECT_FALSE(sys.env("ORVELA_PLATFORM_TEST").has_value());
  sys.set_env("ORVELA_PLATFORM_TEST", "a b");
  EXPECT_EQ(sys.env("ORVELA_PLATFORM_TEST"), "a b");
  EXPECT_STREQ(::getenv("ORVELA_PLATFORM_TEST"), "a b");
}

TEST(SimPlatform, HoldsItsOwnProfileEnvironmentAndVirtualClock) {
  Platform p = sim::make_platform(std::filesystem::path("/sim/home"), 5'000'000'000);
  EXPECT_EQ(p.system->profile_folder(), std::filesystem::path("/sim/home"));
  p.system->set_env("X", "1");
  EXPECT_EQ(p.system->env("X"), "1");
  EXPECT_EQ(::getenv("X"), nullptr);
  EXPECT_EQ(unix_ms(*p.clock), 5000u);
  p.clock->sleep_for(std::chrono::seconds(60));
  EXPECT_EQ(unix_ms(*p.clock), 65000u);
  EXPECT_FALSE(sim::make_platform(std::nullopt).system->profile_folder().has_value());
}

}  // namespace
}  // namespace orvela::platform
