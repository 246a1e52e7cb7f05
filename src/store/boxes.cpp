#include "store/boxes.h"

#include "base/fs.h"
#include "store/data_dir.h"
#include "store/json_file.h"

namespace orvela::store {

std::filesystem::path boxes_path() { return data_dir() / "boxes.json"; }

std::vector<Box_> read_boxes() {
  return read_json_file<std::vector<Box_>>(boxes_path()).value_or(std::vector<Box_>{});
}

std::shared_ptr<const std::vector<Box_>> BoxesCache::now() { return file_.get(boxes_path()); }

void write_boxes(const std::vector<Box_>& boxes) { (void)write_json_file(boxes_path(), boxes); }

Status update_boxes(const std::function<void(std::vector<Box_>&)>& change) {
  return update_json_file(boxes_path(), std::vector<Box_>{}, change);
}

std::string serialize_box(const Box_& box) { return json::to_compact(box); }

}  // namespace orvela::store
