// The session list and the task groups of the home view.
//
// Recordings (boxes.json) are joined to the patterns learned from them and grouped by task type;
// the user's arrangement on top (group order, merged groups, renamed groups) lives in
// group_meta.json in the data folder. Task groups themselves are never stored: get_task_groups
// builds them afresh on every call.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/record.h"
#include "base/json/value.h"
#include "base/result.h"
#include "store/boxes.h"
#include "store/pattern_store.h"
#include "store/json_file.h"

namespace orvela::patterns {

struct MergedGroup {
  std::string name;                  // the name shown for the merged group
  std::vector<std::string> members;  // the group keys merged into it, in order
};

struct GroupMeta {
  std::vector<std::string> order;              // group keys in the user's order
  std::map<std::string, MergedGroup> merges;   // merge key -> merged group
  std::map<std::string, std::string> renames;  // task type -> name shown
};

// The task type of recordings that no pattern was learned from.
inline constexpr std::string_view kGeneralTask = "General Task";
// The only rejection of the group commands of their own.
inline constexpr std::string_view kEmptyNameText = "Name can't be empty";

// group_meta.json in the data folder.
std::filesystem::path group_meta_path();

// The content of group_meta.json; the empty GroupMeta when it is missing or does not read. Silent.
GroupMeta load_group_meta();

// The same held in memory while group_meta.json stays the same (see CachedJsonFile), for the
// listings that read it again and again. One per application; each holds what it read last.
class GroupMetaCache {
 public:
  explicit GroupMetaCache(const store::JsonFileOptions& options = {}) : file_(options) {}

  // The content now, shared: what load_group_meta would give.
  std::shared_ptr<const GroupMeta> now();

 private:
  store::CachedJsonDocument<GroupMeta> file_;
};

// The failure text of the group commands when group_meta.json cannot be written is
// "Failed to write group_meta.json: {system error}"; that of delete_box
// "Failed to write boxes.json: {system error}".

// Writes group_meta.json (pretty, atomic, under the file's lock); a file there that does not read
// is set aside first.
Status save_group_meta(const GroupMeta& meta);

// The reply of load_boxes: the compact JSON list of every Box_ of boxes.json in file order.
std::string load_boxes_json(store::BoxesCache& boxes);

// Drops every index entry with this id and, once the index is written, removes the first one's
// session folder, but only when that is an existing folder directly inside "sessions" of the data
// folder (links resolved). When the index cannot be written nothing is removed.
Status delete_box(std::string_view id);

// Drops every index entry with one of these ids and, once the index is written, removes the
// session folder of each (those that delete_box would remove). Unlike delete_box, a folder that
// stays is a failure: "Failed to remove {folder}: {system error}" (the others are still removed).
Status delete_boxes(const std::vector<std::string>& ids);

// The merged group stored under this key; none when the key names no merged group.
std::optional<MergedGroup> find_merged_group(GroupMetaCache& group_meta, std::string_view key);

// The recordings of the group listed under this key, in its order, as get_task_groups lists them
// now; none when no group is listed under it.
std::vector<store::Box_> boxes_of_group(store::PatternStore& patterns, store::BoxesCache& boxes,
                                        GroupMetaCache& group_meta, std::string_view key);

// Drops the merged group under this key from group_meta.json, and the key from the order.
Status forget_merged_group(std::string_view key);

// The task groups in display order, each a JSON object with the keys boxes, confidence,
// dominant_app, pattern_id, task_name, task_type, total_duration_ms. What it reads of boxes.json
// and group_meta.json it takes from the given caches.
std::vector<json::Value> get_task_groups(store::PatternStore& patterns, store::BoxesCache& boxes,
                                         GroupMetaCache& group_meta);

// The reply of get_task_groups: the compact JSON text of that list, written straight from the
// groups.
std::string get_task_groups_json(store::PatternStore& patterns, store::BoxesCache& boxes,
                                 GroupMetaCache& group_meta);

// Replaces the stored group order.
Status save_task_order(std::vector<std::string> order);

// Merges the source group into the target group under a new key "merged_<now_ms>" and returns
// that key once it is stored (a failed write returns the failure, and no key). A key that the
// stored merges, members or order already use is never handed out again: a second merge in the
// same millisecond takes the next free millisecond.
Result<std::string> merge_task_groups(std::string_view source_type, std::string_view target_type,
                                      std::string_view group_name);

// Names a group: the merged group under that key, or else the task type. The name is trimmed;
// an empty name is rejected with "Name can't be empty" and nothing is read or written.
Status rename_task_group(std::string_view task_type, std::string_view new_name);

}  // namespace orvela::patterns

namespace orvela::json {

template <>
struct Record<patterns::MergedGroup> {
  using M = patterns::MergedGroup;
  static constexpr std::string_view name = "MergedGroup";
  static constexpr auto fields =
      std::make_tuple(field("name", &M::name), field("members", &M::members));
};

template <>
struct Record<patterns::GroupMeta> {
  using G = patterns::GroupMeta;
  static constexpr std::string_view name = "GroupMeta";
  static constexpr auto fields =
      std::make_tuple(field("order", &G::order), field("merges", &G::merges),
                      field_or_empty("renames", &G::renames));
};

}  // namespace orvela::json
