#include "store/pattern_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

#include "base/fd.h"
#include "base/folder_watch.h"
#include "base/fs.h"
#include "base/rt.h"

namespace orvela::store {
namespace {

using fs::FileStamp;

FileStamp stamp_of(const struct stat& st) { return fs::stamp_of_stat(st); }

// The part of a file name after its last dot must be exactly "json"; a name without a dot or
// whose only dot is its first character has none.
bool has_json_extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == "json";
}

// What a call wants of the files it reads: their heads only, or the whole patterns.
enum class Want { kHeads, kWhole };

// One file of the folder as held: its name, the stamp it had when read, whether that stamp may be
// trusted, whether change notices cover it, and the pattern read (no head when the file holds no
// valid pattern; a head without the whole pattern when it was read for its head only).
struct Entry {
  std::string name;
  FileStamp stamp;
  bool settled = false;
  bool noticed = false;  // a plain file with one name: every change to it is noticed
  // Held from what its writer decoded (note_files_placed): taken once without a read even
  // though not settled.
  bool fresh = false;
  std::shared_ptr<const PatternHead> head;
  std::shared_ptr<const HeldPattern> whole;  // when set, head points into it
};

// The head of a pattern held whole, sharing its ownership.
std::shared_ptr<const PatternHead> head_of(const std::shared_ptr<const HeldPattern>& whole) {
  if (!whole) return nullptr;
  return std::shared_ptr<const PatternHead>(whole, &whole->loaded.pattern);
}

bool entry_name_less(const Entry& e, std::string_view name) { return e.name < name; }

// The pattern of a text as a pattern file holds it; none when the text is too long, not UTF-8 or
// not a valid pattern.
std::shared_ptr<const HeldPattern> pattern_of(const std::filesystem::path& file,
                                              std::string_view text) {
  // The reader checks the UTF-8 of the whole text as it goes (outside strings only ASCII can
  // stand in a document that reads), so the text is not checked a second time here.
  if (text.size() > kMaxPatternFileBytes) return nullptr;
  Result<BehaviorPattern> p = deserialize_pattern(text);
  if (!p.ok()) return nullptr;
  auto held = std::make_shared<HeldPattern>();
  held->packed = StepTexts::pack(*p);
  held->loaded = LoadedPattern{file, std::move(p.value())};
  return held;
}

// What one reading thread keeps from one file to the next: the room of the text read.
struct ReadRoom {
  std::string text;
};

// The outcome of reading one file. Not ok when it could not be opened or read: it is then left
// out and not held, and tried again on the next call.
struct ReadOutcome {
  bool ok = false;
  FileStamp stamp;
  bool single_name = false;
  std::shared_ptr<const PatternHead> head;
  std::shared_ptr<const HeldPattern> whole;  // read whole: head points into it
};

ReadOutcome read_entry(int dir_fd, const std::filesystem::path& dir, const std::string& name,
                       Want want, ReadRoom& room) {
  ReadOutcome out;
  int raw;
  do {
    // O_NONBLOCK keeps the open from hanging on a named pipe; only regular files are read, and a
    // link is never followed out of the folder.
    raw = ::openat(dir_fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  } while (raw < 0 && errno == EINTR);
  fs::UniqueFd fd(raw);
  if (!fd) return out;
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return out;
  // The stamp of the very file read, taken before its content: a later change moves it.
  out.stamp = stamp_of(st);
  out.single_name = st.st_nlink == 1;
  if (static_cast<uint64_t>(st.st_size) > kMaxPatternFileBytes) {
    out.ok = true;
    return out;
  }
  // The room is kept from one file to the next: only a larger file than any before grows it.
  std::string& content = room.text;
  if (content.size() < static_cast<size_t>(st.st_size) + 1) {
    content.resize(static_cast<size_t>(st.st_size) + 1);
  }
  size_t used = 0;
  for (;;) {
    if (used == content.size()) {
      if (content.size() > kMaxPatternFileBytes) {  // grew past the limit while read
        out.ok = true;
        return out;
      }
      content.resize(std::min<size_t>(content.size() * 2, kMaxPatternFileBytes + 1));
    }
    const ssize_t n = ::read(fd.get(), content.data() + used, content.size() - used);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return out;
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  const std::string_view text(content.data(), used);
  out.ok = true;
  if (want == Want::kWhole) {
    out.whole = pattern_of(dir / name, text);
    out.head = head_of(out.whole);
  } else if (PatternHead head; text.size() <= kMaxPatternFileBytes && deserialize_pattern_head(text, head)) {
    // The same test as a whole read; only the head is kept.
    out.head = std::make_shared<const PatternHead>(std::move(head));
  }
  return out;
}

// Reads the named files, on a few threads when there are many (the first call of a process reads
// every file).
std::vector<ReadOutcome> read_entries(int dir_fd, const std::filesystem::path& dir,
                                      const std::vector<const std::string*>& names, Want want) {
  std::vector<ReadOutcome> out(names.size());
  constexpr size_t kFilesPerHelper = 64;
  constexpr size_t kMaxHelpers = 7;
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t helpers = std::min({kMaxHelpers, cores - 1, names.size() / kFilesPerHelper});
  rt::for_each_index_with<ReadRoom>("pattern-read", names.size(), helpers + 1,
                                    [&](ReadRoom& room, size_t i) {
                                      out[i] = read_entry(dir_fd, dir, *names[i], want, room);
                                    });
  return out;
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

// The held entries of a store and the work on them.
class PatternStore::Held {
 public:
  explicit Held(const PatternStoreOptions& options)
      : use_watch_(options.watch),
        settle_ns_(options.settle.count()),
        now_ns_(options.now_ns ? options.now_ns : &fs::real_now_ns) {}

  std::shared_ptr<const PatternSnapshot> snapshot() {
    const std::filesystem::path dir = patterns_dir();
    std::lock_guard<std::mutex> lock(mu_);
    if (!check(dir, Want::kWhole)) return empty();
    read_whole();
    return current();
  }

  std::shared_ptr<const PatternHeads> heads() {
    const std::filesystem::path dir = patterns_dir();
    std::lock_guard<std::mutex> lock(mu_);
    if (!check(dir, Want::kHeads)) return no_heads();
    return current_heads();
  }

  void note_written(const std::filesystem::path& file, std::string_view text) {
    const std::string name = file.filename().string();
    if (!has_json_extension(name)) return;
    std::lock_guard<std::mutex> lock(mu_);
    if (dir_.empty() || file.parent_path() != dir_) return;
    struct stat st{};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      erase(name);
      return;
    }
    Entry e;
    e.name = name;
    e.stamp = stamp_of(st);
    e.settled = is_settled(e.stamp, now_ns_());
    e.noticed = st.st_nlink == 1 && !is_link(file);
    e.whole = pattern_of(file, text);
    e.head = head_of(e.whole);
    put(std::move(e));
    std::erase(unheld_, name);
  }

  void note_placed(std::vector<std::pair<std::filesystem::path, std::optional<BehaviorPattern>>> files) {
    std::lock_guard<std::mutex> lock(mu_);
    if (dir_.empty()) {
      // Nothing held yet: the entries are held for the pattern folder as it is now, and the first
      // call, which lists the folder, reads only the other files.
      const std::filesystem::path dir = patterns_dir();
      struct stat st{};
      if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
      dir_ = dir;
      dir_dev_ = st.st_dev;
      dir_ino_ = st.st_ino;
    }
    const int64_t now = now_ns_();
    for (auto& [file, pattern] : files) {
      const std::string name = file.filename().string();
      if (!has_json_extension(name) || file.parent_path() != dir_) continue;
      struct stat st{};
      if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        erase(name);
        keep_unheld(name);
        continue;
      }
      Entry e;
      e.name = name;
      e.stamp = stamp_of(st);
      e.settled = is_settled(e.stamp, now);
      e.noticed = st.st_nlink == 1;
      e.fresh = true;
      if (pattern && st.st_size >= 0 && static_cast<uint64_t>(st.st_size) <= kMaxPatternFileBytes) {
        auto held = std::make_shared<HeldPattern>();
        held->packed = StepTexts::pack(*pattern);
        held->loaded = LoadedPattern{file, std::move(*pattern)};
        e.whole = std::move(held);
        e.head = head_of(e.whole);
      }
      put(std::move(e));
      std::erase(unheld_, name);
    }
  }

  void forget(const std::filesystem::path& file) {
    std::lock_guard<std::mutex> lock(mu_);
    if (dir_.empty() || file.parent_path() != dir_) return;
    const std::string name = file.filename().string();
    erase(name);
    // Looked at again on the next call even when no notice comes for it.
    if (has_json_extension(name)) keep_unheld(name);
  }

  PatternStoreStats stats() {
    std::lock_guard<std::mutex> lock(mu_);
    return stats_;
  }

 private:
  // What a call gives when the folder cannot be listed; the same each time, so that values
  // derived from it are made once.
  std::shared_ptr<const PatternSnapshot> empty() const { return empty_; }
  std::shared_ptr<const PatternHeads> no_heads() const { return no_heads_; }

  // Brings the held entries up to date with the folder (the quick check while it is watched, else
  // the full listing); files read are read as wanted. False when the folder cannot be listed: the
  // call then gives nothing.
  bool check(const std::filesystem::path& dir, Want want) {
    ++stats_.listings;
    if (use_watch_ && watch_.active() && dir == dir_ && same_folder(dir)) {
      if (std::optional<std::vector<std::string>> changed = watch_.changed()) {
        std::erase_if(*changed, [](const std::string& name) { return !has_json_extension(name); });
        if (check_names(std::move(*changed), want)) return true;
      }
    }
    return list_folder(dir, want);
  }

  // Every held head whose pattern is not held whole is read again, whole: a snapshot hands out
  // whole patterns only. A file read now may have changed since its head was read; it is then held
  // as it is now, as after any read. One that cannot be read now is left out and looked at again
  // next time.
  void read_whole() {
    std::vector<const std::string*> names;
    for (const Entry& e : entries_) {
      if (e.head && !e.whole) names.push_back(&e.name);
    }
    if (names.empty()) return;
    std::vector<ReadOutcome> read;
    const int raw = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const fs::UniqueFd dir_fd(raw);
    struct stat dir_st{};
    if (raw >= 0 && ::fstat(dir_fd.get(), &dir_st) == 0 && dir_st.st_dev == dir_dev_ &&
        dir_st.st_ino == dir_ino_) {
      read = read_entries(dir_fd.get(), dir_, names, Want::kWhole);
      count_reads(read.size(), Want::kWhole);
    } else {
      read.resize(names.size());  // not the folder listed: nothing could be read
    }
    const int64_t now = now_ns_();
    std::vector<std::string> copies;  // the names outlive the entries they point into
    copies.reserve(names.size());
    for (const std::string* name : names) copies.push_back(*name);
    for (size_t k = 0; k < copies.size(); ++k) {
      const std::string& name = copies[k];
      if (!read[k].ok) {
        erase(name);
        keep_unheld(name);
        continue;
      }
      auto it = std::lower_bound(entries_.begin(), entries_.end(), name, entry_name_less);
      if (it == entries_.end() || it->name != name) continue;
      // The same content as the head held when its stamp was trusted and is unchanged: the heads
      // handed out stay the same.
      const bool same = it->settled && it->stamp == read[k].stamp;
      if (!same || !read[k].head) heads_.reset();
      snapshot_.reset();
      it->stamp = read[k].stamp;
      it->settled = is_settled(it->stamp, now);
      it->noticed = it->noticed && read[k].single_name;
      it->head = std::move(read[k].head);  // none: no longer a pattern, held as such
      it->whole = std::move(read[k].whole);
    }
  }

  void count_reads(size_t n, Want want) {
    stats_.files_read += n;
    if (want == Want::kWhole) stats_.steps_kept += n;
  }

  static bool is_link(const std::filesystem::path& file) {
    struct stat st{};
    return ::lstat(file.c_str(), &st) != 0 || S_ISLNK(st.st_mode);
  }

  // Whether a stamp may be trusted: its file's last change lies at least the settle time back.
  // A time in the future (a clock set back, a hand-set modification time) is never trusted.
  bool is_settled(const FileStamp& s, int64_t now) const {
    return std::max(s.mtime_ns, s.ctime_ns) <= now - settle_ns_;
  }

  bool same_folder(const std::filesystem::path& dir) const {
    struct stat st{};
    return ::stat(dir.c_str(), &st) == 0 && st.st_dev == dir_dev_ && st.st_ino == dir_ino_;
  }

  // Called after read_whole: every held head is held whole.
  std::shared_ptr<const PatternSnapshot> current() {
    if (!snapshot_) {
      std::vector<std::shared_ptr<const HeldPattern>> files;
      files.reserve(entries_.size());
      for (const Entry& e : entries_) {
        rt::check(!e.head || e.whole, "a pattern snapshot would hold a pattern without its steps");
        if (e.whole) files.push_back(e.whole);
      }
      snapshot_ = std::make_shared<const PatternSnapshot>(std::move(files));
    }
    return snapshot_;
  }

  std::shared_ptr<const PatternHeads> current_heads() {
    if (!heads_) {
      std::vector<std::shared_ptr<const PatternHead>> heads;
      heads.reserve(entries_.size());
      for (const Entry& e : entries_) {
        if (e.head) heads.push_back(e.head);
      }
      heads_ = std::make_shared<const PatternHeads>(std::move(heads));
    }
    return heads_;
  }

  // The patterns held changed: both kinds of snapshot are made anew.
  void patterns_changed() {
    snapshot_.reset();
    heads_.reset();
  }

  // Drops what is held for a name; the snapshots change only when a pattern goes with it.
  void erase(const std::string& name) {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), name, entry_name_less);
    if (it == entries_.end() || it->name != name) return;
    if (it->head) patterns_changed();
    entries_.erase(it);
  }

  // Holds an entry in place of what was held for its name. The snapshots change unless both hold
  // no pattern (a file that still does not read).
  void put(Entry e) {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), e.name, entry_name_less);
    if (it != entries_.end() && it->name == e.name) {
      if (it->head || e.head) patterns_changed();
      *it = std::move(e);
    } else {
      if (e.head) patterns_changed();
      entries_.insert(it, std::move(e));
    }
  }

  void keep_unheld(const std::string& name) {
    if (std::find(unheld_.begin(), unheld_.end(), name) == unheld_.end()) unheld_.push_back(name);
  }

  // The quick check while the folder is watched: only the names that notices report, the files
  // that notices do not cover (links, files with more than one name, stamps not yet settled) and
  // the names that could not be read last time are looked at. False when the folder must be
  // listed instead.
  bool check_names(std::vector<std::string> names, Want want) {
    for (const Entry& e : entries_) {
      if (!e.settled || !e.noticed) names.push_back(e.name);
    }
    names.insert(names.end(), unheld_.begin(), unheld_.end());
    if (names.empty()) return true;
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());

    const int raw = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (raw < 0) return false;
    const fs::UniqueFd dir_fd(raw);
    struct stat dir_st{};
    if (::fstat(dir_fd.get(), &dir_st) != 0 || dir_st.st_dev != dir_dev_ ||
        dir_st.st_ino != dir_ino_) {
      return false;
    }
    const int64_t now = now_ns_();
    unheld_.clear();
    std::vector<const std::string*> to_read;
    for (const std::string& name : names) {
      struct stat st{};
      struct stat lst{};
      if (::fstatat(dir_fd.get(), name.c_str(), &lst, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) keep_unheld(name);  // not known to be gone: looked at next time
        erase(name);
        continue;
      }
      // A link is never read; its name is looked at again at every call.
      if (S_ISLNK(lst.st_mode)) keep_unheld(name);
      if (::fstatat(dir_fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
        erase(name);
        continue;
      }
      auto it = std::lower_bound(entries_.begin(), entries_.end(), name, entry_name_less);
      if (it != entries_.end() && it->name == name && (it->settled || it->fresh) &&
          it->stamp == stamp_of(st)) {
        it->fresh = false;
        continue;
      }
      to_read.push_back(&name);
    }
    if (to_read.empty()) return true;

    std::vector<ReadOutcome> read = read_entries(dir_fd.get(), dir_, to_read, want);
    count_reads(read.size(), want);
    for (size_t k = 0; k < to_read.size(); ++k) {
      const std::string& name = *to_read[k];
      if (!read[k].ok) {
        erase(name);
        keep_unheld(name);
        continue;
      }
      Entry e;
      e.name = name;
      e.stamp = read[k].stamp;
      e.settled = is_settled(e.stamp, now);
      e.noticed = read[k].single_name &&
                  std::find(unheld_.begin(), unheld_.end(), name) == unheld_.end();
      e.head = std::move(read[k].head);
      e.whole = std::move(read[k].whole);
      put(std::move(e));
    }
    return true;
  }

  // The full check: one listing of the folder with each "*.json" file's stamp; files new or
  // changed since they were read are read again, files gone are dropped.
  bool list_folder(const std::filesystem::path& dir, Want want) {
    ++stats_.full_listings;
    // A folder that cannot be listed lists nothing, and the next call lists again.
    watch_.stop();
    const int raw = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (raw < 0) return false;
    std::unique_ptr<DIR, DirCloser> stream(::fdopendir(raw));
    if (!stream) {
      ::close(raw);
      return false;
    }
    const int dir_fd = ::dirfd(stream.get());
    struct stat dir_st{};
    if (::fstat(dir_fd, &dir_st) != 0) return false;
    // Another folder, or the same path made anew: nothing held is known to belong to it.
    if (dir != dir_ || dir_st.st_dev != dir_dev_ || dir_st.st_ino != dir_ino_) {
      entries_.clear();
      patterns_changed();
      dir_ = dir;
      dir_dev_ = dir_st.st_dev;
      dir_ino_ = dir_st.st_ino;
    }
    // Notices from here on are looked at by the next call; changes before are covered by this
    // listing.
    if (use_watch_) watch_.start(dir, dir_fd);
    unheld_.clear();

    struct Listed {
      std::string name;
      FileStamp stamp;
      bool single_name = false;
    };
    std::vector<Listed> listed;
    listed.reserve(entries_.size() + 16);
    // With nothing held, every regular file listed is read, and its stamp is the one its reader
    // takes of the file it opened: the names that the listing gives as regular files are not
    // looked at one by one first (a thousand stats cost milliseconds here, on one thread).
    const bool read_every_file = entries_.empty();
    for (;;) {
      errno = 0;
      const dirent* d = ::readdir(stream.get());
      if (!d) {
        if (errno != 0) {  // a listing that fails part-way lists nothing
          watch_.stop();   // and the next call lists again
          return false;
        }
        break;
      }
      const std::string_view name(d->d_name);
      if (!has_json_extension(name)) continue;
      if (read_every_file && d->d_type == DT_REG) {
        listed.push_back(Listed{std::string(name), FileStamp{}, true});  // its read tells the rest
        continue;
      }
      bool link = d->d_type == DT_LNK;
      if (d->d_type == DT_UNKNOWN) {
        struct stat lst{};
        link = ::fstatat(dir_fd, d->d_name, &lst, AT_SYMLINK_NOFOLLOW) != 0 ||
               S_ISLNK(lst.st_mode);
      }
      // A name that is a link now is looked at again at every call.
      if (link) unheld_.emplace_back(name);
      struct stat st{};
      // Only regular files are read; a link is never followed, whatever it points to.
      if (::fstatat(dir_fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
      listed.push_back(Listed{std::string(name), stamp_of(st), st.st_nlink == 1 && !link});
    }
    std::sort(listed.begin(), listed.end(),
              [](const Listed& a, const Listed& b) { return a.name < b.name; });

    // Both lists are in name order: one pass pairs each listed file with what is held for it.
    const int64_t now = now_ns_();
    std::vector<Entry> next;
    next.reserve(listed.size());
    std::vector<size_t> to_read;
    std::vector<bool> held_pattern;  // per file to read: whether a pattern was held for it
    // The snapshot changes when a pattern goes, comes or is read again; files that hold no
    // pattern before and after do not change it.
    bool changed = false;
    size_t oi = 0;
    const auto drop_old_before = [&](const std::string* name) {
      for (; oi < entries_.size() && (!name || entries_[oi].name < *name); ++oi) {
        if (entries_[oi].head) changed = true;  // gone from the folder
      }
    };
    for (Listed& l : listed) {
      drop_old_before(&l.name);
      Entry* old = oi < entries_.size() && entries_[oi].name == l.name ? &entries_[oi++] : nullptr;
      if (old && (old->settled || old->fresh) && old->stamp == l.stamp) {
        old->noticed = l.single_name;
        old->fresh = false;
        next.push_back(std::move(*old));
        continue;
      }
      held_pattern.push_back(old && old->head);
      Entry e;
      e.name = std::move(l.name);
      e.noticed = l.single_name;
      next.push_back(std::move(e));
      to_read.push_back(next.size() - 1);
    }
    drop_old_before(nullptr);

    if (!to_read.empty()) {
      std::vector<const std::string*> names;
      names.reserve(to_read.size());
      for (size_t i : to_read) names.push_back(&next[i].name);
      std::vector<ReadOutcome> read = read_entries(dir_fd, dir, names, want);
      count_reads(read.size(), want);
      for (size_t k = 0; k < to_read.size(); ++k) {
        Entry& e = next[to_read[k]];
        if (held_pattern[k] || read[k].head) changed = true;
        if (!read[k].ok) {
          unheld_.push_back(e.name);
          e.name.clear();  // could not be read: left out, and tried again next time
          continue;
        }
        e.stamp = read[k].stamp;
        e.settled = is_settled(e.stamp, now);
        e.noticed = e.noticed && read[k].single_name;
        e.head = std::move(read[k].head);
        e.whole = std::move(read[k].whole);
      }
      std::erase_if(next, [](const Entry& e) { return e.name.empty(); });
    }
    entries_ = std::move(next);
    if (changed) patterns_changed();
    return true;
  }

  std::mutex mu_;
  std::filesystem::path dir_;
  dev_t dir_dev_ = 0;
  ino_t dir_ino_ = 0;
  fs::FolderWatch watch_;
  const bool use_watch_;
  std::vector<Entry> entries_;        // in name order
  std::vector<std::string> unheld_;   // "*.json" names not held: links, failed reads, forgotten
  std::shared_ptr<const PatternSnapshot> snapshot_;  // of entries_; none when it must be rebuilt
  std::shared_ptr<const PatternHeads> heads_;        // the same for the heads
  PatternStoreStats stats_;
  const int64_t settle_ns_;
  const std::function<int64_t()> now_ns_;
  const std::shared_ptr<const PatternSnapshot> empty_ = std::make_shared<const PatternSnapshot>();
  const std::shared_ptr<const PatternHeads> no_heads_ = std::make_shared<const PatternHeads>();
};

float StepTexts::confidence() const {
  float c;
  std::memcpy(&c, &d_[0], sizeof c);
  return c;
}

std::vector<uint32_t> StepTexts::pack(const BehaviorPattern& p) {
  // The views point into the pattern, which outlives this call.
  std::unordered_map<std::string_view, uint32_t> index;
  std::vector<std::string_view> texts;
  std::vector<uint32_t> titles;
  std::vector<uint32_t> typed;
  titles.reserve(p.steps.size());
  typed.reserve(p.steps.size());
  const auto id_of = [&](std::string_view s) {
    auto [it, added] = index.try_emplace(s, static_cast<uint32_t>(texts.size()));
    if (added) texts.push_back(s);
    return it->second;
  };
  for (const BehaviorStep& step : p.steps) {
    titles.push_back(id_of(step.window_title));
    typed.push_back(step.typed_text ? id_of(*step.typed_text) : kNone);
  }
  size_t bytes = 0;
  for (std::string_view s : texts) bytes += s.size();

  std::vector<uint32_t> d;
  d.reserve(kHeader + texts.size() + 1 + 2 * titles.size() + (bytes + 3) / 4);
  uint32_t bits;
  std::memcpy(&bits, &p.confidence, sizeof bits);
  d.push_back(bits);
  d.push_back(static_cast<uint32_t>(titles.size()));
  d.push_back(static_cast<uint32_t>(texts.size()));
  uint32_t at = 0;
  d.push_back(at);
  for (std::string_view s : texts) {
    at += static_cast<uint32_t>(s.size());
    d.push_back(at);
  }
  d.insert(d.end(), titles.begin(), titles.end());
  d.insert(d.end(), typed.begin(), typed.end());
  const size_t text_at = d.size();
  d.resize(text_at + (bytes + 3) / 4, 0);
  char* out = reinterpret_cast<char*>(d.data() + text_at);
  for (std::string_view s : texts) {
    std::memcpy(out, s.data(), s.size());
    out += s.size();
  }
  return d;
}

PatternStore::PatternStore(const PatternStoreOptions& options)
    : held_(std::make_unique<Held>(options)) {}

PatternStore::~PatternStore() = default;

std::shared_ptr<const PatternSnapshot> PatternStore::snapshot() { return held_->snapshot(); }

std::shared_ptr<const PatternHeads> PatternStore::heads() { return held_->heads(); }

Status PatternStore::remove_file(const std::filesystem::path& file) {
  const int rc = ::unlink(file.c_str());
  const int e = errno;
  held_->forget(file);
  if (rc != 0) return err(fs::os_error_text(e));
  return {};
}

void PatternStore::forget_file(const std::filesystem::path& file) { held_->forget(file); }

void PatternStore::note_files_placed(
    std::vector<std::pair<std::filesystem::path, std::optional<BehaviorPattern>>> files) {
  held_->note_placed(std::move(files));
}

void PatternStore::note_file_written(const std::filesystem::path& file, std::string_view text) {
  held_->note_written(file, text);
}

PatternStoreStats PatternStore::stats() { return held_->stats(); }

}  // namespace orvela::store
