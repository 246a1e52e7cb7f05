#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/rt.h"

#include "platform/linux/linux_platform.h"
#include "platform/sim/sim_desktop.h"
#include "platform/sim/sim_system.h"
#include "support/scoped_env.h"

namespace orvela::platform {
namespace {

TEST(LinuxSystem, ProfileFolderIsHomeOrThePasswordEntry) {
  testing::ScopedEnv home("HOME");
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
  testing::ScopedEnv guard("ORVELA_PLATFORM_TEST");
  linux_backend::LinuxSystem sys;
  EXPECT_FALSE(sys.env("ORVELA_PLATFORM_TEST").has_value());
  sys.set_env("ORVELA_PLATFORM_TEST", "a b");
  EXPECT_EQ(sys.env("ORVELA_PLATFORM_TEST"), "a b");
  EXPECT_STREQ(::getenv("ORVELA_PLATFORM_TEST"), "a b");
}

TEST(LinuxSystem, TheFirstSoundCardIsNamedFromTheCardsList) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {" 0 [PCH            ]: HDA-Intel - HDA Intel PCH\n"
       "                      HDA Intel PCH at 0xf7f10000 irq 32\n"
       " 1 [NVidia         ]: HDA-Intel - HDA NVidia\n",
       "HDA Intel PCH"},
      {"--- no soundcards ---\n", std::nullopt},
      {"", std::nullopt},
      {"10 [Headset        ]: USB-Audio - USB Headset  \n", "USB Headset"},
      {" 0 [Dummy          ]: Dummy\n", "Dummy"},                    // no driver part
      {" 0 [Empty          ]: X -  \n 1 [Next]: Y - Next card", "Next card"},  // a blank name is skipped
      {"garbage 0 [x]: y - z\n", std::nullopt},
  };
  for (const auto& [cards, want] : cases) EXPECT_EQ(linux_backend::first_sound_card(cards), want) << cards;
  // The real machine: a name or none (no sound support), never a failure to read.
  linux_backend::LinuxSystem sys;
  const Found<std::string> device = sys.sound_device();
  EXPECT_FALSE(device.failed()) << device.error();
  if (device.found()) {
    EXPECT_FALSE(device->empty());
  }
}

TEST(LinuxSystem, NamesTheKernelReleaseAndTheMemory) {
  linux_backend::LinuxSystem sys;
  utsname names{};
  ASSERT_EQ(::uname(&names), 0);
  EXPECT_EQ(sys.os_text(), std::string("Linux ") + names.release);
  const std::optional<uint64_t> memory = sys.total_memory_bytes();
  ASSERT_TRUE(memory.has_value());
  EXPECT_GT(*memory, uint64_t{64} << 20);
}

TEST(SimPlatform, TheMachineFactsAreSettable) {
  Platform p = sim::make_platform(std::nullopt);
  EXPECT_EQ(p.system->total_memory_bytes(), uint64_t{16} << 30);
  EXPECT_EQ(p.system->os_text(), "Linux 6.1.0-sim");
  sim::sim_system(p)->set_total_memory_bytes(std::nullopt);
  sim::sim_system(p)->set_os_text("Linux 5.10.0");
  EXPECT_FALSE(p.system->total_memory_bytes().has_value());
  EXPECT_EQ(p.system->os_text(), "Linux 5.10.0");
}

TEST(SimPlatform, TheSoundDeviceIsSettable) {
  Platform p = sim::make_platform(std::nullopt);
  EXPECT_EQ(p.system->sound_device().get(), "Simulated Audio Device");
  sim::sim_system(p)->set_sound_device(std::nullopt);
  EXPECT_TRUE(p.system->sound_device().none());
  sim::sim_system(p)->set_sound_device("Speakers");
  EXPECT_EQ(p.system->sound_device().get(), "Speakers");
  EXPECT_EQ(sim::sim_system(Platform{}), nullptr);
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


// ---- The process-wide bundle ------------------------------------------------------------------

TEST(PlatformInstall, ACopyKeepsItsFacilitiesWhenAnotherBundleIsInstalled) {
  Platform first = sim::make_platform(std::filesystem::path("/first"));
  Platform second = sim::make_platform(std::filesystem::path("/second"));
  install(first);
  const Platform& held = current();
  install(second);
  // What a caller took before the second install stays the first bundle.
  EXPECT_EQ(held.windows, first.windows);
  EXPECT_EQ(held.system->profile_folder(), std::filesystem::path("/first"));
  EXPECT_EQ(current().windows, second.windows);
  EXPECT_TRUE(installed());
}

TEST(PlatformInstall, ReadersRunWhileBundlesAreInstalled) {
  install(sim::make_platform(std::nullopt));
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const Platform p = current();
        if (p.windows && p.system && installed()) ++reads;
      }
    });
  }
  // Installs go on until the readers have run among them, however the threads are scheduled.
  for (int i = 0; i < 200 || reads.load() < 100; ++i) install(sim::make_platform(std::nullopt));
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_GT(reads.load(), 0);
}

void write_stderr(const std::string& s) {
  const ssize_t n = ::write(STDERR_FILENO, s.data(), s.size());
  (void)n;
}

TEST(PlatformDeathTest, TheCrashHookMayAskForThePlatform) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The panic of current() without a bundle runs the hook, which asks for the platform again.
  EXPECT_EXIT(
      {
        ::alarm(20);  // a deadlock ends the child by SIGALRM instead of hanging the test
        rt::set_panic_hook([](const std::string&) {
          write_stderr(installed() ? "hook: installed\n" : "hook: none installed\n");
        });
        (void)current();
      },
      ::testing::ExitedWithCode(101), "no platform installed\nhook: none installed\n");
  // A hook that takes the bundle while another thread panics.
  EXPECT_EXIT(
      {
        ::alarm(20);
        install(sim::make_platform(std::filesystem::path("/home/crash")));
        rt::set_panic_hook([](const std::string&) {
          write_stderr("hook: " + current().system->profile_folder()->string() + "\n");
        });
        rt::Thread t("worker", [] { rt::panic("worker failed"); });
        t.join();
      },
      ::testing::ExitedWithCode(101), "worker failed\nhook: /home/crash\n");
}

}  // namespace
}  // namespace orvela::platform
