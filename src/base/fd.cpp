#include "base/fd.h"

#include <fcntl.h>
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

int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // no progress: stop instead of spinning
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace orvela::fs
