// Writes ZIP archives.
//
// Every entry is deflated (level 6) with its sizes and CRC in the local header (no data
// descriptor), all entries carry one modification time, and the attributes are those of a
// regular file (0644, made on Unix). Names that are not plain ASCII are marked as UTF-8. The
// archive goes to a temporary file beside the target, which is renamed over the target only when
// the archive is complete; the target is never seen half-written. Archives of 4 GiB or more are
// not written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/fd.h"

namespace orvela::zip {

class Writer {
 public:
  Writer() = default;
  ~Writer();  // removes the temporary file of an archive that was not finished
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Creates the temporary file beside the target. unix_seconds is the modification time of every
  // entry, stored as a DOS date and time in UTC (1980-01-01 00:00 when outside the DOS range).
  Status create(const std::filesystem::path& target, int64_t unix_seconds);

  // Adds one entry. A failure is kept and reported by finish; later entries are then ignored.
  void add(std::string_view name, std::string_view data);

  // Writes the directory and the end record, flushes, and renames the file over the target. On a
  // failure the temporary file is removed and the target stays as it was.
  Status finish();

  // The temporary file being written (empty before create).
  const std::filesystem::path& temporary_path() const { return temp_; }

 private:
  void write(std::string_view s);

  fs::UniqueFd fd_;
  std::filesystem::path target_;
  std::filesystem::path temp_;
  uint64_t offset_ = 0;
  uint32_t count_ = 0;
  std::string central_;
  std::optional<std::string> error_;
  uint16_t dos_time_ = 0;
  uint16_t dos_date_ = (1 << 5) | 1;  // 1980-01-01
};

}  // namespace orvela::zip
