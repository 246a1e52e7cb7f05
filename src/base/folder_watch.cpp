#include "base/folder_watch.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvela::fs {

bool notices_are_complete(uint64_t fs_type) {
  switch (fs_type) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0x01021994:  // tmpfs
    case 0xF2F52010:  // f2fs
    case 0x2FC12FC1:  // zfs
    case 0xCA451A4E:  // bcachefs
      return true;
    default:
      return false;
  }
}

bool FolderWatch::start(const std::filesystem::path& dir, int dir_fd) {
  stop();
  struct statfs sfs{};
  if (::fstatfs(dir_fd, &sfs) != 0 || !notices_are_complete(static_cast<uint64_t>(sfs.f_type))) {
    return false;
  }
  fd_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd_) return false;
  constexpr uint32_t kMask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                             IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
  wd_ = ::inotify_add_watch(fd_.get(), dir.c_str(), kMask);
  // The path must still name the folder that was opened.
  struct stat by_path{};
  struct stat by_fd{};
  if (wd_ < 0 || ::stat(dir.c_str(), &by_path) != 0 || ::fstat(dir_fd, &by_fd) != 0 ||
      by_path.st_dev != by_fd.st_dev || by_path.st_ino != by_fd.st_ino) {
    stop();
    return false;
  }
  return true;
}

void FolderWatch::stop() {
  wd_ = -1;
  fd_.reset();
}

std::optional<std::vector<std::string>> FolderWatch::changed() {
  if (!active()) return std::nullopt;
  std::vector<std::string> names;
  alignas(struct inotify_event) char buf[16 * 1024];
  bool complete = true;
  for (;;) {
    const ssize_t n = ::read(fd_.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    if (n <= 0) {
      complete = false;
      break;
    }
    for (ssize_t at = 0; at < n;) {
      inotify_event ev;
      std::memcpy(&ev, buf + at, sizeof ev);
      const char* name = buf + at + sizeof ev;
      at += static_cast<ssize_t>(sizeof ev + ev.len);
      if (ev.mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
        complete = false;
      } else if (ev.len > 0) {
        names.emplace_back(name, ::strnlen(name, ev.len));
      }
    }
  }
  if (!complete) {
    stop();
    return std::nullopt;
  }
  return names;
}

}  // namespace orvela::fs
