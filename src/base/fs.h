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

// Writes the whole file atomically: a temporary file in the same folder (mode 0600), flushed, then
// renamed over the target. The target is never seen half-written. The temporary file is named
// "<name>.tmp-<pid>-<n>" (see is_temp_file_name); it is removed when the write fails. While the
// write runs it counts as in flight (see wait_for_writes).
Status write_file_atomic(const Path& path, std::string_view content);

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

// Tests only: a function that write_file_atomic calls with the temporary file's path after the
// content is written and before the rename; null for none.
using AtomicWriteHook = void (*)(const Path& temp);
void set_atomic_write_hook_for_tests(AtomicWriteHook hook);

// Appends one line (the text plus "\n") with a single write(2) on a file opened with O_APPEND
// (created with mode 0600 when missing), so concurrent appenders never mix their lines. A line that
// does not go in whole (a full disk) is taken back: the file keeps only whole lines.
Status append_line(const Path& path, std::string_view line);

// Creates a folder and its missing parents with mode 0700 for the folders it creates.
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
