#include "patterns/task_groups.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <system_error>
#include <unordered_map>

#include "base/fs.h"
#include "base/text.h"
#include "patterns/brain_vision.h"
#include "patterns/commands.h"
#include "store/boxes.h"
#include "store/data_dir.h"
#include "store/json_file.h"
#include "store/pattern.h"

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

// Whether the pattern was learned from the recording: the first min(14, both lengths) bytes of its
// id and of the folder name agree, or the recording's title is the pattern's automatic name.
bool box_matches(const store::BehaviorPattern& p, const std::string& folder_name,
                 const store::Box_& box) {
  const size_t k = std::min({kFolderPrefixLength, p.id.size(), folder_name.size()});
  if (k > 0 && p.id.compare(0, k, folder_name, 0, k) == 0) return true;
  return box.title == p.auto_name;
}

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
  // Inserts under the group's key, replacing a group already stored there.
  Group& insert(Group g) {
    if (Group* old = find(g.task_type)) old->removed = true;
    index_[g.task_type] = groups_.size();
    groups_.push_back(std::move(g));
    return groups_.back();
  }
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
  for (uint64_t ms = store::now_ms();; ++ms) {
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

Status save_group_meta(const GroupMeta& meta) {
  return store::write_failure(kGroupMetaFile, store::write_json_file(group_meta_path(), meta));
}

std::string load_boxes_json() {
  std::string out = "[";
  bool first = true;
  for (const store::Box_& b : store::read_boxes()) {
    if (!first) out += ',';
    first = false;
    out += store::serialize_box(b);
  }
  out += ']';
  return out;
}

Status delete_box(std::string_view id) {
  std::optional<stdfs::path> folder;
  Status written = store::update_boxes([&](std::vector<store::Box_>& boxes) {
    auto first =
        std::find_if(boxes.begin(), boxes.end(), [&](const store::Box_& b) { return b.id == id; });
    if (first != boxes.end()) folder = removable_session_folder(first->session_dir);
    std::erase_if(boxes, [&](const store::Box_& b) { return b.id == id; });
  });
  if (!written.ok()) return store::write_failure(kBoxesFile, std::move(written));
  // The recording goes only once the index no longer lists it.
  if (folder) {
    std::error_code ec;
    stdfs::remove_all(*folder, ec);
  }
  return {};
}

std::vector<json::Value> get_task_groups() {
  const std::vector<store::Box_> boxes = store::read_boxes();
  const std::vector<store::BehaviorPattern> patterns = store::load_all_patterns();
  const GroupMeta meta = load_group_meta();

  GroupMap groups;
  for (size_t bi = 0; bi < boxes.size(); ++bi) {
    const store::Box_& box = boxes[bi];
    const std::string folder_name = folder_name_of(box.session_dir);
    const store::BehaviorPattern* pattern = nullptr;
    for (const store::BehaviorPattern& p : patterns) {
      if (box_matches(p, folder_name, box)) {
        pattern = &p;
        break;
      }
    }
    const std::string task_type = pattern ? pattern->task_type : std::string(kGeneralTask);
    Group* group = groups.find(task_type);
    if (!group) {
      Group g;
      g.task_type = task_type;
      if (auto it = meta.renames.find(task_type); it != meta.renames.end()) {
        g.task_name = it->second;
      } else {
        g.task_name = pattern ? pattern->auto_name : box.title;
      }
      g.dominant_app = pattern ? pattern->dominant_app : std::string(kUnknownApp);
      g.confidence = pattern ? widened(pattern->confidence) : kNoPatternConfidence;
      g.pattern_id = pattern ? pattern->id : std::string();
      g.total_duration_ms = pattern ? pattern->total_duration_ms : 0;
      group = &groups.insert(std::move(g));
    }
    group->boxes.push_back(bi);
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

  std::vector<json::Value> out;
  out.reserve(list.size());
  for (const Group& g : list) out.push_back(group_object(g, boxes));
  return out;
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

void register_brain_and_group_commands(ipc::CommandTable& table, const Services& /*services*/) {
  table.add("build_brain", ipc::Run::Sync, [](const ipc::Call&) {
    const Result<BrainKnowledge> brain = rebuild_brain_rules();
    if (!brain.ok()) return ipc::Reply::reject(brain.error());
    json::Object reply;
    reply.emplace("last_updated", brain->last_updated);
    reply.emplace("rules_count", static_cast<uint64_t>(brain->rules.size()));
    return ipc::reply_value(json::Value(std::move(reply)));
  });
  table.add("load_boxes", ipc::Run::Sync,
            [](const ipc::Call&) { return ipc::Reply::json_text(load_boxes_json()); });
  table.add("delete_box", ipc::Run::Sync, [](const ipc::Call& call) {
    std::string id;
    ipc::Args args(call);
    if (!args.take("id", id).ok()) return args.rejection();
    return ipc::reply_status(delete_box(id));
  });
  table.add("get_task_groups", ipc::Run::Sync,
            [](const ipc::Call&) { return ipc::respond_list_result(get_task_groups()); });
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
