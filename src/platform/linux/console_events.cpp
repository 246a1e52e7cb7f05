#include "platform/linux/console_events.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "base/fs.h"
#include "base/rt.h"

namespace orvela::platform::linux_backend {

namespace {

static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

std::atomic<int> g_write_fd{-1};
std::atomic<bool> g_received{false};  // lock-free, so a signal handler may store it
std::mutex g_install_mu;
bool g_installed = false;

extern "C" void on_signal(int signo) {
  const int saved = errno;
  g_received.store(true, std::memory_order_relaxed);
  const int fd = g_write_fd.load(std::memory_order_relaxed);
  if (fd >= 0) {
    const auto byte = static_cast<unsigned char>(signo);
    [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
  }
  errno = saved;
}

void close_fd(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace

SignalConsoleEvents::SignalConsoleEvents(std::vector<int> signals, size_t watcher_stack_size)
    : signals_(std::move(signals)), watcher_stack_size_(watcher_stack_size) {}

bool SignalConsoleEvents::event_received() { return g_received.load(std::memory_order_relaxed); }

Status SignalConsoleEvents::install(std::function<void()> handler) {
  std::lock_guard<std::mutex> lock(g_install_mu);
  if (g_installed) return err("a console control handler is already installed");

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return err(fs::os_error_text(errno));
  const int read_fd = fds[0];
  const int write_fd = fds[1];
  ::fcntl(write_fd, F_SETFL, ::fcntl(write_fd, F_GETFL) | O_NONBLOCK);

  // The watcher ends when the write end is closed, which only a failed install does.
  Result<rt::Thread> watcher = rt::Thread::spawn(
      "console-signal",
      [read_fd, handler = std::move(handler)] {
        for (;;) {
          unsigned char signo = 0;
          const ssize_t n = ::read(read_fd, &signo, 1);
          if (n == 1) {
            handler();
          } else if (n == 0) {
            return;
          } else if (errno != EINTR) {
            rt::panic("failed to wait for a console control event: " + fs::os_error_text(errno));
          }
        }
      },
      watcher_stack_size_);
  if (!watcher.ok()) {
    close_fd(read_fd);
    close_fd(write_fd);
    return err("failed to start thread 'console-signal': " + watcher.error());
  }
  g_write_fd.store(write_fd);

  struct sigaction sa{};
  sa.sa_handler = &on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  std::vector<struct sigaction> before(signals_.size());
  for (size_t i = 0; i < signals_.size(); ++i) {
    if (::sigaction(signals_[i], &sa, &before[i]) == 0) continue;
    const std::string failure = fs::os_error_text(errno);
    // Undo in reverse: the signals set so far get their old dispositions back, then the pipe
    // closes, which ends the watcher.
    for (size_t j = i; j-- > 0;) ::sigaction(signals_[j], &before[j], nullptr);
    g_write_fd.store(-1);
    close_fd(write_fd);
    watcher.value().join();
    close_fd(read_fd);
    return err(failure);
  }
  watcher.value().detach();
  g_installed = true;
  return {};
}

}  // namespace orvela::platform::linux_backend
