#include "base/fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <utility>

namespace orvela::fs {
namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int open_null() {
  const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  return fd;
}

TEST(UniqueFdTest, ClosesWhatItOwnsExactlyOnce) {
  int raw = -1;
  {
    UniqueFd fd(open_null());
    raw = fd.get();
    EXPECT_TRUE(fd.valid());
    EXPECT_TRUE(is_open(raw));
  }
  EXPECT_FALSE(is_open(raw)) << "closed on destruction";

  UniqueFd none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.get(), -1);
  EXPECT_EQ(none.close(), 0) << "closing nothing is no error";
}

TEST(UniqueFdTest, MoveHandsOverOwnership) {
  UniqueFd a(open_null());
  const int raw = a.get();
  UniqueFd b(std::move(a));
  EXPECT_EQ(a.get(), -1);  // NOLINT(bugprone-use-after-move): moved-from holds none
  EXPECT_EQ(b.get(), raw);

  UniqueFd c(open_null());
  const int replaced = c.get();
  c = std::move(b);
  EXPECT_EQ(c.get(), raw);
  EXPECT_FALSE(is_open(replaced)) << "the descriptor a move replaces is closed";
  EXPECT_TRUE(is_open(raw));
}

TEST(UniqueFdTest, ReleaseKeepsItOpenResetAndCloseCloseIt) {
  UniqueFd fd(open_null());
  const int released = fd.release();
  EXPECT_FALSE(fd.valid());
  EXPECT_TRUE(is_open(released));

  fd.reset(released);
  EXPECT_EQ(fd.get(), released);
  const int next = open_null();
  fd.reset(next);
  EXPECT_FALSE(is_open(released)) << "reset closes the former descriptor";
  EXPECT_TRUE(is_open(next));

  EXPECT_EQ(fd.close(), 0);
  EXPECT_FALSE(fd.valid());
  EXPECT_FALSE(is_open(next));
}

std::atomic<int> g_signals{0};
extern "C" void count_signal(int) { g_signals.fetch_add(1); }

// A writer blocked on a full pipe is interrupted by signals (installed without SA_RESTART, so a
// write returns early: with part of the data, or with EINTR). Everything still arrives, in order.
TEST(WriteAllTest, GoesOnAfterInterruptedAndPartialWrites) {
  struct sigaction sa{};
  struct sigaction old{};
  sa.sa_handler = &count_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  ASSERT_EQ(::sigaction(SIGUSR1, &sa, &old), 0);

  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  (void)::fcntl(write_end.get(), F_SETPIPE_SZ, 4096);

  std::string data(256 * 1024, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 23);

  std::atomic<int> rc{-1};
  std::thread writer([&] { rc = write_all(write_end.get(), data); });
  std::string got;
  char buf[1000];
  while (got.size() < data.size()) {
    ::pthread_kill(writer.native_handle(), SIGUSR1);
    const ssize_t n = ::read(read_end.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<size_t>(n));
  }
  writer.join();
  ASSERT_EQ(::sigaction(SIGUSR1, &old, nullptr), 0);

  EXPECT_EQ(rc.load(), 0);
  EXPECT_TRUE(got == data) << "bytes lost or repeated";
  EXPECT_GT(g_signals.load(), 0);
}

TEST(WriteAllTest, ReportsTheErrnoOfAFailedWrite) {
  EXPECT_EQ(write_all(-1, "x"), EBADF);
  UniqueFd read_only(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(write_all(read_only.get(), "x"), EBADF);
  EXPECT_EQ(write_all(-1, ""), 0) << "nothing to write is no write";
}

}  // namespace
}  // namespace orvela::fs
