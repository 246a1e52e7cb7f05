#include "store/pattern.h"

#include <cmath>

#include "base/fs.h"
#include "store/data_dir.h"
#include "store/ids.h"
#include "store/json_file.h"

namespace orvela::store {
namespace {

// The part of a file name after its last dot; a name without a dot or whose only dot is its first
// character has none.
bool has_json_extension(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return name.compare(dot + 1, std::string::npos, "json") == 0;
}

bool needs_repair(const BehaviorPattern& p) {
  if (!std::isfinite(p.confidence) || !std::isfinite(p.stability_score)) return true;
  for (const BehaviorStep& s : p.steps) {
    for (const auto& pt : s.drag_path) {
      if (!std::isfinite(pt[0]) || !std::isfinite(pt[1])) return true;
    }
  }
  return false;
}

// A copy whose non-finite scores are 0.0 and whose non-finite drag points are dropped, since a
// null there would make the file unreadable.
BehaviorPattern repaired(const BehaviorPattern& p) {
  BehaviorPattern r = p;
  if (!std::isfinite(r.confidence)) r.confidence = 0.0f;
  if (!std::isfinite(r.stability_score)) r.stability_score = 0.0f;
  for (BehaviorStep& s : r.steps) {
    std::erase_if(s.drag_path, [](const std::array<double, 2>& pt) {
      return !std::isfinite(pt[0]) || !std::isfinite(pt[1]);
    });
  }
  return r;
}

}  // namespace

Path patterns_dir() {
  Path dir = data_dir() / "patterns";
  (void)fs::create_dirs(dir);
  return dir;
}

Path pattern_file(std::string_view id) { return patterns_dir() / (std::string(id) + ".json"); }

bool is_pattern_file_name_of(std::string_view file_name, std::string_view id) {
  constexpr std::string_view kExtension = ".json";
  return is_safe_id(id) && file_name.size() == id.size() + kExtension.size() &&
         file_name.starts_with(id) && file_name.ends_with(kExtension);
}

std::vector<LoadedPattern> load_all_pattern_files() {
  std::vector<LoadedPattern> out;
  auto listing = fs::list_sorted(patterns_dir());
  if (!listing.ok()) return out;
  for (const Path& entry : listing.value()) {
    if (!has_json_extension(entry.filename().string())) continue;
    auto text = read_text(entry);
    if (!text) continue;
    auto p = deserialize_pattern(*text);
    if (p.ok()) out.push_back(LoadedPattern{entry, std::move(p.value())});
  }
  return out;
}

std::vector<BehaviorPattern> load_all_patterns() {
  std::vector<LoadedPattern> loaded = load_all_pattern_files();
  std::vector<BehaviorPattern> out;
  out.reserve(loaded.size());
  for (LoadedPattern& l : loaded) out.push_back(std::move(l.pattern));
  return out;
}

Result<BehaviorPattern> deserialize_pattern(std::string_view text) {
  return json::read<BehaviorPattern>(text);
}

void serialize_pattern(json::Writer& w, const BehaviorPattern& p) {
  if (needs_repair(p)) {
    json::write(w, repaired(p));
  } else {
    json::write(w, p);
  }
}

std::string serialize_pattern(const BehaviorPattern& p) {
  json::Writer w(true);
  serialize_pattern(w, p);
  return w.take();
}

Status write_pattern_file(const BehaviorPattern& p) {
  if (!is_safe_id(p.id)) return err(invalid_id_text(p.id));
  return fs::write_file_atomic(pattern_file(p.id), serialize_pattern(p));
}

}  // namespace orvela::store
