// get_task_groups over 1,000 patterns and 1,000 recordings, and over 10,000 of each (the whole
// command: the index, the patterns from the pattern store and the group metadata read, joined,
// merged, sorted and written as the reply): warm (no pattern file changed since the last call),
// after one pattern file was changed by hand, and cold (the first call of a process, which reads
// and parses every pattern file). Also the brain-rule rebuild over the same patterns.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <map>
#include <memory>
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
#include "store/pattern_store.h"
#include "support/temp_dir.h"

namespace orvela {
namespace {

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

// A data folder with n patterns and n recordings, made once per size and kept for the run.
class DataFolder {
 public:
  explicit DataFolder(int n) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    use();
    std::vector<store::BehaviorPattern> patterns;
    for (int i = 0; i < n; ++i) patterns.push_back(pattern(i));
    bench::put_pattern_files(patterns);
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
    (void)patterns::save_task_order({"spreadsheet", "email"});
    (void)patterns::merge_task_groups("note_taking", "web_browsing", "Notes and web");
    changed_ = patterns[static_cast<size_t>(n / 2)];
    bench::wait_until_settled();
  }
  // Makes this the data folder of the process.
  void use() const {
    platform::install(platform::sim::make_platform(home_.path(), 1741944600LL * 1000000000LL));
    store::reset_data_dir_for_tests();
  }
  const store::BehaviorPattern& changed() const { return changed_; }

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

struct TaskGroupsCall {
  ipc::CommandTable table;
  const ipc::Command* cmd = nullptr;
  ipc::Call call;
  TaskGroupsCall() {
    patterns::register_brain_and_group_commands(table, patterns::Services{});
    cmd = table.find("get_task_groups");
    call.cmd = "get_task_groups";
  }
  size_t run() const {
    ipc::Reply r = cmd->handler(call);
    benchmark::DoNotOptimize(r);
    return r.body.size();
  }
};

// For reference: a copy of the held patterns, as load_all_patterns gives them.
void BM_LoadAllPatternsWarm(benchmark::State& state) {
  data_folder(static_cast<int>(state.range(0)));
  (void)store::load_all_patterns();
  for (auto _ : state) {
    auto patterns = store::load_all_patterns();
    benchmark::DoNotOptimize(patterns);
  }
}
BENCHMARK(BM_LoadAllPatternsWarm)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_GetTaskGroupsWarm(benchmark::State& state) {
  data_folder(static_cast<int>(state.range(0)));
  const TaskGroupsCall c;
  size_t bytes = c.run();  // the first call of the run reads every file
  const auto before = store::pattern_store_stats();
  for (auto _ : state) bytes = c.run();
  if (store::pattern_store_stats().files_read != before.files_read)
    state.SkipWithError("a warm call read a file");
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_GetTaskGroupsWarm)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Before each call one pattern file is rewritten by hand with other content (alternately two
// versions of the same pattern), so each call reads and parses that one file again.
void BM_GetTaskGroupsOneFileChanged(benchmark::State& state) {
  const DataFolder& f = data_folder(static_cast<int>(state.range(0)));
  const TaskGroupsCall c;
  c.run();
  store::BehaviorPattern edited = f.changed();
  const std::filesystem::path file = store::pattern_file(edited.id);
  const std::string original = store::serialize_pattern(edited);
  edited.auto_name += " (edited)";
  const std::string texts[2] = {original, store::serialize_pattern(edited)};
  size_t k = 0;
  for (auto _ : state) {
    state.PauseTiming();
    bench::put_file(file, texts[++k % 2]);
    state.ResumeTiming();
    c.run();
  }
  bench::put_file(file, texts[0]);
}
BENCHMARK(BM_GetTaskGroupsOneFileChanged)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The first call of a process: nothing held, every pattern file read and parsed.
void BM_GetTaskGroupsCold(benchmark::State& state) {
  data_folder(static_cast<int>(state.range(0)));
  const TaskGroupsCall c;
  for (auto _ : state) {
    state.PauseTiming();
    store::reset_pattern_store_for_tests();
    state.ResumeTiming();
    c.run();
  }
}
BENCHMARK(BM_GetTaskGroupsCold)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_RebuildBrainRules(benchmark::State& state) {
  data_folder(static_cast<int>(state.range(0)));
  size_t rules = 0;
  for (auto _ : state) {
    patterns::BrainKnowledge k = patterns::rebuild_brain_rules().value();
    rules = k.rules.size();
    benchmark::DoNotOptimize(k);
  }
  state.counters["rules"] = static_cast<double>(rules);
}
BENCHMARK(BM_RebuildBrainRules)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvela

BENCHMARK_MAIN();
