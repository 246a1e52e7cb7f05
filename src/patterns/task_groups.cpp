#include "patterns/task_groups.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <system_error>
#include <unordered_map>

#include "base/fs.h"
#include "base/json/writer.h"
#include "base/text.h"
#include "base/time.h"
#include "patterns/brain_vision.h"
#include "patterns/commands.h"
#include "store/boxes.h"
#include "store/data_dir.h"
#include "store/json_file.h"
#include "store/pattern.h"
#include "store/pattern_store.h"

namespace orvela::patterns {
namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kMergePrefix = "merged_";
constexpr std::string_view kUnknownApp = "Unknown";
constexpr double kNoPatternConfidence = 0.5;
// Session folders are named "%Y%m%d_%H%M%S": 14 digits once the "_" is gone.
constexpr size_t kFolderPrefixLength = 14;

// One group while the list is built. Boxes are indexes into the list read from boxes.json.
struct Group {
  std::string task_type;
  std::string task_name;
  std::string dominant_app;
  std::optional<double> confidence;  // none: not finite
  std::string pattern_id;
  uint64_t total_duration_ms = 0;
  std::vector<size_t> boxes;
  bool removed = false;
};

// The final component of a session folder path, "/" and "\" both counting as separators (an index
// carried over from a Windows machine holds backslashes); trailing separators and "." components
// are ignored, and a path ending in ".." or holding no component has none.
std::string_view final_component(std::string_view path) {
  std::string_view last;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find_first_of("/\\", i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view part = path.substr(i, j - i);
    if (!part.empty() && part != ".") last = part;
    i = j + 1;
  }
  return last == ".." ? std::string_view() : last;
}

std::string folder_name_of(std::string_view session_dir) {
  std::string name(final_component(session_dir));
  std::erase(name, '_');
  return name;
}

// The join of recordings to patterns. A pattern was learned from a recording when the first
// min(14, both lengths) bytes of its id and of the folder name agree (and are not none), or when
// the recording's title is the pattern's automatic name; a recording takes the first such pattern
// in load order.
//
// With a = the id's first 14 bytes and b = the folder name's first 14 bytes, the first test says
// that one of a and b is a prefix of the other and neither is empty. Patterns are indexed by a
// (found by looking up the prefixes of b of each length that some a has), by the prefixes of a of
// the lengths of short folder names (found by looking up b itself), and by their automatic name;
// the first pattern of each key is kept. Each recording then costs a few hash look-ups instead of
// a scan of the patterns.

using Index = std::unordered_map<std::string_view, uint32_t>;
constexpr uint32_t kNoPattern = UINT32_MAX;

// What the join needs of a snapshot's patterns, worked out once per snapshot (it serves every call
// while no pattern file changes). Keys are copied into one buffer, so that look-ups do not visit
// the pattern records; the maps hold views into that buffer, so the index is never copied or
// moved (it is made in place).
struct PatternIndex {
  PatternIndex(const PatternIndex&) = delete;
  PatternIndex& operator=(const PatternIndex&) = delete;

  std::string keys;                                        // every key below, back to back
  Index by_key;                                            // a -> first pattern
  Index by_name;                                           // automatic name -> first pattern
  std::array<bool, kFolderPrefixLength + 1> key_length{};  // the lengths that some a has
  Index type_number;                                       // task type -> its number
  std::vector<uint32_t> type_of;                           // pattern -> number of its task type

  explicit PatternIndex(const store::PatternHeads& patterns) {
    size_t bytes = 0;
    for (size_t i = 0; i < patterns.size(); ++i) {
      const store::PatternHead& p = patterns[i];
      bytes += key_of(p.id).size() + p.auto_name.size() + p.task_type.size();
    }
    keys.reserve(bytes);  // never grows below, so the views into it stay valid
    const auto keep = [&](std::string_view s) {
      const size_t at = keys.size();
      keys.append(s);
      return std::string_view(keys).substr(at, s.size());
    };
    by_key.reserve(patterns.size());
    by_name.reserve(patterns.size());
    type_of.reserve(patterns.size());
    for (uint32_t i = 0; i < patterns.size(); ++i) {
      const store::PatternHead& p = patterns[i];
      const std::string_view key = key_of(p.id);
      if (!key.empty() && !by_key.contains(key)) {
        by_key.emplace(keep(key), i);
        key_length[key.size()] = true;
      }
      if (!by_name.contains(p.auto_name)) by_name.emplace(keep(p.auto_name), i);
      auto type = type_number.find(p.task_type);
      if (type == type_number.end()) {
        type = type_number.emplace(keep(p.task_type), static_cast<uint32_t>(type_number.size()))
                   .first;
      }
      type_of.push_back(type->second);
    }
  }

  static std::string_view key_of(std::string_view s) {
    return s.substr(0, std::min(s.size(), kFolderPrefixLength));
  }
};

// Finds the pattern of each recording of one call: the snapshot's index, plus the prefixes of a
// of the lengths of this call's short folder names (folder names are normally 14 digits long).
class PatternFinder {
 public:
  PatternFinder(const store::PatternHeads& patterns, const PatternIndex& index,
                const std::vector<std::string>& folder_names)
      : index_(index) {
    std::array<bool, kFolderPrefixLength + 1> short_folder{};
    bool any = false;
    for (const std::string& f : folder_names) {
      const size_t n = std::min(f.size(), kFolderPrefixLength);
      if (n > 0 && n < kFolderPrefixLength) short_folder[n] = any = true;
    }
    if (!any) return;
    for (uint32_t i = 0; i < patterns.size(); ++i) {
      const std::string_view key = PatternIndex::key_of(patterns[i].id);
      for (size_t n = 1; n < key.size(); ++n) {
        if (short_folder[n]) by_key_start_.try_emplace(key.substr(0, n), i);
      }
    }
  }

  // The first pattern learned from the recording, or kNoPattern.
  uint32_t find(const std::string& folder_name, const store::Box_& box) const {
    uint32_t best = kNoPattern;
    const auto take = [&](const Index& index, std::string_view key) {
      if (auto it = index.find(key); it != index.end()) best = std::min(best, it->second);
    };
    const std::string_view b = PatternIndex::key_of(folder_name);
    for (size_t n = 1; n <= b.size(); ++n) {
      if (index_.key_length[n]) take(index_.by_key, b.substr(0, n));
    }
    if (!b.empty() && b.size() < kFolderPrefixLength) take(by_key_start_, b);
    take(index_.by_name, box.title);
    return best;
  }

 private:
  const PatternIndex& index_;
  Index by_key_start_;  // a's first n bytes, for each short folder length n below |a|
};

std::optional<double> widened(float confidence) {
  if (!std::isfinite(confidence)) return std::nullopt;
  return static_cast<double>(confidence);
}

json::Value group_object(const Group& g, const std::vector<store::Box_>& boxes) {
  json::Array list;
  list.reserve(g.boxes.size());
  for (size_t i : g.boxes) list.push_back(json::to_value(boxes[i]));
  json::Object o;
  o.emplace("boxes", std::move(list));
  o.emplace("confidence", g.confidence ? json::Value(*g.confidence) : json::Value());
  o.emplace("dominant_app", g.dominant_app);
  o.emplace("pattern_id", g.pattern_id);
  o.emplace("task_name", g.task_name);
  o.emplace("task_type", g.task_type);
  o.emplace("total_duration_ms", g.total_duration_ms);
  return json::Value(std::move(o));
}

// The groups under construction: a list in insertion order with a hash index by group key.
class GroupMap {
 public:
  Group* find(const std::string& key) {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &groups_[it->second];
  }
  static constexpr size_t kNone = static_cast<size_t>(-1);

  // Inserts under the group's key, replacing a group already stored there; gives its place.
  size_t insert(Group g) {
    if (Group* old = find(g.task_type)) old->removed = true;
    index_[g.task_type] = groups_.size();
    groups_.push_back(std::move(g));
    return groups_.size() - 1;
  }
  Group& at(size_t place) { return groups_[place]; }
  // Takes the group stored under the key out of the map.
  std::optional<Group> remove(const std::string& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    Group& g = groups_[it->second];
    index_.erase(it);
    g.removed = true;
    return std::move(g);
  }
  std::vector<Group> take() {
    std::vector<Group> out;
    out.reserve(index_.size());
    for (Group& g : groups_) {
      if (!g.removed) out.push_back(std::move(g));
    }
    groups_.clear();
    index_.clear();
    return out;
  }

 private:
  std::vector<Group> groups_;
  std::unordered_map<std::string, size_t> index_;
};

void apply_merge(GroupMap& groups, const std::string& key, const MergedGroup& merged) {
  if (merged.members.empty()) return;
  Group out;
  double best = 0.0;
  bool found = false;
  for (const std::string& member : merged.members) {
    std::optional<Group> g = groups.remove(member);
    if (!g) continue;
    out.boxes.insert(out.boxes.end(), g->boxes.begin(), g->boxes.end());
    // Saturating: durations are far below the limit; a sum beyond it stays at the limit.
    out.total_duration_ms = out.total_duration_ms > UINT64_MAX - g->total_duration_ms
                                ? UINT64_MAX
                                : out.total_duration_ms + g->total_duration_ms;
    const double c = g->confidence.value_or(0.0);
    if (c > best) {
      best = c;
      out.dominant_app = g->dominant_app;
      out.pattern_id = g->pattern_id;
    }
    found = true;
  }
  if (!found) return;
  out.task_type = key;
  out.task_name = merged.name;
  out.confidence = std::isfinite(best) ? std::optional<double>(best) : std::nullopt;
  groups.insert(std::move(out));
}

// Whether the session folder may be removed: an existing folder directly inside "sessions" of
// the data folder once links are resolved. Gives the resolved folder.
std::optional<stdfs::path> removable_session_folder(const std::string& session_dir) {
  if (session_dir.empty()) return std::nullopt;
  std::error_code ec;
  const stdfs::path target = stdfs::canonical(session_dir, ec);
  if (ec || !stdfs::is_directory(target, ec) || ec) return std::nullopt;
  const stdfs::path sessions = stdfs::canonical(store::data_dir() / "sessions", ec);
  if (ec) return std::nullopt;
  if (target.parent_path() != sessions) return std::nullopt;
  return target;
}

// A merge key "merged_<now_ms>" that the stored metadata does not use yet (as a merge, a member or
// an order entry); a merge in the same millisecond as an earlier one takes the next free
// millisecond. Merges run one at a time under the file's lock, so each sees the one before.
std::string new_merge_key(const GroupMeta& meta) {
  const auto used = [&](const std::string& key) {
    if (meta.merges.contains(key)) return true;
    if (std::find(meta.order.begin(), meta.order.end(), key) != meta.order.end()) return true;
    for (const auto& [k, merged] : meta.merges) {
      if (std::find(merged.members.begin(), merged.members.end(), key) != merged.members.end()) {
        return true;
      }
    }
    return false;
  };
  for (uint64_t ms = now_ms();; ++ms) {
    std::string key = std::string(kMergePrefix) + std::to_string(ms);
    if (!used(key)) return key;
  }
}

constexpr std::string_view kGroupMetaFile = "group_meta.json";
constexpr std::string_view kBoxesFile = "boxes.json";

// Reads, changes and writes group_meta.json under its lock.
template <class F>
Status update_group_meta(F&& change) {
  return store::write_failure(
      kGroupMetaFile,
      store::update_json_file(group_meta_path(), GroupMeta{}, std::forward<F>(change)));
}

}  // namespace

stdfs::path group_meta_path() { return store::data_dir() / "group_meta.json"; }

GroupMeta load_group_meta() {
  return store::read_json_file<GroupMeta>(group_meta_path()).value_or(GroupMeta{});
}

std::shared_ptr<const GroupMeta> GroupMetaCache::now() { return file_.get(group_meta_path()); }

Status save_group_meta(const GroupMeta& meta) {
  return store::write_failure(kGroupMetaFile, store::write_json_file(group_meta_path(), meta));
}

std::string load_boxes_json(store::BoxesCache& boxes) {
  std::string out = "[";
  bool first = true;
  for (const store::Box_& b : *boxes.now()) {
    if (!first) out += ',';
    first = false;
    out += store::serialize_box(b);
  }
  out += ']';
  return out;
}

namespace {

// Drops the index entries with these ids; gives the session folders that go with them (that of
// the first entry of each id, when it may be removed), once the index is written.
Result<std::vector<stdfs::path>> drop_boxes(const std::vector<std::string_view>& ids) {
  std::vector<stdfs::path> folders;
  Status written = store::update_boxes([&](std::vector<store::Box_>& boxes) {
    folders.clear();
    for (std::string_view id : ids) {
      auto first = std::find_if(boxes.begin(), boxes.end(),
                                [&](const store::Box_& b) { return b.id == id; });
      if (first == boxes.end()) continue;
      if (auto folder = removable_session_folder(first->session_dir)) {
        folders.push_back(std::move(*folder));
      }
      std::erase_if(boxes, [&](const store::Box_& b) { return b.id == id; });
    }
  });
  if (!written.ok()) return err(store::write_failure(kBoxesFile, std::move(written)).error());
  return folders;
}

}  // namespace

namespace {

// Removes the recordings' folders; answers what could not be removed, joined with "; ".
std::string remove_folders(const std::vector<stdfs::path>& folders) {
  std::string failures;
  for (const stdfs::path& folder : folders) {
    std::error_code ec;
    stdfs::remove_all(folder, ec);
    if (!ec) continue;
    if (!failures.empty()) failures += "; ";
    failures += "Failed to remove " + folder.string() + ": " + fs::os_error_text(ec.value());
  }
  return failures;
}

}  // namespace

Status delete_box(std::string_view id) {
  Result<std::vector<stdfs::path>> folders = drop_boxes({id});
  if (!folders.ok()) return err(folders.error());
  // The recording goes only once the index no longer lists it; a folder left behind is listed
  // nowhere and does not fail the deletion.
  (void)remove_folders(*folders);
  return {};
}

Status delete_boxes(const std::vector<std::string>& ids) {
  Result<std::vector<stdfs::path>> folders =
      drop_boxes(std::vector<std::string_view>(ids.begin(), ids.end()));
  if (!folders.ok()) return err(folders.error());
  std::string failures = remove_folders(*folders);
  if (!failures.empty()) return err(std::move(failures));
  return {};
}

namespace {

// The groups in display order, with the index they point into.
struct BuiltGroups {
  std::shared_ptr<const std::vector<store::Box_>> boxes;
  std::vector<Group> list;
};

BuiltGroups build_task_groups(store::PatternStore& pattern_store, store::BoxesCache& boxes_file,
                              GroupMetaCache& group_meta) {
  const std::shared_ptr<const std::vector<store::Box_>> held_boxes = boxes_file.now();
  const std::vector<store::Box_>& boxes = *held_boxes;
  // A listing: the patterns' heads are all it shows.
  const std::shared_ptr<const store::PatternHeads> patterns = pattern_store.heads();
  const std::shared_ptr<const GroupMeta> held_meta = group_meta.now();
  const GroupMeta& meta = *held_meta;

  const std::shared_ptr<const PatternIndex> index = patterns->derived<PatternIndex>();
  std::vector<std::string> folder_names;
  folder_names.reserve(boxes.size());
  for (const store::Box_& box : boxes) folder_names.push_back(folder_name_of(box.session_dir));
  const PatternFinder finder(*patterns, *index, folder_names);

  // Groups are keyed by task type; recordings without a pattern join the type "General Task",
  // which a pattern may have as well. Task types are numbered by the index, "General Task" after
  // them when no pattern has it.
  const auto general = index->type_number.find(kGeneralTask);
  const uint32_t general_number = general != index->type_number.end()
                                      ? general->second
                                      : static_cast<uint32_t>(index->type_number.size());
  std::vector<size_t> group_of_type(index->type_number.size() + 1, GroupMap::kNone);

  GroupMap groups;
  for (size_t bi = 0; bi < boxes.size(); ++bi) {
    const store::Box_& box = boxes[bi];
    const uint32_t found = finder.find(folder_names[bi], box);
    const uint32_t type = found == kNoPattern ? general_number : index->type_of[found];
    size_t& at = group_of_type[type];
    if (at == GroupMap::kNone) {
      const store::PatternHead* pattern = found == kNoPattern ? nullptr : &(*patterns)[found];
      Group g;
      g.task_type = pattern ? pattern->task_type : std::string(kGeneralTask);
      if (auto it = meta.renames.find(g.task_type); it != meta.renames.end()) {
        g.task_name = it->second;
      } else {
        g.task_name = pattern ? pattern->auto_name : box.title;
      }
      g.dominant_app = pattern ? pattern->dominant_app : std::string(kUnknownApp);
      g.confidence = pattern ? widened(pattern->confidence) : kNoPatternConfidence;
      g.pattern_id = pattern ? pattern->id : std::string();
      g.total_duration_ms = pattern ? pattern->total_duration_ms : 0;
      at = groups.insert(std::move(g));
    }
    groups.at(at).boxes.push_back(bi);
  }

  for (const auto& [key, merged] : meta.merges) apply_merge(groups, key, merged);

  std::vector<Group> list = groups.take();

  // The first place of each key in the user's order.
  std::unordered_map<std::string_view, size_t> position;
  for (size_t i = 0; i < meta.order.size(); ++i) position.try_emplace(meta.order[i], i);
  const auto first_date = [&](const Group& g) -> std::string_view {
    return g.boxes.empty() ? std::string_view() : std::string_view(boxes[g.boxes.front()].date);
  };
  // Listed groups first, in list order; the others by the date text of their first recording,
  // greatest first (byte order, so by day of the month before the month).
  const auto task_group_less = [&](const Group& a, const Group& b) {
    const auto pa = position.find(a.task_type);
    const auto pb = position.find(b.task_type);
    if (pb != position.end()) return pa != position.end() && pa->second < pb->second;
    if (pa != position.end()) return true;
    return first_date(a) > first_date(b);
  };
  std::stable_sort(list.begin(), list.end(), task_group_less);
  return BuiltGroups{held_boxes, std::move(list)};
}

// The reply text of one group, written straight from the group (the same text as its JSON
// object: keys in byte order).
void write_group(json::Writer& w, const Group& g, const std::vector<store::Box_>& boxes) {
  w.begin_object();
  w.key("boxes");
  w.begin_array();
  for (size_t i : g.boxes) json::write_sorted(w, boxes[i]);
  w.end_array();
  w.key("confidence");
  if (g.confidence) {
    w.f64(*g.confidence);
  } else {
    w.null();
  }
  w.key("dominant_app");
  w.string(g.dominant_app);
  w.key("pattern_id");
  w.string(g.pattern_id);
  w.key("task_name");
  w.string(g.task_name);
  w.key("task_type");
  w.string(g.task_type);
  w.key("total_duration_ms");
  w.u64(g.total_duration_ms);
  w.end_object();
}

}  // namespace

std::vector<json::Value> get_task_groups(store::PatternStore& patterns, store::BoxesCache& boxes,
                                         GroupMetaCache& group_meta) {
  const BuiltGroups built = build_task_groups(patterns, boxes, group_meta);
  std::vector<json::Value> out;
  out.reserve(built.list.size());
  for (const Group& g : built.list) out.push_back(group_object(g, *built.boxes));
  return out;
}

std::string get_task_groups_json(store::PatternStore& patterns, store::BoxesCache& boxes,
                                 GroupMetaCache& group_meta) {
  const BuiltGroups built = build_task_groups(patterns, boxes, group_meta);
  json::Writer w(false);
  w.begin_array();
  for (const Group& g : built.list) write_group(w, g, *built.boxes);
  w.end_array();
  return w.take();
}

std::optional<MergedGroup> find_merged_group(GroupMetaCache& group_meta, std::string_view key) {
  const std::shared_ptr<const GroupMeta> meta = group_meta.now();
  const auto it = meta->merges.find(std::string(key));
  if (it == meta->merges.end()) return std::nullopt;
  return it->second;
}

std::vector<store::Box_> boxes_of_group(store::PatternStore& patterns, store::BoxesCache& boxes,
                                        GroupMetaCache& group_meta, std::string_view key) {
  const BuiltGroups built = build_task_groups(patterns, boxes, group_meta);
  std::vector<store::Box_> out;
  for (const Group& g : built.list) {
    if (g.task_type != key) continue;
    out.reserve(g.boxes.size());
    for (size_t i : g.boxes) out.push_back((*built.boxes)[i]);
    break;
  }
  return out;
}

Status forget_merged_group(std::string_view key) {
  return update_group_meta([&](GroupMeta& meta) {
    meta.merges.erase(std::string(key));
    std::erase(meta.order, key);
  });
}

Status save_task_order(std::vector<std::string> order) {
  return update_group_meta([&](GroupMeta& meta) { meta.order = std::move(order); });
}

Result<std::string> merge_task_groups(std::string_view source_type, std::string_view target_type,
                                      std::string_view group_name) {
  std::string key;
  Status stored = update_group_meta([&](GroupMeta& meta) {
    key = new_merge_key(meta);

    std::vector<std::string> members;
    for (std::string_view t : {target_type, source_type}) {
      auto it = meta.merges.find(std::string(t));
      if (it != meta.merges.end()) {
        members.insert(members.end(), it->second.members.begin(), it->second.members.end());
        meta.merges.erase(it);
      } else {
        members.emplace_back(t);
      }
    }
    meta.merges[key] = MergedGroup{std::string(group_name), std::move(members)};

    std::vector<std::string> order;
    order.reserve(meta.order.size() + 1);
    bool replaced = false;
    for (std::string& entry : meta.order) {
      if (entry == source_type) continue;
      if (entry == target_type) {
        order.push_back(key);
        replaced = true;
      } else {
        order.push_back(std::move(entry));
      }
    }
    if (!replaced) order.insert(order.begin(), key);
    meta.order = std::move(order);
  });
  if (!stored.ok()) return err(stored.error());
  return key;
}

Status rename_task_group(std::string_view task_type, std::string_view new_name) {
  const std::string name = text::trim(new_name);
  if (name.empty()) return err(std::string(kEmptyNameText));
  return update_group_meta([&](GroupMeta& meta) {
    const std::string key(task_type);
    if (auto it = meta.merges.find(key); it != meta.merges.end()) {
      it->second.name = name;
    } else {
      meta.renames[key] = name;
    }
  });
}

void register_brain_and_group_commands(ipc::CommandTable& table, const Services& services) {
  const std::shared_ptr<store::BoxesCache> boxes = services.boxes;
  const std::shared_ptr<GroupMetaCache> group_meta = services.group_meta;
  table.add("build_brain", ipc::Run::Sync, [patterns = services.patterns](const ipc::Call&) {
    const Result<BrainKnowledge> brain = rebuild_brain_rules(*patterns);
    if (!brain.ok()) return ipc::Reply::reject(brain.error());
    json::Object reply;
    reply.emplace("last_updated", brain->last_updated);
    reply.emplace("rules_count", static_cast<uint64_t>(brain->rules.size()));
    return ipc::reply_value(json::Value(std::move(reply)));
  });
  table.add("load_boxes", ipc::Run::Sync,
            [boxes](const ipc::Call&) { return ipc::Reply::json_text(load_boxes_json(*boxes)); });
  table.add("delete_box", ipc::Run::Sync, [](const ipc::Call& call) {
    std::string id;
    ipc::Args args(call);
    if (!args.take("id", id).ok()) return args.rejection();
    return ipc::reply_status(delete_box(id));
  });
  table.add("get_task_groups", ipc::Run::Sync,
            [patterns = services.patterns, boxes, group_meta](const ipc::Call&) {
              return ipc::Reply::json_text(get_task_groups_json(*patterns, *boxes, *group_meta));
  });
  table.add("save_task_order", ipc::Run::Sync, [](const ipc::Call& call) {
    std::vector<std::string> order;
    ipc::Args args(call);
    if (!args.take("order", order).ok()) return args.rejection();
    return ipc::reply_status(save_task_order(std::move(order)));
  });
  table.add("merge_task_groups", ipc::Run::Sync, [](const ipc::Call& call) {
    std::string source_type;
    std::string target_type;
    std::string group_name;
    ipc::Args args(call);
    args.take("sourceType", source_type)
        .take("targetType", target_type)
        .take("groupName", group_name);
    if (!args.ok()) return args.rejection();
    Result<std::string> key = merge_task_groups(source_type, target_type, group_name);
    if (!key.ok()) return ipc::Reply::reject(key.error());
    return ipc::reply_value(json::Value(std::move(key.value())));
  });
  table.add("rename_task_group", ipc::Run::Sync, [](const ipc::Call& call) {
    std::string task_type;
    std::string new_name;
    ipc::Args args(call);
    if (!args.take("taskType", task_type).take("newName", new_name).ok()) return args.rejection();
    return ipc::reply_status(rename_task_group(task_type, new_name));
  });
}

}  // namespace orvela::patterns
