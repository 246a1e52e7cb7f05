#include "base/fd.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace orvela::fs {

void UniqueFd::reset(int fd) {
  const int old = fd_;
  fd_ = fd;
  // Never retried on EINTR: on Linux the descriptor is released whatever close reports.
  if (old >= 0 && old != fd) ::close(old);
}

int UniqueFd::close() {
  const int fd = release();
  if (fd < 0) return 0;
  return ::close(fd) == 0 ? 0 : errno;
}

int open_retry(const char* path, int flags, mode_t mode) {
  for (;;) {
    const int fd = ::open(path, flags, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

namespace {

// Hands every byte to `put`, which answers like write(2): retries a call interrupted by a signal
// and goes on after a partial one.
template <class Put>
int put_all(std::string_view data, Put put) {
  while (!data.empty()) {
    const ssize_t n = put(data);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // no progress: stop instead of spinning
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// Bytes left before writes to files fail; below 0: no budget.
std::atomic<int64_t> g_write_budget{-1};

// Takes up to `want` bytes from the budget; answers how many were granted.
size_t take_budget(size_t want) {
  int64_t left = g_write_budget.load();
  for (;;) {
    if (left < 0) return want;
    const int64_t granted = std::min<int64_t>(left, static_cast<int64_t>(std::min<size_t>(want, INT64_MAX)));
    if (g_write_budget.compare_exchange_weak(left, left - granted)) return static_cast<size_t>(granted);
  }
}

bool is_regular_file(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

void set_write_budget_for_tests(std::optional<uint64_t> bytes) {
  g_write_budget.store(bytes ? static_cast<int64_t>(std::min<uint64_t>(*bytes, INT64_MAX)) : -1);
}

int write_all(int fd, std::string_view data) {
  if (g_write_budget.load() >= 0 && is_regular_file(fd)) {
    const size_t granted = take_budget(data.size());
    const int rc = put_all(data.substr(0, granted),
                           [fd](std::string_view d) { return ::write(fd, d.data(), d.size()); });
    if (rc != 0) return rc;
    return granted < data.size() ? ENOSPC : 0;
  }
  return put_all(data, [fd](std::string_view d) { return ::write(fd, d.data(), d.size()); });
}

int send_all(int fd, std::string_view data) {
  return put_all(data, [fd](std::string_view d) {
    return ::send(fd, d.data(), d.size(), MSG_NOSIGNAL);
  });
}

}  // namespace orvela::fs
