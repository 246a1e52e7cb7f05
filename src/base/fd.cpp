#include "base/fd.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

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

}  // namespace

int write_all(int fd, std::string_view data) {
  return put_all(data, [fd](std::string_view d) { return ::write(fd, d.data(), d.size()); });
}

int send_all(int fd, std::string_view data) {
  return put_all(data, [fd](std::string_view d) {
    return ::send(fd, d.data(), d.size(), MSG_NOSIGNAL);
  });
}

}  // namespace orvela::fs
