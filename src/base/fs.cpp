#include "base/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "base/fd.h"
#include "base/rt.h"
#include "base/utf8.h"

namespace orvela::fs {

namespace {

// glibc offers two strerror_r flavours; these overloads pick up whichever one is declared.
[[maybe_unused]] const char* strerror_result(int rc, const char* buf) {
  return rc == 0 ? buf : nullptr;
}
[[maybe_unused]] const char* strerror_result(const char* msg, const char*) { return msg; }

Error os_error(int errnum) { return err(os_error_text(errnum)); }

constexpr std::string_view kTempMarker = ".tmp-";

// A decimal number as std::to_string writes it: digits only, no leading zero (except "0" itself),
// within 64 bits.
std::optional<uint64_t> plain_decimal(std::string_view s) {
  if (s.empty() || s.size() > 20 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Atomic writes running in this process. Never freed: the process end path waits on it.
rt::WorkGauge& in_flight() {
  static auto* const gauge = new rt::WorkGauge();
  return *gauge;
}

std::atomic<AtomicWriteHook> g_write_hook{nullptr};

std::string file_name_of(const Path& path) { return path.filename().string(); }

Path folder_of(const Path& path) {
  Path parent = path.parent_path();
  return parent.empty() ? Path(".") : parent;
}

}  // namespace

std::string os_error_text(int errnum) {
  char buf[256];
  buf[0] = '\0';
  const char* msg = strerror_result(strerror_r(errnum, buf, sizeof buf), buf);
  std::string text =
      (msg != nullptr && *msg != '\0') ? msg : "Unknown error " + std::to_string(errnum);
  text += " (os error " + std::to_string(errnum) + ")";
  return text;
}

bool is_utf8(std::string_view s) { return utf8::is_valid(s); }

namespace {

Error too_large(const Path& path, uint64_t max_bytes) {
  return err(path.filename().string() + " is larger than " + std::to_string(max_bytes) + " bytes");
}

}  // namespace

namespace {

// Reads the rest of an open file whole: a regular file only, at most max_bytes.
Result<std::string> read_open_file(const UniqueFd& fd, const Path& path, uint64_t max_bytes) {
  if (fd.get() < 0) return os_error(errno);

  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_error(errno);
  if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
  if (!S_ISREG(st.st_mode)) return os_error(EINVAL);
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
      return os_error(errno);
    }
    if (n == 0) break;
    if (content.size() + static_cast<size_t>(n) > max_bytes) return too_large(path, max_bytes);
    content.append(buf, static_cast<size_t>(n));
  }
  return content;
}

Result<std::string> utf8_only(Result<std::string> content) {
  if (!content) return content;
  if (!is_utf8(*content)) return err("stream did not contain valid UTF-8");
  return content;
}

}  // namespace

Result<std::string> read_file(const Path& path, uint64_t max_bytes) {
  // O_NONBLOCK keeps the open from hanging on a named pipe; it is checked away right after.
  const UniqueFd fd(open_retry(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  return read_open_file(fd, path, max_bytes);
}

UniqueFd open_no_follow(const Path& path) {
  const std::string name = file_name_of(path);
  if (name.empty() || name == "." || name == "..") {
    errno = EISDIR;
    return UniqueFd();
  }
  const UniqueFd dir(open_retry(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return UniqueFd();
  int raw;
  do {
    raw = ::openat(dir.get(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
  } while (raw < 0 && errno == EINTR);
  return UniqueFd(raw);
}

Result<std::string> read_regular_file(const Path& path, uint64_t max_bytes) {
  const UniqueFd fd = open_no_follow(path);
  return read_open_file(fd, path, max_bytes);
}

namespace {

int openat_retry(int dir, const char* name, int flags) {
  int raw;
  do {
    raw = ::openat(dir, name, flags);
  } while (raw < 0 && errno == EINTR);
  return raw;
}

}  // namespace

UniqueFd open_below(const Path& root, const Path& relative, int flags) {
  std::vector<std::string> names;
  for (const Path& part : relative) {
    std::string name = part.string();
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
      errno = EINVAL;
      return UniqueFd();
    }
    names.push_back(std::move(name));
  }
  if (names.empty() || relative.has_root_path()) {
    errno = EINVAL;
    return UniqueFd();
  }
  UniqueFd dir(open_retry(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (size_t i = 0; dir && i + 1 < names.size(); ++i) {
    const int next = openat_retry(dir.get(), names[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int saved = errno;
    dir.reset(next);
    errno = saved;
  }
  if (!dir) return UniqueFd();
  UniqueFd file(openat_retry(dir.get(), names.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
  const int saved = errno;
  dir.reset();
  errno = saved;
  return file;
}

Result<std::string> read_regular_file_below(const Path& root, const Path& relative, uint64_t max_bytes) {
  const UniqueFd fd = open_below(root, relative, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  return read_open_file(fd, relative, max_bytes);
}

Result<std::string> read_text_file(const Path& path, uint64_t max_bytes) {
  return utf8_only(read_file(path, max_bytes));
}

Result<std::string> read_regular_text_file(const Path& path, uint64_t max_bytes) {
  return utf8_only(read_regular_file(path, max_bytes));
}

namespace {

int64_t ns_of(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000LL + static_cast<int64_t>(t.tv_nsec);
}

}  // namespace

FileStamp stamp_of_stat(const struct stat& st) {
  return FileStamp{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                   static_cast<int64_t>(st.st_size), ns_of(st.st_mtim), ns_of(st.st_ctim)};
}

std::optional<FileStamp> stamp_of(const Path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return stamp_of_stat(st);
}

Result<std::string> read_regular_text_file(const Path& path, FileStamp* stamp, uint64_t max_bytes) {
  const UniqueFd fd = open_no_follow(path);
  struct stat st {};
  if (fd.get() >= 0 && ::fstat(fd.get(), &st) == 0) *stamp = stamp_of_stat(st);
  return utf8_only(read_open_file(fd, path, max_bytes));
}

int64_t real_now_ns() {
  struct timespec t {};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return ns_of(t);
}

namespace {

// The temporary file of an atomic write of `path`: "<name>.tmp-<pid>-<n>" beside it.
Path temp_path_for(const Path& path, const std::string& name) {
  static std::atomic<uint64_t> counter{0};
  return folder_of(path) / (name + std::string(kTempMarker) + std::to_string(::getpid()) + "-" +
                            std::to_string(counter.fetch_add(1)));
}

bool is_file_name(const std::string& name) { return !name.empty() && name != "." && name != ".."; }

}  // namespace

namespace {

Status write_whole_file(const Path& path, std::string_view content, bool flush) {
  const std::string name = file_name_of(path);
  if (!is_file_name(name)) return os_error(EISDIR);
  const rt::WorkGauge::Token running(in_flight());
  const Path temp = temp_path_for(path, name);

  UniqueFd fd(open_retry(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) return os_error(errno);

  int rc = write_all(fd.get(), content);
  if (rc == 0 && flush && ::fsync(fd.get()) != 0) rc = errno;
  const int close_rc = fd.close();
  if (rc == 0) rc = close_rc;
  if (rc == 0) {
    if (const AtomicWriteHook hook = g_write_hook.load()) hook(temp);
  }
  if (rc == 0 && ::rename(temp.c_str(), path.c_str()) != 0) rc = errno;
  if (rc != 0) {
    ::unlink(temp.c_str());
    return os_error(rc);
  }
  return {};
}

}  // namespace

Status write_file_atomic(const Path& path, std::string_view content) {
  return write_whole_file(path, content, true);
}

Status write_file_atomic_unflushed(const Path& path, std::string_view content) {
  return write_whole_file(path, content, false);
}

namespace {
// Appends are gathered up to this size before they are written.
inline constexpr size_t kWriterBuffer = 256 * 1024;
}  // namespace

AtomicFileWriter::AtomicFileWriter(Path path) : path_(std::move(path)) {
  const std::string name = file_name_of(path_);
  if (!is_file_name(name)) {
    error_ = EISDIR;
    return;
  }
  temp_ = temp_path_for(path_, name);
  fd_ = open_retry(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) error_ = errno;
}

AtomicFileWriter::~AtomicFileWriter() { discard(); }

void AtomicFileWriter::discard() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  ::unlink(temp_.c_str());
}

void AtomicFileWriter::flush_buffer() {
  if (error_ == 0 && !buffer_.empty()) error_ = write_all(fd_, buffer_);
  buffer_.clear();
}

void AtomicFileWriter::append(std::string_view data) {
  if (error_ != 0 || fd_ < 0) return;
  buffer_.append(data);
  if (buffer_.size() >= kWriterBuffer) flush_buffer();
  if (error_ != 0) discard();
}

Status AtomicFileWriter::commit() {
  if (error_ == 0 && fd_ < 0) error_ = EBADF;  // committed before
  if (error_ != 0) {
    discard();
    return os_error(error_);
  }
  const rt::WorkGauge::Token running(in_flight());
  flush_buffer();
  int rc = error_;
  if (rc == 0 && ::fsync(fd_) != 0) rc = errno;
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && rc == 0) rc = errno;
  if (rc == 0) {
    if (const AtomicWriteHook hook = g_write_hook.load()) hook(temp_);
  }
  if (rc == 0 && ::rename(temp_.c_str(), path_.c_str()) != 0) rc = errno;
  if (rc != 0) {
    ::unlink(temp_.c_str());
    error_ = rc;
    return os_error(rc);
  }
  return {};
}

namespace {

// At most this many flushes run at once. A disk serves flushes that wait together with one, so
// that a batch of files costs about as much as one file.
inline constexpr size_t kFlushThreads = 8;

// fsync of every descriptor, side by side; errors[i] is 0 or the errno value for fds[i].
std::vector<int> flush_all(const std::vector<int>& fds) {
  std::vector<int> errors(fds.size(), 0);
  rt::for_each_index("fs-flush", fds.size(), kFlushThreads, [&](size_t i) {
    if (::fsync(fds[i]) != 0) errors[i] = errno;
  });
  return errors;
}

// Flushes a folder; a file system that cannot flush folders (EINVAL) gives 0.
int flush_folder(const Path& folder) {
  const UniqueFd fd(open_retry(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return errno;
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return errno;
  return 0;
}

}  // namespace

AtomicWriteBatch::~AtomicWriteBatch() { discard(); }

void AtomicWriteBatch::discard() {
  for (Pending& p : pending_) {
    p.fd.close();
    ::unlink(p.temp.c_str());
  }
  pending_.clear();
}

Status AtomicWriteBatch::write(const Path& path, std::string_view content) {
  const std::string name = file_name_of(path);
  if (!is_file_name(name)) return os_error(EISDIR);
  if (pending_.size() >= kMaxPending) {
    if (Status s = commit(); !s.ok()) return s;
  }
  Pending p{path, temp_path_for(path, name), {}};
  p.fd = UniqueFd(open_retry(p.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!p.fd) return os_error(errno);
  if (const int rc = write_all(p.fd.get(), content); rc != 0) {
    p.fd.close();
    ::unlink(p.temp.c_str());
    return os_error(rc);
  }
  // The disk starts on it now; the commit then mostly waits for what is already under way.
  (void)::sync_file_range(p.fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  try {
    pending_.push_back(std::move(p));
  } catch (...) {
    p.fd.close();
    ::unlink(p.temp.c_str());
    throw;
  }
  return {};
}

Status AtomicWriteBatch::commit() {
  if (pending_.empty()) return {};
  const rt::WorkGauge::Token running(in_flight());
  std::vector<int> fds;
  fds.reserve(pending_.size());
  for (const Pending& p : pending_) fds.push_back(p.fd.get());
  const std::vector<int> errors = flush_all(fds);

  int first_error = 0;
  std::vector<Path> folders;
  for (size_t i = 0; i < pending_.size(); ++i) {
    Pending& p = pending_[i];
    int rc = errors[i];
    const int close_rc = p.fd.close();
    if (rc == 0) rc = close_rc;
    if (rc == 0) {
      if (const AtomicWriteHook hook = g_write_hook.load()) hook(p.temp);
    }
    if (rc == 0 && ::rename(p.temp.c_str(), p.path.c_str()) != 0) rc = errno;
    if (rc != 0) {
      ::unlink(p.temp.c_str());
      if (first_error == 0) first_error = rc;
      continue;
    }
    Path folder = folder_of(p.path);
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(std::move(folder));
  }
  pending_.clear();
  for (const Path& folder : folders) {
    const int rc = flush_folder(folder);
    if (rc != 0 && first_error == 0) first_error = rc;
  }
  if (first_error != 0) return os_error(first_error);
  return {};
}

namespace {
std::atomic<FlushHook> g_flush_hook{nullptr};
}  // namespace

bool remove_folder(const Path& dir) {
  std::vector<Path> files;
  {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    for (const std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
      // Folders are left to remove_all below; anything else (a link too) is unlinked itself.
      if (it->symlink_status(ec).type() != std::filesystem::file_type::directory && !ec) files.push_back(it->path());
    }
  }
  rt::for_each_index("fs-remove", files.size(), kFlushThreads,
                     [&](size_t i) { (void)::unlink(files[i].c_str()); });
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return !ec && !something_at(dir);
}

void set_flush_hook_for_tests(FlushHook hook) { g_flush_hook.store(hook); }

Status flush_to_disk(const std::vector<Path>& files, const std::vector<Path>& folders, size_t* failed) {
  if (const FlushHook hook = g_flush_hook.load()) hook(files, folders);
  int first_error = 0;
  size_t first_failed = 0;
  const auto note = [&](int rc, size_t at) {
    if (rc == 0 || (first_error != 0 && first_failed <= at)) return;
    first_error = rc;
    first_failed = at;
  };
  // Opened a batch at a time, so that a long list does not run out of descriptors.
  constexpr size_t kOpenAtOnce = 256;
  std::vector<UniqueFd> open;
  std::vector<int> fds;
  std::vector<size_t> positions;
  const auto flush_open = [&] {
    const std::vector<int> errors = flush_all(fds);
    for (size_t i = 0; i < errors.size(); ++i) note(errors[i], positions[i]);
    open.clear();
    fds.clear();
    positions.clear();
  };
  for (size_t i = 0; i < files.size(); ++i) {
    UniqueFd fd = open_no_follow(files[i]);
    struct stat st {};
    int rc = 0;
    if (!fd) {
      rc = errno;
    } else if (::fstat(fd.get(), &st) != 0) {
      rc = errno;
    } else if (S_ISDIR(st.st_mode)) {
      rc = EISDIR;
    } else if (!S_ISREG(st.st_mode)) {
      rc = EINVAL;
    }
    if (rc != 0) {
      note(rc, i);
      continue;
    }
    fds.push_back(fd.get());
    open.push_back(std::move(fd));
    positions.push_back(i);
    if (fds.size() >= kOpenAtOnce) flush_open();
  }
  flush_open();
  for (size_t i = 0; i < folders.size(); ++i) note(flush_folder(folders[i]), files.size() + i);
  if (first_error == 0) return {};
  if (failed != nullptr) *failed = first_failed;
  return os_error(first_error);
}

std::optional<uint64_t> temp_file_writer_pid(std::string_view file_name) {
  const size_t dash = file_name.rfind('-');
  if (dash == std::string_view::npos || !plain_decimal(file_name.substr(dash + 1))) {
    return std::nullopt;
  }
  const std::string_view head = file_name.substr(0, dash);  // "<name>.tmp-<pid>"
  const size_t pid_start = head.rfind('-');
  if (pid_start == std::string_view::npos) return std::nullopt;
  const std::optional<uint64_t> pid = plain_decimal(head.substr(pid_start + 1));
  if (!pid || *pid == 0) return std::nullopt;
  const std::string_view base = head.substr(0, pid_start + 1);  // "<name>.tmp-"
  if (base.size() <= kTempMarker.size() || !base.ends_with(kTempMarker)) return std::nullopt;
  return pid;
}

bool is_temp_file_name(std::string_view file_name) {
  return temp_file_writer_pid(file_name).has_value();
}

size_t remove_leftover_temp_files(const Path& dir) {
  // One pass over the names: only those of temporary files are kept (a folder may hold thousands
  // of other files, which cost nothing more than being read past), then removed in name order.
  UniqueFd dir_fd(open_retry(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd) return 0;
  DIR* stream = ::fdopendir(dir_fd.get());
  if (!stream) return 0;
  (void)dir_fd.release();  // the stream owns the descriptor now
  const auto own_pid = static_cast<uint64_t>(::getpid());
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* d = ::readdir(stream);
    if (!d) break;
    const std::optional<uint64_t> pid = temp_file_writer_pid(d->d_name);
    if (pid && *pid != own_pid) names.emplace_back(d->d_name);
  }
  const bool listed = errno == 0;
  const int fd = ::dirfd(stream);
  size_t removed = 0;
  if (listed) {
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      struct stat st {};
      if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISREG(st.st_mode)) {
        if (::unlinkat(fd, name.c_str(), 0) == 0) ++removed;
      } else if (S_ISDIR(st.st_mode)) {
        std::error_code ec;
        if (std::filesystem::remove_all(dir / name, ec) != static_cast<std::uintmax_t>(-1) && !ec) {
          ++removed;
        }
      }
    }
  }
  ::closedir(stream);
  return removed;
}

size_t writes_in_flight() { return in_flight().in_progress(); }

bool wait_for_writes(std::chrono::milliseconds limit) { return in_flight().wait_idle(limit); }

void set_atomic_write_hook_for_tests(AtomicWriteHook hook) { g_write_hook.store(hook); }

Status append_line(const Path& path, std::string_view line) {
  std::string buf;
  buf.reserve(line.size() + 1);
  buf.append(line);
  buf.push_back('\n');

  // Appends of this process to one file go one at a time, so that a line taken back below is
  // this call's own.
  const std::unique_lock<std::mutex> lock = lock_path(path);
  UniqueFd fd(open_retry(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) return os_error(errno);
  const off_t before = ::lseek(fd.get(), 0, SEEK_END);
  if (const int rc = write_all(fd.get(), buf); rc != 0) {
    // A line that did not go in whole is taken back: the file never ends in a torn line.
    if (before >= 0) (void)!::ftruncate(fd.get(), before);
    return os_error(rc);
  }
  if (const int rc = fd.close(); rc != 0) return os_error(rc);
  return {};
}

bool something_at(const Path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

Status create_dirs(const Path& path) {
  if (path.empty()) return {};
  Path current;
  for (const Path& part : path) {
    if (part.empty()) continue;  // the empty element after a trailing separator
    current /= part;
    struct stat st {};
    if (::stat(current.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return os_error(ENOTDIR);
      continue;
    }
    if (errno != ENOENT) return os_error(errno);
    if (::mkdir(current.c_str(), 0700) != 0) {
      const int e = errno;
      // Another process may have made it in between; a folder there is all that is asked.
      if (e == EEXIST && ::stat(current.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      return os_error(e == EEXIST ? ENOTDIR : e);
    }
    // The umask may have taken bits off: the folder made here is exactly 0700, usable by its user
    // alone (opened without following a link that could have taken its place).
    UniqueFd made(open_retry(current.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!made || ::fchmod(made.get(), 0700) != 0) return os_error(errno);
  }
  return {};
}

Result<std::vector<Path>> list_sorted(const Path& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return os_error(ec.value());
  std::vector<Path> entries;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return os_error(ec.value());
    entries.push_back(it->path());
  }
  if (ec) return os_error(ec.value());
  // std::string compares as unsigned bytes, which is the order wanted here.
  std::sort(entries.begin(), entries.end(), [](const Path& a, const Path& b) {
    return a.filename().native() < b.filename().native();
  });
  return entries;
}

std::optional<Path> set_aside_unreadable(const Path& path, uint64_t now_ms) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  const std::string name = file_name_of(path);
  if (name.empty()) return std::nullopt;
  const Path folder = path.parent_path();
  const std::string base = name + ".unreadable-" + std::to_string(now_ms);
  // Two set-asides in the same millisecond must not replace each other: later ones get a suffix.
  for (int n = 0; n < 1000; ++n) {
    const std::string aside_name = n == 0 ? base : base + "-" + std::to_string(n);
    const Path aside = folder.empty() ? Path(aside_name) : folder / aside_name;
    struct stat existing {};
    if (::lstat(aside.c_str(), &existing) == 0) continue;
    if (::rename(path.c_str(), aside.c_str()) != 0) return std::nullopt;
    return aside;
  }
  return std::nullopt;
}

std::unique_lock<std::mutex> lock_path(const Path& path) {
  // The table and its mutexes are never freed: a lock may be taken while the process exits.
  struct Table {
    std::mutex mu;
    std::unordered_map<std::string, std::mutex> locks;
  };
  static Table* const table = new Table();

  std::error_code ec;
  Path key = std::filesystem::absolute(path, ec);
  if (ec) key = path;
  key = key.lexically_normal();
  // "a/b/" and "a/b" name the same file.
  if (!key.has_filename() && key.has_relative_path()) key = key.parent_path();

  std::mutex* mu;
  {
    std::lock_guard<std::mutex> guard(table->mu);
    mu = &table->locks[key.string()];  // element addresses stay put across rehashing
  }
  return std::unique_lock<std::mutex>(*mu);
}

}  // namespace orvela::fs
