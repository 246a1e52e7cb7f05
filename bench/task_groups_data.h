// The data folder of the task-group benchmarks: n patterns learned from n recordings, with the
// user's group order and a merge, in a home folder of its own.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_patterns.h"
#include "patterns/task_groups.h"
#include "platform/platform.h"
#include "platform/sim/sim_system.h"
#include "store/boxes.h"
#include "store/data_dir.h"
#include "store/pattern.h"
#include "support/temp_dir.h"

namespace orvela::bench {

constexpr int kStepsPerPattern = 20;

const char* const kLabels[] = {"Save",  "File",   "Edit",   "Insert", "Format", "Tools",  "Help",
                               "OK",    "Cancel", "Apply",  "Close",  "Open",   "New",    "Print",
                               "Send",  "Reply",  "Search", "Back",   "Next",   "Finish", "Copy",
                               "Paste", "Undo",   "Redo",   "Bold",   "Italic", "Table",  "Chart",
                               "Sort",  "Filter", "Sum",    "Share",  "Attach", "Delete", "Rename",
                               "Move",  "Zoom",   "View",   "Layout", "Review"};

// Pattern i: a time-stamp-like id whose first 14 digits are its own, labels spread over 40
// names so that the brain holds a few hundred rules.
store::BehaviorPattern pattern(int i) {
  store::BehaviorPattern p = make_pattern(i, kStepsPerPattern);
  p.id = std::to_string(20250101000000000ULL + static_cast<uint64_t>(i) * 1000ULL);
  for (size_t s = 0; s < p.steps.size(); ++s) {
    p.steps[s].click_labels = {kLabels[(i * 7 + static_cast<int>(s)) % 40], "File"};
  }
  return p;
}

// The folder of pattern i's recording: the id's first 14 digits as "%Y%m%d_%H%M%S".
std::string folder_of(const std::string& id) { return id.substr(0, 8) + "_" + id.substr(8, 6); }

// A data folder with n patterns and n recordings (the patterns' own, every tenth without a
// pattern), a group order and a merge, its files past the pattern store's settle time. Made once
// per size and kept for the run.
class DataFolder {
 public:
  explicit DataFolder(int n) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    use();
    std::vector<store::BehaviorPattern> patterns;
    for (int i = 0; i < n; ++i) patterns.push_back(pattern(i));
    put_pattern_files(patterns);
    // Newest first; every tenth recording has no pattern and falls to "General Task".
    std::vector<store::Box_> boxes;
    for (int b = 0; b < n; ++b) {
      const std::string& id = patterns[static_cast<size_t>(n - 1 - b)].id;
      const std::string folder = b % 10 == 9 ? "19990101_000000" : folder_of(id);
      boxes.push_back(store::Box_{std::to_string(b), "Recording " + std::to_string(b),
                                  std::to_string(1 + b % 28) + " Mar 2025, 09:30",
                                  static_cast<uint64_t>(b % 40),
                                  (store::data_dir() / "sessions" / folder).string()});
    }
    store::write_boxes(boxes);
    (void)orvela::patterns::save_task_order({"spreadsheet", "email"});
    (void)orvela::patterns::merge_task_groups("note_taking", "web_browsing", "Notes and web");
    if (n > 0) changed_ = patterns[static_cast<size_t>(n / 2)];
    wait_until_settled();
  }
  // Makes this the data folder of the process.
  void use() const {
    platform::install(platform::sim::make_platform(home_.path(), 1741944600LL * 1000000000LL));
    store::start_data_dir(home_.path());
  }
  const store::BehaviorPattern& changed() const { return changed_; }
  const std::filesystem::path& home() const { return home_.path(); }

 private:
  testing::TempDir home_;
  store::BehaviorPattern changed_;
};

const DataFolder& data_folder(int n) {
  static std::map<int, std::unique_ptr<DataFolder>> folders;
  auto& f = folders[n];
  if (!f) f = std::make_unique<DataFolder>(n);
  f->use();
  return *f;
}

}  // namespace orvela::bench
