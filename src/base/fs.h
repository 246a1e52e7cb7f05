// File helpers: whole-file read, atomic whole-file write, one-write line append, sorted listing,
// and a per-path lock for read-modify-write sequences.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include "base/fd.h"
#include "base/result.h"

namespace orvela::fs {

using Path = std::filesystem::path;

// No limit on what read_file holds.
inline constexpr uint64_t kNoSizeLimit = UINT64_MAX;

// Reads a regular file whole. Fails for a missing file, a folder, or a read error; the error text
// is the system's description. A file larger than max_bytes fails with "{name} is larger than
// {max} bytes", checked before anything is read and again while reading in case it grew.
Result<std::string> read_file(const Path& path, uint64_t max_bytes = kNoSizeLimit);

// Reads a file whole and requires valid UTF-8.
Result<std::string> read_text_file(const Path& path, uint64_t max_bytes = kNoSizeLimit);

// Reads a file of a folder this program owns (the data folder and everything in it) as read_file
// does, but only when the name itself is a regular file of that folder: the folder is opened and
// the file is opened inside it without following a link, so a link fails ("Too many levels of
// symbolic links") and its target is never opened; a pipe, device or socket fails like any
// non-regular file. A hard link is a regular file and is read. Links in the folder's own path are
// followed: the caller has checked the folder.
Result<std::string> read_regular_file(const Path& path, uint64_t max_bytes = kNoSizeLimit);

// Opens the file for reading without resolving its own name through a link: the folder is opened
// first and the name inside it with O_NOFOLLOW (a link fails with ELOOP). Non-blocking, so that a
// named pipe does not hang the open; the caller checks the kind of file. Invalid, with errno set,
// on failure.
UniqueFd open_no_follow(const Path& path);

// read_regular_file that requires valid UTF-8.
Result<std::string> read_regular_text_file(const Path& path, uint64_t max_bytes = kNoSizeLimit);

// Which file a name stands for and which version of it: device, inode, size, and modification and
// change times in nanoseconds. A write moves the change time (which no one can set back) to the
// present, so an unchanged stamp means unchanged content, except for two writes within one tick
// of the file system's clock.
struct FileStamp {
  uint64_t dev = 0;
  uint64_t ino = 0;
  int64_t size = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;
  bool operator==(const FileStamp&) const = default;
  // The later of the two times.
  int64_t last_change_ns() const { return mtime_ns > ctime_ns ? mtime_ns : ctime_ns; }
};

// The stamp of the name itself (a link's own, not its target's); nothing when the name cannot be
// looked at (missing, among others).
std::optional<FileStamp> stamp_of(const Path& path);
// The stamp of what a stat call saw.
FileStamp stamp_of_stat(const struct stat& st);

// read_regular_text_file that also gives the stamp of the very file read, taken before its content
// (a change during the read moves the file's stamp away from it).
Result<std::string> read_regular_text_file(const Path& path, FileStamp* stamp,
                                           uint64_t max_bytes = kNoSizeLimit);

// The system's real clock in nanoseconds since 1970, the clock that file times come from.
int64_t real_now_ns();

// Writes the whole file atomically: a temporary file in the same folder (mode 0600), flushed, then
// renamed over the target. The target is never seen half-written. The temporary file is named
// "<name>.tmp-<pid>-<n>" (see is_temp_file_name); it is removed when the write fails. While the
// write runs it counts as in flight (see wait_for_writes).
Status write_file_atomic(const Path& path, std::string_view content);

// write_file_atomic without the flush to disk before the rename, for a small file rewritten very
// often whose loss costs little: a process killed at any moment still leaves the former file or
// the new one, but after a crash of the machine the file may be the former one, the new one, or
// empty. Many times cheaper than a flushed write on a disk that waits for each flush.
Status write_file_atomic_unflushed(const Path& path, std::string_view content);

// A whole file written piece by piece and then put in place as write_file_atomic does: the same
// temporary file (name, mode 0600, same folder), flushed, renamed over the target at commit. The
// target is untouched until then; a writer given up without a commit (destroyed, or after a
// failure) removes its temporary file. Appends are buffered; the first failure is kept, later
// appends do nothing, and commit reports it. The commit counts as in flight (see wait_for_writes).
class AtomicFileWriter {
 public:
  explicit AtomicFileWriter(Path path);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  void append(std::string_view data);
  // Writes what is buffered, flushes and renames; the writer is done afterwards.
  Status commit();

 private:
  void flush_buffer();
  void discard();

  Path path_;
  Path temp_;
  int fd_ = -1;
  int error_ = 0;
  std::string buffer_;
};

// Whole files written as write_file_atomic writes them, but flushed to disk together: many small
// files cost about one flush instead of one each. A write leaves the content in its temporary file
// (the same name and mode as write_file_atomic's) and starts it on its way to the disk; commit()
// waits until every file written is on the disk (the flushes run side by side), renames each over
// its target in the order written, and flushes the folders that received them. No target changes
// before the commit, and a batch given up without one (destroyed) removes its temporary files. At
// most kMaxPending files wait at a time: a write beyond them commits those first. The commit counts
// as in flight (see wait_for_writes). For one thread at a time.
class AtomicWriteBatch {
 public:
  static constexpr size_t kMaxPending = 256;

  AtomicWriteBatch() = default;
  ~AtomicWriteBatch();
  AtomicWriteBatch(const AtomicWriteBatch&) = delete;
  AtomicWriteBatch& operator=(const AtomicWriteBatch&) = delete;

  // Writes the content for the target, to be put in place by the next commit. A failure (this
  // write's, or that of the commit it had to run first) is reported here and leaves nothing of
  // this content behind.
  Status write(const Path& path, std::string_view content);
  // Flushes and puts in place every file written since the last commit. A file that cannot be
  // flushed or renamed is dropped (its target keeps what it had) and the first such failure is
  // reported; the others are still put in place.
  Status commit();
  // The files written and not yet committed.
  size_t pending() const { return pending_.size(); }

 private:
  struct Pending {
    Path path;
    Path temp;
    UniqueFd fd;
  };
  void discard();

  std::vector<Pending> pending_;
};

// Flushes the files (regular files, their names not followed) and then the folders to disk: the
// files' flushes run side by side, so that a batch costs about one. Every one is flushed even
// after a failure; the first failure is reported, and `failed` (when given) gets its position:
// the file's index, or files.size() plus the folder's index. A folder whose file system cannot
// flush folders counts as flushed.
Status flush_to_disk(const std::vector<Path>& files, const std::vector<Path>& folders = {},
                     size_t* failed = nullptr);

// Removes a folder and everything in it, links inside it not followed (a link goes, its target
// stays). The folder's own files are removed side by side: on a disk that waits on every removal,
// many files cost about as much as a few. True when nothing is left.
bool remove_folder(const Path& dir);

// Tests only: a function that flush_to_disk calls with its files and folders before it flushes
// them; null for none.
using FlushHook = void (*)(const std::vector<Path>& files, const std::vector<Path>& folders);
void set_flush_hook_for_tests(FlushHook hook);

// Whether a file name is exactly one that write_file_atomic gives its temporary files:
// "<name>.tmp-<pid>-<n>" with a non-empty name, a process id above 0 and a counter, both plain
// decimal numbers without leading zeros.
bool is_temp_file_name(std::string_view file_name);

// The process id inside such a temporary file name; nothing for any other name.
std::optional<uint64_t> temp_file_writer_pid(std::string_view file_name);

// Removes the temporary files of write_file_atomic that an earlier process left in a folder (not
// in its subfolders): regular files whose names pass is_temp_file_name, except those of this
// process, whose writes may still be running. Staging folders named by the same rule (a brain
// import stages its files in one) are removed whole, links inside them not followed. Everything
// else stays. Returns how many were removed; a folder that cannot be listed gives 0.
size_t remove_leftover_temp_files(const Path& dir);

// The number of write_file_atomic calls running in this process right now.
size_t writes_in_flight();

// Waits until no write_file_atomic call is running, for at most `limit`. True when none is left.
// The process end path calls it so that a stop does not cut a write in half.
bool wait_for_writes(std::chrono::milliseconds limit);

// Tests only: a function that write_file_atomic (and its unflushed form) calls with the temporary
// file's path after the content is written and before the rename; null for none.
using AtomicWriteHook = void (*)(const Path& temp);
void set_atomic_write_hook_for_tests(AtomicWriteHook hook);

// Appends one line (the text plus "\n") with a single write(2) on a file opened with O_APPEND
// (created with mode 0600 when missing), so concurrent appenders never mix their lines. A line that
// does not go in whole (a full disk) is taken back: the file keeps only whole lines.
Status append_line(const Path& path, std::string_view line);

// Whether anything (a file, a folder, a link, even a dangling one) stands at the path; the last
// name is not followed.
bool something_at(const Path& path);

// Creates a folder and its missing parents with mode 0700 for the folders it creates, whatever the
// umask.
Status create_dirs(const Path& path);

// The entries of a folder, sorted by name (byte order). Fails when the folder cannot be listed.
Result<std::vector<Path>> list_sorted(const Path& dir);

// Renames a file that exists but could not be read or parsed to "<name>.unreadable-<ms>" beside
// itself, so a writer never silently replaces it. Returns the new path, or nothing when there was
// no such file or the rename failed.
std::optional<Path> set_aside_unreadable(const Path& path, uint64_t now_ms);

// A mutex per absolute path, for read-modify-write sequences on one file inside this process.
std::unique_lock<std::mutex> lock_path(const Path& path);

// Whether the text is valid UTF-8.
bool is_utf8(std::string_view s);

// The system's description of an errno value followed by " (os error N)".
std::string os_error_text(int errnum);

}  // namespace orvela::fs
