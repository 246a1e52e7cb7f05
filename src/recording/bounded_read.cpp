#include "recording/bounded_read.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fd.h"
#include "base/fs.h"

namespace orvela::recording {
namespace {

Error too_large(const std::filesystem::path& path, uint64_t max_bytes) {
  return err(path.filename().string() + " is larger than " + std::to_string(max_bytes) + " bytes");
}

}  // namespace

Result<std::string> read_file_at_most(const std::filesystem::path& path, uint64_t max_bytes) {
  int raw = -1;
  do {
    // O_NONBLOCK keeps the open from hanging on a named pipe, which is refused just below.
    raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (raw < 0 && errno == EINTR);
  fs::UniqueFd fd(raw);
  if (!fd) return err(fs::os_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return err(fs::os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return err(fs::os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return err(fs::os_error_text(EINVAL));
  if (st.st_size > 0 && static_cast<uint64_t>(st.st_size) > max_bytes) {
    return too_large(path, max_bytes);
  }
  std::string content;
  if (st.st_size > 0) content.reserve(static_cast<size_t>(st.st_size));
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return err(fs::os_error_text(errno));
    }
    if (n == 0) break;
    if (content.size() + static_cast<size_t>(n) > max_bytes) return too_large(path, max_bytes);
    content.append(buf, static_cast<size_t>(n));
  }
  return content;
}

Result<std::string> read_text_at_most(const std::filesystem::path& path, uint64_t max_bytes) {
  auto content = read_file_at_most(path, max_bytes);
  if (!content) return content;
  if (!fs::is_utf8(*content)) return err("stream did not contain valid UTF-8");
  return content;
}

}  // namespace orvela::recording
