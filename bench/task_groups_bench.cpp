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
#include <optional>
#include <string>
#include <vector>

#include "base/ipc/command.h"
#include "bench_patterns.h"
#include "task_groups_data.h"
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

using bench::data_folder;
using bench::DataFolder;

// The command on a pattern store of its own: nothing held until its first call.
struct TaskGroupsCall {
  std::shared_ptr<store::PatternStore> store = std::make_shared<store::PatternStore>();
  ipc::CommandTable table;
  const ipc::Command* cmd = nullptr;
  ipc::Call call;
  TaskGroupsCall() {
    const patterns::Services services{.patterns = store,
                                      .running_replays = std::make_shared<store::RunningReplays>(),
                                      .boxes = std::make_shared<store::BoxesCache>(),
                                      .group_meta = std::make_shared<patterns::GroupMetaCache>(),
                                      .desktop_memory = std::make_shared<desktop::DesktopMemory>()};
    patterns::register_brain_and_group_commands(table, services);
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
  store::PatternStore held;
  (void)store::load_all_patterns(held);
  for (auto _ : state) {
    auto patterns = store::load_all_patterns(held);
    benchmark::DoNotOptimize(patterns);
  }
}
BENCHMARK(BM_LoadAllPatternsWarm)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_GetTaskGroupsWarm(benchmark::State& state) {
  data_folder(static_cast<int>(state.range(0)));
  const TaskGroupsCall c;
  size_t bytes = c.run();  // the first call of the run reads every file
  const auto before = c.store->stats();
  for (auto _ : state) bytes = c.run();
  if (c.store->stats().files_read != before.files_read)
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
  std::optional<TaskGroupsCall> c;
  for (auto _ : state) {
    state.PauseTiming();
    c.emplace();  // a new store, nothing held; the one before goes outside the timing
    state.ResumeTiming();
    c->run();
  }
}
BENCHMARK(BM_GetTaskGroupsCold)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_RebuildBrainRules(benchmark::State& state) {
  data_folder(static_cast<int>(state.range(0)));
  store::PatternStore held;
  (void)held.snapshot();  // the patterns held whole before the first rebuild
  size_t rules = 0;
  for (auto _ : state) {
    patterns::BrainKnowledge k = patterns::rebuild_brain_rules(held).value();
    rules = k.rules.size();
    benchmark::DoNotOptimize(k);
  }
  state.counters["rules"] = static_cast<double>(rules);
}
BENCHMARK(BM_RebuildBrainRules)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvela

BENCHMARK_MAIN();
