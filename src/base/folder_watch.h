// The kernel's change notices for one folder: which names in it changed since the last look, or
// that this is not known and the folder must be listed again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fd.h"

namespace orvela::fs {

// Watches one folder (not its sub-folders). Only a folder on a local file system is watched: there
// a notice comes for every change made on this machine. Network and user-space file systems (and
// unknown ones) can change without a notice, so start refuses them and the caller lists instead.
// Not thread-safe: one owner calls it.
class FolderWatch {
 public:
  FolderWatch() = default;
  ~FolderWatch() { stop(); }
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Watches the folder open as `dir_fd`, found at `dir`. False, and not watching, when its file
  // system is not known to report every change, the watch cannot be set, or `dir` no longer names
  // the folder that was opened. Changes before the call are not reported.
  bool start(const std::filesystem::path& dir, int dir_fd);

  void stop();

  bool active() const { return wd_ >= 0; }

  // The names in the folder that changed (made, written, removed, renamed, their attributes
  // changed) since start or the last call, in the order noticed, a name possibly more than once.
  // None when that is not known: notices were lost (too many came), the folder itself was moved,
  // removed or unmounted, or the watch is not active. The watch has then stopped, and the caller
  // lists the folder (and may start again).
  std::optional<std::vector<std::string>> changed();

 private:
  UniqueFd fd_;
  int wd_ = -1;
};

// Whether the file system with this type (statfs's f_type) reports every change made on this
// machine through change notices: the local disk file systems and tmpfs.
bool notices_are_complete(uint64_t fs_type);

}  // namespace orvela::fs
