// The patterns of the pattern folder, held in memory by the application's pattern store.
//
// Every command that works on all patterns (listing, matching, insight, export, file variables,
// task groups, the brain rebuild, the background match) asks the store's snapshot(). A call reads
// only the files that are new or changed since they were read; files that are gone are dropped, so
// a snapshot never holds a pattern whose file was gone when the call began. The program's own
// writers and deleters (write_pattern_file, remove_file, forget_file, note_files_placed) update the
// held entries themselves.
//
// Finding the changes. The full check lists the folder once: names, then for each "*.json" name
// its device, inode, size and modification and change times in nanoseconds (its stamp); a file
// whose stamp differs from the one it was read under is read again (with nothing held, every
// regular file is read anyway, and its stamp is the one taken of the file as it is opened). On
// this system a stat costs more than a microsecond, so 1,000 of them would cost more than the
// match itself; therefore, while the folder lies on a local file system, the kernel's change
// notices (inotify) on the folder tell which names changed since the last call, and only those
// names are looked at (plus the files that notices do not cover: links (never read, whatever they
// point to), files with a second name, files that could not be read, and stamps not yet settled).
// Lost notices, the folder itself moved or removed, or no notices available: the call falls back
// to the full check. Not seen at the next call (until the file's stamp is checked by a full check
// or the file gets a notice): a file changed through a writable memory mapping, and a file changed
// through a second name made after it was read; neither is how patterns are edited.
//
// When a stamp may be trusted: a write to a file moves its change time (which no one can set back)
// to the present, so an unchanged stamp means unchanged content, except when two writes fall in
// the same tick of the file system's clock (a few milliseconds, up to two seconds on some file
// systems). So a file whose change or modification time lies within the settle time (2 s) before
// the moment it was read is not trusted: it is looked at and read again on every call until it has
// been read once after settling. Times are the system's real clock, the clock file times come from.
//
// Heads. A listing that shows patterns without their steps (the task groups) asks heads(): the
// files that it must read are read for their heads only (their steps are checked one by one and
// not kept, so a file of a million steps costs the room of its text). An entry read that way
// holds no steps, so snapshot() reads its file again, whole, before it hands out the pattern
// (under the same rules: its stamp is the one of that read); an entry read whole serves both
// calls.
//
// Thread-safe: one mutex guards the held entries (the check and the reads run under it); callers
// get an immutable snapshot shared by pointer, valid as long as they hold it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "base/result.h"
#include "store/pattern.h"

namespace orvela::store {

// What the matcher reads of a pattern, packed into one buffer: the confidence, and the window
// titles and typed texts of the steps, each distinct text once, with for each step which of them
// are its title and its typed text. A match over thousands of held patterns then reads one short
// buffer per pattern instead of every step record. StepTexts is a view of such a buffer.
class StepTexts {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  StepTexts() = default;
  explicit StepTexts(const uint32_t* data) : d_(data) {}

  float confidence() const;
  uint32_t steps() const { return d_[1]; }
  uint32_t distinct() const { return d_[2]; }
  // The distinct text of step s's window title, and of its typed text (kNone: none).
  uint32_t title(size_t s) const { return d_[kHeader + distinct() + 1 + s]; }
  uint32_t typed(size_t s) const { return d_[kHeader + distinct() + 1 + steps() + s]; }
  std::string_view at(uint32_t i) const {
    const uint32_t* bounds = d_ + kHeader;
    const char* text = reinterpret_cast<const char*>(d_ + kHeader + distinct() + 1 + 2 * steps());
    return std::string_view(text + bounds[i], bounds[i + 1] - bounds[i]);
  }

  // Packs a pattern: confidence bits, step count, distinct count, bounds of the distinct texts,
  // per-step title and typed indexes, then the text bytes.
  static std::vector<uint32_t> pack(const BehaviorPattern& p);

 private:
  static constexpr size_t kHeader = 3;
  const uint32_t* d_ = nullptr;
};

// A pattern as held in memory: the file and record, and its packed step texts.
struct HeldPattern {
  LoadedPattern loaded;
  std::vector<uint32_t> packed;  // see StepTexts
};

// Values made from one snapshot (by T's constructor from the snapshot, in place), once: the first
// caller makes each, later callers of the same snapshot share it (an index that several calls use
// while no pattern file changes). One value per type; T's constructor must not ask the snapshot for
// another derived value.
template <class Snapshot>
class DerivedValues {
 public:
  template <class T>
  std::shared_ptr<const T> derived() const {
    std::lock_guard<std::mutex> lock(derived_mu_);
    for (const auto& [type, value] : derived_) {
      if (type == std::type_index(typeid(T))) return std::static_pointer_cast<const T>(value);
    }
    std::shared_ptr<const T> value =
        std::make_shared<const T>(static_cast<const Snapshot&>(*this));
    derived_.emplace_back(std::type_index(typeid(T)), value);
    return value;
  }

 private:
  mutable std::mutex derived_mu_;
  mutable std::vector<std::pair<std::type_index, std::shared_ptr<const void>>> derived_;
};

// The readable patterns of the folder at one moment, in file-name order, with their files.
class PatternSnapshot : public DerivedValues<PatternSnapshot> {
 public:
  PatternSnapshot() = default;
  explicit PatternSnapshot(std::vector<std::shared_ptr<const HeldPattern>> files)
      : files_(std::move(files)) {
    texts_.reserve(files_.size());
    for (const auto& f : files_) texts_.emplace_back(f->packed.data());
  }

  size_t size() const { return files_.size(); }
  bool empty() const { return files_.empty(); }
  const BehaviorPattern& operator[](size_t i) const { return files_[i]->loaded.pattern; }
  const LoadedPattern& file(size_t i) const { return files_[i]->loaded; }
  StepTexts texts(size_t i) const { return texts_[i]; }

 private:
  std::vector<std::shared_ptr<const HeldPattern>> files_;
  std::vector<StepTexts> texts_;  // side by side, so that a scan does not visit every record
};

// The heads of the readable patterns of the folder at one moment, in file-name order: the same
// patterns as a PatternSnapshot taken then, without their steps. What a listing needs; a first
// listing of a large folder costs far less than a snapshot, since the steps (nearly all of a
// pattern file) are checked but not kept. Whoever needs steps asks the store's snapshot().
class PatternHeads : public DerivedValues<PatternHeads> {
 public:
  PatternHeads() = default;
  explicit PatternHeads(std::vector<std::shared_ptr<const PatternHead>> heads)
      : heads_(std::move(heads)) {}

  size_t size() const { return heads_.size(); }
  bool empty() const { return heads_.empty(); }
  const PatternHead& operator[](size_t i) const { return *heads_[i]; }

 private:
  std::vector<std::shared_ptr<const PatternHead>> heads_;
};

// A read-only list of patterns in load order that does not own them: the patterns of a snapshot
// or of a plain vector. It must not outlive what it was made from.
class PatternView {
 public:
  PatternView() = default;
  PatternView(const std::vector<BehaviorPattern>& patterns)  // NOLINT: implicit by design
      : values_(patterns.data()), size_(patterns.size()) {}
  PatternView(const PatternSnapshot& snapshot)  // NOLINT: implicit by design
      : snapshot_(&snapshot), size_(snapshot.size()) {}

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const BehaviorPattern& operator[](size_t i) const {
    return snapshot_ ? (*snapshot_)[i] : values_[i];
  }
  // Whether the list is a snapshot's, whose patterns come with their packed step texts.
  bool has_texts() const { return snapshot_ != nullptr; }
  StepTexts texts(size_t i) const { return snapshot_->texts(i); }

  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = BehaviorPattern;
    using difference_type = std::ptrdiff_t;
    using pointer = const BehaviorPattern*;
    using reference = const BehaviorPattern&;
    iterator() = default;
    iterator(const PatternView* view, size_t i) : view_(view), i_(i) {}
    reference operator*() const { return (*view_)[i_]; }
    pointer operator->() const { return &(*view_)[i_]; }
    iterator& operator++() {
      ++i_;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++i_;
      return old;
    }
    bool operator==(const iterator& o) const { return i_ == o.i_; }

   private:
    const PatternView* view_ = nullptr;
    size_t i_ = 0;
  };
  iterator begin() const { return iterator(this, 0); }
  iterator end() const { return iterator(this, size_); }

 private:
  const BehaviorPattern* values_ = nullptr;
  const PatternSnapshot* snapshot_ = nullptr;
  size_t size_ = 0;
};

// Pattern files larger than this are not read; they are left out like unreadable files.
inline constexpr uint64_t kMaxPatternFileBytes = 64ull << 20;

// How long after its last change a file's stamp is not trusted (see the top of this file).
inline constexpr std::chrono::nanoseconds kPatternSettleTime = std::chrono::seconds(2);

// What the pattern store is given at its construction.
struct PatternStoreOptions {
  // How long after its last change a file's stamp is not trusted (see the top of this file).
  std::chrono::nanoseconds settle = kPatternSettleTime;
  // Whether the folder's change notices are used; without them every call is a full check.
  bool watch = true;
  // The real clock that file times come from, in nanoseconds since 1970 (null: the system's).
  std::function<int64_t()> now_ns;
};

// Counters of the work done by a store since its construction (for tests and benchmarks).
struct PatternStoreStats {
  uint64_t listings = 0;       // calls of snapshot and heads
  uint64_t full_listings = 0;  // of those, the ones that listed the folder with every stamp
  uint64_t files_read = 0;     // files opened and read whole
  uint64_t steps_kept = 0;     // of those, the ones whose steps were kept (not for heads only)
};

// The patterns of the pattern folder of the data folder, held in memory (see the top of this
// file). The application makes one when it starts and hands it to whatever reads or writes
// pattern files; a new store holds nothing, so its first call reads every file. Shared by
// pointer: a thread that asks keeps the store it asks alive.
class PatternStore {
 public:
  explicit PatternStore(const PatternStoreOptions& options = {});
  ~PatternStore();
  PatternStore(const PatternStore&) = delete;
  PatternStore& operator=(const PatternStore&) = delete;

  // The patterns of the pattern folder now: what load_all_pattern_files gives, without copying.
  // A folder that cannot be listed gives an empty snapshot.
  std::shared_ptr<const PatternSnapshot> snapshot();

  // The heads of the patterns of the pattern folder now: those of snapshot(), but a file that is
  // read for this call is read for its head only (its steps are checked as a snapshot checks
  // them, and not kept). A later snapshot() reads such files again, whole.
  std::shared_ptr<const PatternHeads> heads();

  // Removes a pattern file (unlink) and drops it from the held patterns. The error is the
  // system's description of the failure.
  Status remove_file(const std::filesystem::path& file);

  // Drops whatever is held for a file, so that the next snapshot reads it afresh. For writers
  // that replace pattern files by other means than write_pattern_file (a brain import renames
  // staged files into place). A path outside the pattern folder is ignored.
  void forget_file(const std::filesystem::path& file);

  // Holds the patterns of files that were just put in place by other means than
  // write_pattern_file, decoded by the writer before (a brain import renames its staged files
  // into place): the next snapshot takes each as it is, without reading its file, as long as the
  // file's stamp is still the one it has when noted; after that the file is looked at as after
  // any write. Nothing: the file holds no valid pattern. A path outside the pattern folder is
  // ignored.
  void note_files_placed(
      std::vector<std::pair<std::filesystem::path, std::optional<BehaviorPattern>>> files);

  // Called by write_pattern_file once a file is written: holds the pattern read back from the
  // text written, under the file's stamp as it is now.
  void note_file_written(const std::filesystem::path& file, std::string_view text);

  PatternStoreStats stats();

  // Held while a new pattern's id is chosen and its file written, so that two sessions analysed
  // at once do not take the same id: ids are chosen and their files written one at a time.
  std::mutex& new_id_mutex() { return new_id_mu_; }

 private:
  class Held;
  std::unique_ptr<Held> held_;
  std::mutex new_id_mu_;
};

}  // namespace orvela::store
