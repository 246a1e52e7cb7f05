#include "base/disk.h"

#include <stdlib.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace orvela::fs {

std::optional<uint64_t> free_space(const Path& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  const uint64_t unit = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
  const uint64_t blocks = st.f_bfree;
  if (unit != 0 && blocks > UINT64_MAX / unit) return UINT64_MAX;
  return blocks * unit;
}

Path system_temp_folder() {
  std::error_code ec;
  Path p = std::filesystem::temp_directory_path(ec);
  return ec ? Path("/tmp") : p;
}

Result<Path> make_private_temp_folder(const Path& parent, std::string_view prefix) {
  std::string tmpl = (parent / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) return err(os_error_text(errno));
  return Path(std::move(tmpl));
}

}  // namespace orvela::fs
