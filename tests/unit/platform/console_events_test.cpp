// Console control events on Linux: a failed install leaves no pipe, no thread and no signal
// disposition behind.
#include "platform/linux/console_events.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <set>
#include <string>

#include "base/fs.h"

namespace orvela::platform::linux_backend {
namespace {

std::set<std::string> entries(const char* dir) {
  std::set<std::string> out;
  if (DIR* d = ::opendir(dir)) {
    while (const dirent* e = ::readdir(d)) out.insert(e->d_name);
    ::closedir(d);
  }
  return out;
}

// The open descriptors of this process (without the listing's own) and how many of its threads
// are watcher threads.
struct ProcessResources {
  std::set<std::string> fds;
  size_t watchers = 0;
  static ProcessResources now() {
    ProcessResources r;
    // Listing the descriptors opens one for the listing itself; list twice and keep the common.
    const std::set<std::string> a = entries("/proc/self/fd");
    const std::set<std::string> b = entries("/proc/self/fd");
    for (const auto& fd : a) {
      if (b.contains(fd)) r.fds.insert(fd);
    }
    for (const std::string& task : entries("/proc/self/task")) {
      if (task == "." || task == "..") continue;
      Result<std::string> comm = fs::read_file("/proc/self/task/" + task + "/comm");
      if (comm.ok() && comm.value() == "console-signal\n") ++r.watchers;
    }
    return r;
  }
};

void* handler_of(int sig) {
  struct sigaction now{};
  ::sigaction(sig, nullptr, &now);
  return reinterpret_cast<void*>(now.sa_handler);
}

extern "C" void test_handler(int) {}

// Sets SIGUSR1 to a handler of the test for the duration of a test.
class ConsoleEventsInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    struct sigaction sa{};
    sa.sa_handler = &test_handler;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGUSR1, &sa, &saved_);
  }
  void TearDown() override { ::sigaction(SIGUSR1, &saved_, nullptr); }

 private:
  struct sigaction saved_{};
};

TEST_F(ConsoleEventsInstallTest, ASignalThatCannotBeCaughtUndoesTheInstall) {
  const ProcessResources before = ProcessResources::now();
  // SIGUSR1 is set first; SIGKILL cannot be caught, so the install fails half-way.
  SignalConsoleEvents events({SIGUSR1, SIGKILL});
  Status s = events.install([] {});
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().find("(os error "), std::string::npos) << s.error();

  const ProcessResources after = ProcessResources::now();
  EXPECT_EQ(after.fds, before.fds) << "the pipe is closed";
  EXPECT_EQ(after.watchers, before.watchers) << "the watcher thread has ended";
  EXPECT_EQ(handler_of(SIGUSR1), reinterpret_cast<void*>(&test_handler))
      << "the signal set before the failure has its old handler back";
  EXPECT_FALSE(SignalConsoleEvents::event_received());
}

TEST_F(ConsoleEventsInstallTest, AWatcherThatCannotStartUndoesTheInstall) {
  const ProcessResources before = ProcessResources::now();
  SignalConsoleEvents events({SIGUSR1}, size_t{1} << 50);  // a stack no machine can map
  Status s = events.install([] {});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("failed to start thread 'console-signal': ", 0), 0u) << s.error();
  const ProcessResources after = ProcessResources::now();
  EXPECT_EQ(after.fds, before.fds);
  EXPECT_EQ(after.watchers, before.watchers);
  EXPECT_EQ(handler_of(SIGUSR1), reinterpret_cast<void*>(&test_handler));
}

TEST(ConsoleEventsInstallDeathTest, AfterAFailedInstallTheNextOneWorks) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::alarm(20);
        SignalConsoleEvents broken({SIGUSR2, SIGKILL});
        if (broken.install([] { ::_exit(3); }).ok()) ::_exit(9);
        SignalConsoleEvents events({SIGUSR2});
        if (!events.install([] { ::_exit(7); }).ok()) ::_exit(10);
        ::raise(SIGUSR2);
        for (;;) ::pause();
      },
      ::testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace orvela::platform::linux_backend
