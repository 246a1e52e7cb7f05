#include "patterns/portable_brain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "base/fs.h"
#include "base/json/value.h"
#include "base/log.h"
#include "base/rt.h"
#include "base/time.h"
#include "base/zip/reader.h"
#include "base/zip/writer.h"
#include "patterns/brain_vision.h"
#include "patterns/commands.h"
#include "store/data_dir.h"
#include "store/ids.h"
#include "store/pattern.h"
#include "store/pattern_store.h"
#include "store/replay_memory.h"

namespace orvela::patterns {
namespace {

namespace stdfs = std::filesystem;
using Path = stdfs::path;

std::atomic<DecodeHook> g_decode_hook{nullptr};
std::atomic<CleanupHook> g_cleanup_hook{nullptr};

std::string manifest_version(const zip::Reader& zip) {
  const std::string unknown = "unknown";
  const zip::Entry* e = zip.find(kManifestName);
  if (e == nullptr || e->size > kMaxManifestBytes) return unknown;
  auto data = zip.read_all(*e, kMaxManifestBytes);
  if (!data.ok() || !fs::is_utf8(*data)) return unknown;
  auto v = json::parse(*data);
  if (!v.ok()) return unknown;
  const json::Value* version = v->find("zorvik_version");
  return version != nullptr && version->is_string() ? version->as_string() : unknown;
}

// ---------------------------------------------------------------------------------------------
// Entry names.

bool is_separator(char c) { return c == '/' || c == '\\'; }

std::vector<std::string_view> split_name(std::string_view name) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || is_separator(name[i])) {
      parts.push_back(name.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// The data folder joined with the name's components (empty ones dropped, as in a path).
Path target_of(const Path& root, std::string_view name) {
  Path target = root;
  for (std::string_view part : split_name(name)) {
    if (!part.empty()) target /= Path(std::string(part));
  }
  return target;
}

bool starts_with_path(const Path& path, const Path& prefix) {
  auto p = path.begin();
  for (const Path& part : prefix) {
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  return true;
}

// Whether the target lies in the data folder, compared component by component, and still does
// once the links among the folders that exist are followed.
bool within_data_folder(const Path& root, const Path& target) {
  if (!starts_with_path(target, root)) return false;
  std::error_code ec;
  const Path real_root = stdfs::canonical(root, ec);
  if (ec) return true;  // no folder yet, so no link to follow
  const Path real_target = stdfs::weakly_canonical(target, ec);
  return !ec && starts_with_path(real_target, real_root);
}

bool is_id_file(std::string_view file) {
  constexpr std::string_view kExt = ".json";
  return file.size() > kExt.size() && file.ends_with(kExt) &&
         store::is_safe_id(file.substr(0, file.size() - kExt.size()));
}

// ---------------------------------------------------------------------------------------------
// The import's staging: every carried entry is checked and decoded into a staging folder inside
// the data folder before anything of the data folder changes; only then are the staged files
// moved over their targets. The staging folder goes at every end of the import.

class Staging {
 public:
  explicit Staging(Path root) : root_(std::move(root)) {}
  ~Staging() {
    if (!dir_.empty()) (void)fs::remove_folder(dir_);
  }
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;

  // A new path in the staging folder, creating the folder on first use.
  Result<Path> next_path(std::string_view suffix = {}) {
    if (dir_.empty()) {
      static std::atomic<uint64_t> counter{0};
      const std::string base = ".brain-import.tmp-" + std::to_string(::getpid()) + "-";
      for (;;) {
        const Path dir = root_ / (base + std::to_string(counter.fetch_add(1)));
        if (::mkdir(dir.c_str(), 0700) == 0) {
          dir_ = dir;
          break;
        }
        if (errno != EEXIST) return err(fs::os_error_text(errno));
      }
    }
    return dir_ / (std::to_string(next_++) + std::string(suffix));
  }

  // The staging folder; empty until the first next_path.
  const Path& dir() const { return dir_; }

  // Removes the staging folder once the import succeeded, on a thread of its own: the reply does
  // not wait for it. What is left in it then are the earlier files of the replaced targets, no
  // longer named in the data folder; the reply promises nothing about them. A removal cut short
  // (a stop, a kill) leaves the folder to the sweep of leftover temporary files at the next start.
  void remove_after_success() {
    if (dir_.empty()) return;
    auto work = std::make_shared<rt::WorkGauge::Token>(rt::background_work());
    const auto remove = [dir = std::exchange(dir_, {}), work] {
      if (const CleanupHook hook = g_cleanup_hook.load()) hook(dir);
      (void)fs::remove_folder(dir);
    };
    Result<rt::Thread> thread = rt::Thread::spawn("brain-import-cleanup", remove);
    if (thread.ok()) {
      thread->detach();
    } else {
      remove();  // no thread to be had: removed before the reply
    }
  }

 private:
  Path root_;
  Path dir_;
  uint64_t next_ = 0;
};

struct Staged {
  std::string name;  // the entry's name, for messages
  Path target;       // in the data folder
  Path file;         // the decoded content, in the staging folder
};

// One replaced target, for undoing it.
struct Replaced {
  Path target;
  std::optional<Path> old;  // the target's earlier file, kept in the staging folder
};

// Keeps the file at the target under a second name in the staging folder: a hard link, or a copy
// where the file system has none.
Status keep_old(const Path& target, const Path& keep) {
  if (::link(target.c_str(), keep.c_str()) == 0) return {};
  const int link_error = errno;
  struct stat st{};
  if (::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return err(fs::os_error_text(link_error));
  auto data = fs::read_regular_file(target);
  if (!data.ok()) return err(data.error());
  return fs::write_file_atomic(keep, *data);
}

// Moves the staged files over their targets in order, creating missing folders. When one cannot
// be moved, the targets replaced so far get their earlier files back (or go again when there was
// none), the folders made for them are removed again, and the failure is reported.
Status replace_staged(const Path& root, Staging& staging, const std::vector<Staged>& staged) {
  std::vector<Replaced> done;
  std::vector<Path> made_folders;
  const auto undo = [&] {
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      const auto lock = fs::lock_path(it->target);
      if (it->old) {
        (void)::rename(it->old->c_str(), it->target.c_str());
      } else {
        (void)::unlink(it->target.c_str());
      }
    }
    for (auto it = made_folders.rbegin(); it != made_folders.rend(); ++it) (void)::rmdir(it->c_str());
  };

  for (const Staged& s : staged) {
    // The folders that the target needs, and which of them are missing now.
    const Path folder = s.target.parent_path();
    std::vector<Path> missing;
    Path at = root;
    for (const Path& part : folder.lexically_relative(root)) {
      if (part.empty() || part == ".") continue;
      at /= part;
      struct stat st{};
      if (!missing.empty() || ::lstat(at.c_str(), &st) != 0) missing.push_back(at);
    }
    (void)fs::create_dirs(folder);  // a failure shows in the move below
    for (const Path& p : missing) {
      std::error_code ec;
      if (stdfs::is_directory(p, ec)) made_folders.push_back(p);
    }

    Replaced r{s.target, std::nullopt};
    std::optional<std::string> failure;
    {
      const auto lock = fs::lock_path(s.target);
      struct stat st{};
      if (::lstat(s.target.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        auto keep = staging.next_path(".old");
        const Status kept = keep.ok() ? keep_old(s.target, *keep) : Status(err(keep.error()));
        if (kept.ok()) {
          r.old = *keep;
        } else {
          failure = kept.error();
        }
      }
      if (!failure && ::rename(s.file.c_str(), s.target.c_str()) != 0)
        failure = fs::os_error_text(errno);
    }
    if (failure) {
      undo();
      return err("Failed to write " + s.name + ": " + *failure);
    }
    done.push_back(std::move(r));
  }

  // The renames, and the folders made for them, go to the disk before the import is reported
  // done. The folders that received a name: each target's, and the parent of each made folder.
  std::vector<Path> folders;
  const auto add_folder = [&folders](Path folder) {
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(std::move(folder));
  };
  for (const Path& made : made_folders) add_folder(made.parent_path());
  for (const Staged& s : staged) add_folder(s.target.parent_path());
  size_t failed = 0;
  if (const Status flushed = fs::flush_to_disk({}, folders, &failed); !flushed.ok()) {
    undo();
    // The first entry that went into the folder that could not be flushed.
    const Path& folder = folders[std::min(failed, folders.size() - 1)];
    std::string name = staged.front().name;
    for (const Staged& s : staged) {
      if (s.target.parent_path() == folder) {
        name = s.name;
        break;
      }
    }
    return err("Failed to write " + name + ": " + flushed.error());
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// The export.

struct Source {
  const char* prefix;  // entry name, or the prefix of the names of a folder's files
  const char* path;    // inside the data folder
  // For a folder: its files that stay behind; null for none.
  bool (*left_out)(std::string_view file_name) = nullptr;
};

constexpr Source kSources[] = {
    {"patterns/", "patterns"},
    {"brain1/activities_merged.jsonl", "brain1/activities_merged.jsonl"},
    {"brain1/training_data.jsonl", "brain1/training_data.jsonl"},
    // A resume point names a step of a run on this machine: it stays here.
    {"brain1/replay_memory/", "brain1/replay_memory", store::is_resume_point_file_name},
    {"brain1/adapter/adapter_meta.json", "brain1/adapter/adapter_meta.json"},
    {"brain.json", "brain.json"},
    {"boxes.json", "boxes.json"},
};

std::string refused_export(const std::string& why) {
  return "Cannot export brain: " + why + ", which an import would refuse";
}

// One carried entry, decoded into the staging folder.
struct Decoded {
  const zip::Entry* entry = nullptr;
  Path rel;   // inside the data folder
  Path file;  // in the staging folder
  zip::ExtractResult extracted;
  std::optional<store::BehaviorPattern> pattern;  // a pattern file's pattern, when it reads as one
  bool named_by_its_id = true;
};

// What the checks in the archive's order decided for one entry.
struct EntryStep {
  std::string log;                // a line for the log, or none
  std::optional<size_t> decoded;  // its place among the decoded entries
};

// At most this many entries are decoded at once (this thread among them).
constexpr size_t kDecodeThreads = 8;

// Decodes one entry into its staging file. A pattern file is carried only under the name of the
// id it holds: whatever later acts on a pattern by its id (deleting a group, replaying it) must
// find that pattern's own file. The id is read from the bytes as decoded; a file that does not read
// as a pattern is carried as it is (the pattern loader passes over it).
void decode(const zip::Reader& zip, Decoded& d) {
  const bool pattern_file = d.rel.parent_path() == "patterns";
  std::string text;
  d.extracted = zip.extract(*d.entry, kMaxEntryBytes, d.file, pattern_file ? &text : nullptr);
  if (!d.extracted.ok()) return;
  if (const DecodeHook hook = g_decode_hook.load()) hook(d.file);
  if (!pattern_file) return;
  Result<store::BehaviorPattern> pattern = store::deserialize_pattern(text);
  if (!pattern.ok()) return;
  d.named_by_its_id = store::is_pattern_file_name_of(d.rel.filename().native(), pattern->id);
  d.pattern = std::move(pattern.value());
}

}  // namespace

bool is_unsafe_entry_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return true;
  if (!name.empty() && is_separator(name[0])) return true;  // root, network or device path
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    return true;  // drive prefix
  int64_t depth = 0;
  for (std::string_view part : split_name(name)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (--depth < 0) return true;
    } else {
      ++depth;
    }
  }
  return false;
}

std::optional<Path> carried_path(std::string_view name) {
  const std::vector<std::string_view> parts = split_name(name);
  for (std::string_view part : parts) {
    if (part.empty() || part == "." || part == "..") return std::nullopt;
  }
  const auto is = [&](std::initializer_list<std::string_view> want) {
    return parts.size() == want.size() && std::equal(parts.begin(), parts.end(), want.begin());
  };
  if (is({"brain.json"}) || is({"boxes.json"}) || is({"brain1", "activities_merged.jsonl"}) ||
      is({"brain1", "training_data.jsonl"}) || is({"brain1", "adapter", "adapter_meta.json"}) ||
      (parts.size() == 2 && parts[0] == "patterns" && is_id_file(parts[1])) ||
      (parts.size() == 3 && parts[0] == "brain1" && parts[1] == "replay_memory" &&
       is_id_file(parts[2]))) {
    Path rel;
    for (std::string_view part : parts) rel /= Path(std::string(part));
    return rel;
  }
  return std::nullopt;
}

Result<std::string> export_brain(const Path& export_path) {
  const Path root = store::data_dir();
  zip::Writer zip;
  if (auto s = zip.create(export_path, clock()->wall_ns() / 1000000000); !s.ok())
    return err("Cannot create export file: " + s.error());

  uint32_t files = 0;
  uint64_t total = 0;
  // Adds one data file, unless the archive would then break an import limit.
  const auto add = [&](const std::string& name, const std::string& data) -> Status {
    if (data.size() > kMaxEntryBytes) return err(refused_export("'" + name + "' is larger than 64 MiB"));
    total += data.size();
    if (total > kMaxTotalBytes) return err(refused_export("the files add up to more than 512 MiB"));
    if (files + 1 >= kMaxArchiveEntries)
      return err(refused_export("it would hold more than 10000 entries"));
    zip.add(name, data);
    ++files;
    return {};
  };
  const auto too_big = [](const Path& p) {
    std::error_code ec;
    const auto size = stdfs::file_size(p, ec);
    return !ec && size > kMaxEntryBytes;
  };

  for (const Source& source : kSources) {
    const Path path = root / source.path;
    std::error_code ec;
    // Only what lies in the data folder is carried: a link (to a file or a folder) is passed over
    // and what it points to is never opened.
    const stdfs::file_type kind = stdfs::symlink_status(path, ec).type();
    if (kind == stdfs::file_type::directory) {
      auto items = fs::list_sorted(path);
      if (!items.ok()) continue;
      for (const Path& item : *items) {
        if (fs::is_temp_file_name(item.filename().native())) continue;
        if (source.left_out != nullptr && source.left_out(item.filename().native())) continue;
        if (stdfs::symlink_status(item, ec).type() != stdfs::file_type::regular) continue;
        std::string file = item.filename().string();
        if (!fs::is_utf8(file)) file = "file";
        const std::string name = source.prefix + file;
        if (too_big(item)) return err(refused_export("'" + name + "' is larger than 64 MiB"));
        auto data = fs::read_regular_file(item);
        if (!data.ok()) continue;
        if (auto s = add(name, *data); !s.ok()) return err(s.error());
      }
    } else if (kind == stdfs::file_type::regular) {
      if (too_big(path)) return err(refused_export("'" + std::string(source.prefix) + "' is larger than 64 MiB"));
      auto data = fs::read_regular_file(path);
      if (!data.ok()) continue;
      if (auto s = add(source.prefix, *data); !s.ok()) return err(s.error());
    }
  }

  json::Object manifest;
  manifest.emplace("exported_at", local_now("%Y-%m-%dT%H:%M:%S"));
  manifest.emplace("files_count", json::Value(static_cast<int32_t>(files)));
  manifest.emplace("version", kManifestVersion);
  manifest.emplace("zorvik_version", kManifestVersion);
  zip.add(kManifestName, json::to_pretty(json::Value(std::move(manifest))));

  if (auto s = zip.finish(); !s.ok()) return err("Failed to create zip: " + s.error());
  log_line("Brain exported: " + std::to_string(files) + " files to " + export_path.string());
  return "Brain exported — " + std::to_string(files) + " files";
}

Result<std::string> import_brain(store::PatternStore& pattern_store, const store::RunningReplays& running,
                                 const Path& import_path) {
  if (running.any()) return err(store::kReplayRunningText);
  const Path root = store::data_dir();
  zip::Reader zip;
  const zip::OpenResult opened = zip.open(import_path, {kMaxArchiveEntries, kMaxDirectoryBytes});
  switch (opened.failure) {
    case zip::OpenFailure::kNone: break;
    case zip::OpenFailure::kCannotOpen: return err("Cannot open import file: " + opened.text);
    case zip::OpenFailure::kInvalid: return err("Invalid brain file: " + opened.text);
    case zip::OpenFailure::kTooManyEntries:
      // Refused on the end record's count, before the directory (and its manifest) is read.
      log_line("Importing brain from version: unknown");
      return err("Brain file rejected: " + std::to_string(opened.declared_entries) +
                 " entries (max " + std::to_string(kMaxArchiveEntries) + ")");
  }

  log_line("Importing brain from version: " + manifest_version(zip));

  // Every entry is checked and every carried content decoded into the staging folder first; a
  // rejection on the way leaves the data folder as it was. The checks on the directory go in the
  // archive's order; the decoding of the entries that pass them then runs side by side, and its
  // outcome is taken in the archive's order again: the first failure in that order is the one
  // reported, and the log names the skipped entries in that order.
  Staging staging(root);
  std::vector<EntryStep> steps;
  std::vector<Decoded> decoded;
  std::optional<std::string> stop;  // the rejection at the entry after the last step
  uint64_t total = 0;
  for (const zip::Entry& e : zip.entries()) {
    if (auto s = zip.check(e); !s.ok()) {
      stop = "Archive error: " + s.error();
      break;
    }
    EntryStep& step = steps.emplace_back();
    const std::string& name = e.name;
    if (name == kManifestName) continue;
    if (is_unsafe_entry_name(name)) {
      step.log = "Skipped unsafe entry in brain file: " + name;
      continue;
    }
    if (!within_data_folder(root, target_of(root, name))) {
      step.log = "Skipped out-of-bounds entry in brain file: " + name;
      continue;
    }
    const bool folder = name.ends_with('/');
    std::optional<Path> rel;
    if (!folder) {
      rel = carried_path(name);
      if (!rel) {
        step.log = "Skipped unsafe entry in brain file: " + name;
        continue;
      }
    }
    if (e.size > kMaxEntryBytes) {
      stop = "Brain file rejected: entry '" + name + "' is too large";
      break;
    }
    total += e.size;
    if (total > kMaxTotalBytes) {
      stop = "Brain file rejected: total size too large";
      break;
    }
    if (folder) continue;  // folder entries write nothing

    auto file = staging.next_path();
    if (!file.ok()) {
      stop = "Failed to write " + name + ": " + file.error();
      break;
    }
    step.decoded = decoded.size();
    Decoded& d = decoded.emplace_back();
    d.entry = &e;
    d.rel = std::move(*rel);
    d.file = std::move(*file);
  }

  // The largest entries first, so that no thread is left with a large one at the end.
  std::vector<size_t> order(decoded.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&decoded](size_t a, size_t b) {
    return decoded[a].entry->size > decoded[b].entry->size;
  });
  const size_t threads =
      std::min<size_t>(kDecodeThreads, std::max(1u, std::thread::hardware_concurrency()));
  rt::for_each_index("brain-import", order.size(), threads,
                     [&](size_t k) { decode(zip, decoded[order[k]]); });

  std::vector<Staged> staged;
  std::vector<std::pair<Path, std::optional<store::BehaviorPattern>>> patterns;
  for (const EntryStep& step : steps) {
    if (!step.log.empty()) log_line(step.log);
    if (!step.decoded) continue;
    Decoded& d = decoded[*step.decoded];
    const std::string& name = d.entry->name;
    if (d.extracted.failure == zip::ExtractFailure::kRead) return err("Archive error: " + d.extracted.text);
    if (d.extracted.failure == zip::ExtractFailure::kWrite)
      return err("Failed to write " + name + ": " + d.extracted.text);
    if (!d.named_by_its_id) {
      log_line("Skipped unsafe entry in brain file: " + name);
      std::error_code ec;
      stdfs::remove(d.file, ec);
      continue;
    }
    staged.push_back({name, root / d.rel, d.file});
    if (d.rel.parent_path() == "patterns") patterns.emplace_back(root / d.rel, std::move(d.pattern));
  }
  if (stop) return err(*stop);

  // Every staged file goes to the disk, all of them together, before any target is replaced.
  if (!staged.empty()) {
    std::vector<Path> files;
    files.reserve(staged.size());
    for (const Staged& s : staged) files.push_back(s.file);
    size_t failed = 0;
    if (const Status flushed = fs::flush_to_disk(files, {staging.dir()}, &failed); !flushed.ok()) {
      return err("Failed to write " + staged[std::min(failed, staged.size() - 1)].name + ": " + flushed.error());
    }
  }

  const Status replaced = replace_staged(root, staging, staged);
  if (!replaced.ok()) {
    // The targets got their earlier files back: the patterns held in memory take them afresh.
    for (const Staged& s : staged) pattern_store.forget_file(s.target);
    return err(replaced.error());
  }
  // The pattern files now in place hold the patterns decoded above: the rebuild below and the
  // next call take those instead of reading the files again.
  pattern_store.note_files_placed(std::move(patterns));
  // A replay memory that the import replaced speaks for its resume point again: the resume point
  // that a run here left beside the former memory goes.
  for (const Staged& s : staged) {
    if (s.target.parent_path() != root / "brain1" / "replay_memory") continue;
    const std::string id = s.target.stem().string();
    if (const Status removed = store::remove_resume_point(id); !removed.ok())
      log_line("Resume point of " + id + " NOT removed after the import: " + removed.error());
  }

  const size_t files = staged.size();
  if (Result<BrainKnowledge> rebuilt = rebuild_brain_rules(pattern_store); !rebuilt.ok())
    log_line("Brain rules NOT rebuilt after the import: " + rebuilt.error());
  log_line("Brain imported: " + std::to_string(files) + " files from " + import_path.string());
  staging.remove_after_success();
  return "Brain imported — " + std::to_string(files) + " files. Ready to use!";
}

void set_decode_hook_for_tests(DecodeHook hook) { g_decode_hook.store(hook); }

void set_cleanup_hook_for_tests(CleanupHook hook) { g_cleanup_hook.store(hook); }

void register_archive_commands(ipc::CommandTable& table, const Services& services) {
  const std::shared_ptr<store::PatternStore> patterns = services.patterns;
  const auto reply = [](const Result<std::string>& r) {
    return r.ok() ? ipc::reply_value(json::Value(*r)) : ipc::Reply::reject(r.error());
  };
  table.add("export_brain", ipc::Run::Sync, [reply](const ipc::Call& call) {
    std::string path;
    ipc::Args args(call);
    args.take("exportPath", path);
    if (!args.ok()) return args.rejection();
    return reply(export_brain(path));
  });
  table.add("import_brain", ipc::Run::Sync,
            [reply, patterns, running = services.running_replays](const ipc::Call& call) {
              std::string path;
              ipc::Args args(call);
              args.take("importPath", path);
              if (!args.ok()) return args.rejection();
              return reply(import_brain(*patterns, *running, path));
            });
}

}  // namespace orvela::patterns
