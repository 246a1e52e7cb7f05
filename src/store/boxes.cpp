#include "store/boxes.h"

#include "base/fs.h"
#include "store/data_dir.h"
#include "store/json_file.h"

namespace orvela::store {

std::filesystem::path boxes_path() { return data_dir() / "boxes.json"; }

std::vector<Box_> read_boxes() {
  return read_json_file<std::vector<Box_>>(boxes_path()).value_or(std::vector<Box_>{});
}

void write_boxes(const std::vector<Box_>& boxes) {
  const auto path = boxes_path();
  set_aside_if_unreadable(path, reads_as<std::vector<Box_>>);
  (void)fs::write_file_atomic(path, json::to_pretty(boxes));
}

void update_boxes(const std::function<void(std::vector<Box_>&)>& change) {
  auto lock = fs::lock_path(boxes_path());
  std::vector<Box_> boxes = read_boxes();
  change(boxes);
  write_boxes(boxes);
}

std::string serialize_box(const Box_& box) { return json::to_compact(box); }

}  // namespace orvela::store
