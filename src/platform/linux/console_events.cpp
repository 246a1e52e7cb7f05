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

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
static_assert(std::atomic<bool>::is_always_lock_free);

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

}  // namespace

bool SignalConsoleEvents::event_received() { return g_received.load(std::memory_order_relaxed); }

Status SignalConsoleEvents::install(std::function<void()> handler) {
  std::lock_guard<std::mutex> lock(g_install_mu);
  if (g_installed) return err("a console control handler is already installed");

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return err(fs::os_error_text(errno));
  ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  const int read_fd = fds[0];
  g_write_fd.store(fds[1]);

  rt::Thread watcher("console-signal", [read_fd, handler = std::move(handler)] {
    for (;;) {
      unsigned char signo = 0;
      const ssize_t n = ::read(read_fd, &signo, 1);
      if (n == 1) {
        handler();
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        rt::panic("failed to wait for a console control event: " + fs::os_error_text(errno));
      }
    }
  });
  watcher.detach();

  struct sigaction sa{};
  sa.sa_handler = &on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (const int s : kSignals) {
    if (::sigaction(s, &sa, nullptr) != 0) return err(fs::os_error_text(errno));
  }
  g_installed = true;
  return {};
}

}  // namespace orvela::platform::linux_backend
