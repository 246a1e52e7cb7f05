#include "store/boxes.h"

#include "base/fs.h"
#include "store/data_dir.h"
#include "store/json_file.h"

namespace orvela::store {

std::filesystem::path boxes_path() { return data_dir() / "boxes.json"; }

std::vector<Box_> read_boxes() { return *boxes_now(); }

std::shared_ptr<const std::vector<Box_>> boxes_now() {
  // Never destroyed: commands may still ask while the process ends.
  static auto* const cache = new CachedJsonFile<std::vector<Box_>>();
  static const auto none = std::make_shared<const std::vector<Box_>>();
  const std::shared_ptr<const std::optional<std::vector<Box_>>> held = cache->get(boxes_path());
  if (!held->has_value()) return none;
  // Shares the held document's ownership.
  return std::shared_ptr<const std::vector<Box_>>(held, &held->value());
}

void write_boxes(const std::vector<Box_>& boxes) { (void)write_json_file(boxes_path(), boxes); }

Status update_boxes(const std::function<void(std::vector<Box_>&)>& change) {
  return update_json_file(boxes_path(), std::vector<Box_>{}, change);
}

std::string serialize_box(const Box_& box) { return json::to_compact(box); }

}  // namespace orvela::store
