// get_task_groups over 1,000 patterns and 1,000 recordings (the whole command: the index, every
// pattern file and the group metadata read, joined, merged, sorted and written as the reply), and
// the brain-rule rebuild over the same 1,000 patterns.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <string>
#include <vector>

#include "base/ipc/command.h"
#include "bench_patterns.h"
#include "patterns/brain_vision.h"
#include "patterns/commands.h"
#include "patterns/task_groups.h"
#include "platform/platform.h"
#include "platform/sim/sim_system.h"
#include "store/boxes.h"
#include "store/data_dir.h"
#include "store/pattern.h"
#include "support/temp_dir.h"

namespace orvela {
namespace {

constexpr int kPatterns = 1000;
constexpr int kBoxes = 1000;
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
  store::BehaviorPattern p = bench::make_pattern(i, kStepsPerPattern);
  p.id = std::to_string(20250101000000000ULL + static_cast<uint64_t>(i) * 1000ULL);
  for (size_t s = 0; s < p.steps.size(); ++s) {
    p.steps[s].click_labels = {kLabels[(i * 7 + static_cast<int>(s)) % 40], "File"};
  }
  return p;
}

// The folder of pattern i's recording: the id's first 14 digits as "%Y%m%d_%H%M%S".
std::string folder_of(const std::string& id) { return id.substr(0, 8) + "_" + id.substr(8, 6); }

class DataFolder {
 public:
  DataFolder() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    platform::install(platform::sim::make_platform(home_.path(), 1741944600LL * 1000000000LL));
    store::reset_data_dir_for_tests();
    std::vector<std::string> ids;
    for (int i = 0; i < kPatterns; ++i) {
      const store::BehaviorPattern p = pattern(i);
      (void)store::write_pattern_file(p);
      ids.push_back(p.id);
    }
    // Newest first; every tenth recording has no pattern and falls to "General Task" after a
    // scan of every pattern.
    std::vector<store::Box_> boxes;
    for (int b = 0; b < kBoxes; ++b) {
      const std::string& id = ids[static_cast<size_t>(kPatterns - 1 - b % kPatterns)];
      const std::string folder = b % 10 == 9 ? "19990101_000000" : folder_of(id);
      boxes.push_back(store::Box_{std::to_string(b), "Recording " + std::to_string(b),
                                  std::to_string(1 + b % 28) + " Mar 2025, 09:30",
                                  static_cast<uint64_t>(b % 40),
                                  (store::data_dir() / "sessions" / folder).string()});
    }
    store::write_boxes(boxes);
    (void)patterns::save_task_order({"spreadsheet", "email"});
    (void)patterns::merge_task_groups("note_taking", "web_browsing", "Notes and web");
  }

 private:
  testing::TempDir home_;
};

DataFolder& data_folder() {
  static DataFolder d;
  return d;
}

// For reference: the part of both figures that reads and parses the 1,000 pattern files.
void BM_LoadAllPatterns(benchmark::State& state) {
  data_folder();
  for (auto _ : state) {
    auto patterns = store::load_all_patterns();
    benchmark::DoNotOptimize(patterns);
  }
}
BENCHMARK(BM_LoadAllPatterns)->Unit(benchmark::kMillisecond);

void BM_GetTaskGroupsCommand(benchmark::State& state) {
  data_folder();
  ipc::CommandTable table;
  patterns::register_brain_and_group_commands(table, patterns::Services{});
  const ipc::Command* cmd = table.find("get_task_groups");
  ipc::Call call;
  call.cmd = "get_task_groups";
  size_t bytes = 0;
  for (auto _ : state) {
    ipc::Reply r = cmd->handler(call);
    bytes = r.body.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_GetTaskGroupsCommand)->Unit(benchmark::kMillisecond);

void BM_RebuildBrainRules(benchmark::State& state) {
  data_folder();
  size_t rules = 0;
  for (auto _ : state) {
    patterns::BrainKnowledge k = patterns::rebuild_brain_rules().value();
    rules = k.rules.size();
    benchmark::DoNotOptimize(k);
  }
  state.counters["rules"] = static_cast<double>(rules);
}
BENCHMARK(BM_RebuildBrainRules)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvela

BENCHMARK_MAIN();
