#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pwd.h>

#include <cstdlib>
#include <future>

#include "base/fs.h"
#include "base/rt.h"
#include "platform/linux/autostart.h"
#include "platform/linux/console_events.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/single_instance.h"
#include "platform/sim/sim_system.h"
#include "support/temp_dir.h"

namespace orvela::platform::linux_backend {
namespace {

TEST(DesktopExecValue, QuotesThePathForADesktopEntry) {
  const std::pair<const char*, const char*> cases[] = {
      {"/opt/orvela/bin/orvela", R"("/opt/orvela/bin/orvela")"},
      {"/opt/My Apps/orvela", R"("/opt/My Apps/orvela")"},
      {"/a\"b", R"("/a\\"b")"},
      {"/a$HOME`x`", R"("/a\\$HOME\\`x\\`")"},
      {"/a\\b", R"("/a\\\\b")"},
      {"/100%/x", R"("/100%%/x")"},
      {"/caf\xc3\xa9/x", "\"/caf\xc3\xa9/x\""},
  };
  for (const auto& [path, want] : cases) {
    Result<std::string> v = desktop_exec_value(path);
    ASSERT_TRUE(v.ok()) << path;
    EXPECT_EQ(v.value(), want) << path;
  }
  EXPECT_FALSE(desktop_exec_value("/a\nExec=/bin/evil").ok());
  EXPECT_FALSE(desktop_exec_value("/a\tb").ok());
}

TEST(XdgAutostart, WritesTheEntryInTheUsersConfigurationFolder) {
  testing::TempDir home;
  auto system = std::make_shared<sim::SimSystem>(home.path());
  XdgAutostart autostart(system);
  ASSERT_TRUE(autostart.register_logon_start("Orvela", "/opt/My Apps/orvela").ok());
  const auto file = home.path() / ".config" / "autostart" / "Orvela.desktop";
  Result<std::string> text = fs::read_file(file);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text.value(),
            "[Desktop Entry]\nType=Application\nName=Orvela\nExec=\"/opt/My Apps/orvela\"\n"
            "Terminal=false\nNoDisplay=true\nX-GNOME-Autostart-enabled=true\n");
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Registered again at every start: the entry is replaced.
  ASSERT_TRUE(autostart.register_logon_start("Orvela", "/usr/bin/orvela").ok());
  EXPECT_NE(fs::read_file(file).value().find("Exec=\"/usr/bin/orvela\""), std::string::npos);

  system->set_env("XDG_CONFIG_HOME", (home.path() / "cfg").string());
  EXPECT_EQ(autostart.autostart_dir(), home.path() / "cfg" / "autostart");
  system->set_env("XDG_CONFIG_HOME", "relative/cfg");
  EXPECT_EQ(autostart.autostart_dir(), home.path() / ".config" / "autostart");

  EXPECT_FALSE(autostart.register_logon_start("Orvela", "/bad\npath").ok());
}

TEST(XdgAutostart, KnowsTheRunningExecutable) {
  testing::TempDir home;
  XdgAutostart autostart(std::make_shared<sim::SimSystem>(home.path()));
  const auto exe = autostart.current_exe();
  ASSERT_TRUE(exe);
  EXPECT_TRUE(std::filesystem::exists(*exe));
  EXPECT_EQ(exe->filename(), "app_tests");
}

std::string unique_key(const std::string& name) {
  return "test-" + name + "-" + std::to_string(::getpid());
}

TEST(SocketInstanceLock, ASecondStartHandsItsArgumentsToTheFirst) {
  const std::string key = unique_key("handover");
  SocketInstanceLock first(key);
  std::promise<std::pair<std::vector<std::string>, std::string>> got;
  std::string thread_name;
  Result<bool> a = first.acquire({"first"}, "/", [&](const std::vector<std::string>& args,
                                                     const std::string& cwd) {
    thread_name = rt::current_thread_name();
    got.set_value({args, cwd});
  });
  ASSERT_TRUE(a.ok());
  EXPECT_TRUE(a.value());
  EXPECT_TRUE(first.listening());

  SocketInstanceLock second(key);
  Result<bool> b = second.acquire({"orvela", "--x", "caf\xc3\xa9 \"q\""}, "/home/u", {});
  ASSERT_TRUE(b.ok());
  EXPECT_FALSE(b.value());
  EXPECT_FALSE(second.listening());
  auto [args, cwd] = got.get_future().get();
  EXPECT_EQ(args, (std::vector<std::string>{"orvela", "--x", "caf\xc3\xa9 \"q\""}));
  EXPECT_EQ(cwd, "/home/u");
  EXPECT_EQ(thread_name, "single-instance");

  SocketInstanceLock other(unique_key("other"));
  EXPECT_TRUE(other.acquire({}, "/", {}).value()) << "another data folder is another program";
}

TEST(SocketInstanceLock, TheNameIsFreeAgainWhenTheInstanceEnds) {
  const std::string key = unique_key("ends");
  {
    SocketInstanceLock first(key);
    ASSERT_TRUE(first.acquire({}, "/", {}).value());
  }
  SocketInstanceLock next(key);
  EXPECT_TRUE(next.acquire({}, "/", {}).value());
  EXPECT_NE(next.socket_name().find("/" + std::to_string(::getuid()) + "/"), std::string::npos);
}

TEST(SocketInstanceLock, APeerOfAnotherUserNeitherHandsOverNorReceives) {
  if (::getuid() != 0) GTEST_SKIP() << "needs to switch users";
  const std::string key = unique_key("users");
  SocketInstanceLock first(key);
  std::atomic<int> handovers{0};
  ASSERT_TRUE(first.acquire({}, "/", [&](const auto&, const auto&) { ++handovers; }).value());

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    SocketInstanceLock second(key, std::chrono::milliseconds(200));
    Result<bool> r = second.acquire({"x"}, "/", {});
    // The name belongs to another user: this start runs on without handing over.
    ::_exit(r.ok() && r.value() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // The listener still serves its own user, and never saw the other user's arguments.
  SocketInstanceLock mine(key);
  EXPECT_FALSE(mine.acquire({"y"}, "/", {}).value());
  EXPECT_EQ(handovers.load(), 1);
}

struct HomeCase {
  std::optional<std::string> home_env;
  std::optional<std::string> user_database;
  std::optional<std::string> want;  // none: refused
};

TEST(AccountHome, HomeFirstThenTheUserDatabaseAndOtherwiseARefusal) {
  const HomeCase cases[] = {
      {"/home/ana", "/home/db", "/home/ana"},
      {std::nullopt, "/home/db", "/home/db"},
      {"", "/home/db", "/home/db"},
      {"relative/home", "/home/db", "/home/db"},
      {"/home/ana", std::nullopt, "/home/ana"},
      {std::nullopt, std::nullopt, std::nullopt},
      {"", "", std::nullopt},
      {std::nullopt, "db-relative", std::nullopt},
  };
  for (const HomeCase& c : cases) {
    int lookups = 0;
    const HomeSources sources{[&] { return c.home_env; },
                              [&] {
                                ++lookups;
                                return c.user_database;
                              }};
    const Result<std::filesystem::path> home = account_home(sources);
    const std::string label = c.home_env.value_or("(unset)");
    if (c.want) {
      ASSERT_TRUE(home.ok()) << label;
      EXPECT_EQ(home.value(), std::filesystem::path(*c.want)) << label;
    } else {
      ASSERT_FALSE(home.ok()) << label;
      EXPECT_EQ(home.error(), "no home folder: HOME is unset, empty or relative, and the user "
                              "database has no home folder for user id " +
                                  std::to_string(::getuid()));
    }
    EXPECT_EQ(lookups, c.home_env && !c.home_env->empty() && (*c.home_env)[0] == '/' ? 0 : 1)
        << "the user database is asked only without a usable HOME";
  }
}

TEST(AccountHome, TheLinuxSystemFacilityTakesTheUserDatabaseWithoutHome) {
  const passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  const char* saved = std::getenv("HOME");
  const std::optional<std::string> old = saved ? std::optional<std::string>(saved) : std::nullopt;
  LinuxSystem system;
  for (const std::optional<std::string>& home : {std::optional<std::string>(), std::optional<std::string>("")}) {
    if (home) {
      system.set_env("HOME", *home);
    } else {
      system.unset_env("HOME");
    }
    EXPECT_EQ(system.profile_folder(), std::optional<std::filesystem::path>(pw->pw_dir));
    EXPECT_EQ(account_home().value(), std::filesystem::path(pw->pw_dir));
  }
  system.set_env("HOME", "/somewhere/else");
  EXPECT_EQ(system.profile_folder(), std::optional<std::filesystem::path>("/somewhere/else"));
  if (old) {
    system.set_env("HOME", *old);
  } else {
    system.unset_env("HOME");
  }
}

TEST(SignalConsoleEvents, EachSignalRunsTheHandlerOnItsThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    EXPECT_EXIT(
        {
          SignalConsoleEvents events;
          Status s = events.install([] {
            if (rt::current_thread_name() == "console-signal") ::_exit(7);
            ::_exit(8);
          });
          if (!s.ok()) ::_exit(9);
          if (events.install([] {}).ok()) ::_exit(10);  // one handler per process
          ::raise(sig);
          for (;;) ::pause();
        },
        ::testing::ExitedWithCode(7), "")
        << sig;
  }
}

}  // namespace
}  // namespace orvela::platform::linux_backend
