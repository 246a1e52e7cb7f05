#include "store/data_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <vector>

#include "base/fd.h"
#include "base/fs.h"
#include "base/guarded.h"
#include "base/log.h"
#include "base/text.h"
#include "base/time.h"

namespace orvela::store {
namespace {

// The profile folder given at start, and the data folder once found under it.
struct Found {
  std::optional<Path> profile;
  std::optional<Path> dir;
};

// Never destroyed: the crash hook may ask for the folder while the process ends. Its lock is never
// held while calling out.
Guarded<Found>& found() {
  static auto* const f = new Guarded<Found>();
  return *f;
}

// One set-up of the folder at a time.
std::mutex& init_mu() {
  static auto* const mu = new std::mutex();
  return *mu;
}
// Set while this thread sets the folder up: a panic on the way runs the crash hook, which asks for
// the folder again on the same thread.
thread_local bool t_setting_up = false;

std::optional<Path> cached_data_dir() {
  return found().with([](const Found& f) { return f.dir; });
}

std::optional<Path> profile_folder() {
  return found().with([](const Found& f) { return f.profile; });
}

bool is_folder(const Path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether the metadata of a path can be read, following links: a link that leads nowhere counts
// as missing.
bool path_exists(const Path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0;
}

// Makes the data folder the user's alone (mode 0700), whatever the umask was or an earlier start
// left; a folder of another user is left as it is. The folder is opened once, so the mode checked
// is the mode changed.
void make_private(const Path& dir) {
  fs::UniqueFd fd(fs::open_retry(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st{};
  if (!fd || ::fstat(fd.get(), &st) != 0 || st.st_uid != ::geteuid()) return;
  if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) {
    log_line("Orvela: could not make the data folder " + debug_quote(dir.string()) +
             " private: " + fs::os_error_text(errno));
  }
}

// Creates the data folder (and its missing parents) and makes it private.
Path set_up(const Path& dir) {
  (void)fs::create_dirs(dir);
  make_private(dir);
  return dir;
}

}  // namespace

Path init_data_dir(const std::optional<Path>& profile_folder, RenameFn rename_folder) {
  if (!rename_folder) rename_folder = &::rename;
  const Path base = profile_folder ? *profile_folder : Path(".");
  const Path new_dir = base / kDataFolderName;
  const Path old_dir = base / kOldDataFolderName;

  if (is_folder(old_dir) && !path_exists(new_dir)) {
    if (rename_folder(old_dir.c_str(), new_dir.c_str()) == 0) {
      log_line("Orvela: migrated data folder " + debug_quote(old_dir.string()) + " -> " +
               debug_quote(new_dir.string()));
    } else {
      const int e = errno;
      log_line("Orvela: could NOT migrate " + debug_quote(old_dir.string()) + " -> " +
               debug_quote(new_dir.string()) + " (" + fs::os_error_text(e) +
               ") \u2014 staying on the old folder");
      return set_up(old_dir);
    }
  }
  return set_up(new_dir);
}

Path data_dir() {
  if (std::optional<Path> dir = cached_data_dir()) return *dir;
  if (t_setting_up) {
    // The set-up broke off on this thread: answer where the folder is, without setting it up.
    const std::optional<Path> profile = profile_folder();
    return (profile ? *profile : Path(".")) / kDataFolderName;
  }
  std::lock_guard<std::mutex> init_lock(init_mu());
  if (std::optional<Path> dir = cached_data_dir()) return *dir;
  t_setting_up = true;
  const Path dir = init_data_dir(profile_folder());
  t_setting_up = false;
  found().with([&](Found& f) { f.dir = dir; });
  return dir;
}

void start_data_dir(std::optional<Path> profile_folder) {
  std::lock_guard<std::mutex> init_lock(init_mu());
  found().set(Found{std::move(profile_folder), std::nullopt});
}

std::string app_from_title(std::string_view title) {
  // Split at every " - " from the left (matches do not overlap) and keep the last part.
  constexpr std::string_view kSep = " - ";
  size_t last_start = 0;
  for (size_t pos = title.find(kSep); pos != std::string_view::npos; pos = title.find(kSep, pos)) {
    pos += kSep.size();
    last_start = pos;
  }
  return text::trim(title.substr(last_start));
}

Path brain_dir() { return data_dir() / "brain1"; }

Path task_memory_path() { return brain_dir() / "task_memory.jsonl"; }

size_t remove_leftover_temp_files() {
  const Path root = data_dir();
  const Path brain = root / "brain1";
  std::vector<Path> folders = {root, root / "patterns", brain, brain / "replay_memory",
                               brain / "adapter"};
  if (auto sessions = fs::list_sorted(root / "sessions"); sessions.ok()) {
    for (const Path& entry : sessions.value()) {
      struct stat st{};
      if (::lstat(entry.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) folders.push_back(entry);
    }
  }
  size_t removed = 0;
  for (const Path& folder : folders) removed += fs::remove_leftover_temp_files(folder);
  if (removed > 0) {
    log_line("Orvela: removed " + std::to_string(removed) + " leftover temporary " +
             (removed == 1 ? "file" : "files"));
  }
  return removed;
}

}  // namespace orvela::store
