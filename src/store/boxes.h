// The session index: boxes.json in the data folder, one Box_ per recording, newest first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/json/record.h"
#include "base/result.h"
#include "store/json_file.h"

namespace orvela::store {

struct Box_ {
  std::string id;
  std::string title;
  std::string date;
  uint64_t screenshots_count = 0;
  std::string session_dir;
};

std::filesystem::path boxes_path();

// The entries in file order; a missing, unreadable or invalid file reads as the empty list.
std::vector<Box_> read_boxes();

// The same list held in memory while boxes.json stays the same (see CachedJsonFile), for the
// listings that read it again and again. One per application; each holds what it read last.
class BoxesCache {
 public:
  explicit BoxesCache(const JsonFileOptions& options = {}) : file_(options) {}

  // The entries now, shared: what read_boxes would give.
  std::shared_ptr<const std::vector<Box_>> now();

 private:
  CachedJsonDocument<std::vector<Box_>> file_;
};

// Writes the whole list (pretty form) atomically under the file's lock; failures are ignored. A
// file that exists but does not read as a list is first set aside as
// "boxes.json.unreadable-<ms>".
void write_boxes(const std::vector<Box_>& boxes);

// Read, change and write the index under the file's lock, so that changes made in this process
// at the same time are not lost. The error is the system's description of a failed write.
Status update_boxes(const std::function<void(std::vector<Box_>&)>& change);

// The compact object of one entry, as IPC replies carry it.
std::string serialize_box(const Box_& box);

}  // namespace orvela::store

namespace orvela::json {

template <>
struct Record<store::Box_> {
  using B = store::Box_;
  static constexpr std::string_view name = "Box_";
  static constexpr auto fields =
      std::make_tuple(field("id", &B::id), field("title", &B::title), field("date", &B::date),
                      field("screenshots_count", &B::screenshots_count),
                      field("session_dir", &B::session_dir));
};

}  // namespace orvela::json
