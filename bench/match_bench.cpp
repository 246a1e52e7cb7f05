// match_pattern over 1,000 and 10,000 patterns: the matcher alone on patterns in memory, and the
// whole command, which asks the pattern store for the patterns first: warm (no file changed since
// the last call; with change notices, and by listing the folder), after one file was changed by
// hand, and cold (the first call of a process, which reads and parses every file).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/ipc/command.h"
#include "bench_patterns.h"
#include "patterns/commands.h"
#include "patterns/commands_patterns.h"
#include "platform/platform.h"
#include "platform/sim/sim_system.h"
#include "store/data_dir.h"
#include "store/pattern.h"
#include "store/pattern_store.h"
#include "support/temp_dir.h"

namespace {

using orvela::store::BehaviorPattern;
using orvela::store::BehaviorStep;

constexpr int kStepsPerPattern = 12;

const char* const kApps[] = {"Excel", "Outlook", "Chrome", "Notepad", "Teams", "Word"};

// A pattern shaped like a recorded one: a dozen steps across two applications, typed text in
// every third step, a confidence spread over 0.2 to 0.95.
BehaviorPattern make_pattern(int i) {
  BehaviorPattern p;
  char id[32];
  std::snprintf(id, sizeof id, "20250314%09d", i);
  p.id = id;
  p.auto_name = "Task " + std::to_string(i);
  p.recorded_at = "14 Mar 2025, 09:30";
  p.time_of_day = "Morning";
  const std::string app_a = kApps[i % 6];
  const std::string app_b = kApps[(i + 1) % 6];
  for (int s = 0; s < kStepsPerPattern; ++s) {
    BehaviorStep st;
    st.ts = 1741944600000ULL + static_cast<uint64_t>(s) * 1000;
    st.duration_ms = 1000;
    st.window_title = "Document " + std::to_string(i % 50) + " - " + (s < 6 ? app_a : app_b);
    st.action_type = s % 3 == 0 ? "type" : "click";
    if (s % 3 == 0) st.typed_text = "quarterly report " + std::to_string(i % 20);
    st.click_count = 1;
    st.click_labels = {"Save"};
    st.click_x = 100.0 + s;
    st.click_y = 200.0;
    p.steps.push_back(std::move(st));
  }
  p.variables = {"report name"};
  p.total_duration_ms = kStepsPerPattern * 1000;
  p.confidence = 0.2f + 0.75f * static_cast<float>(i % 100) / 100.0f;
  p.app_sequence = {app_a, app_b};
  p.dominant_app = app_a;
  p.task_type = "Task type " + std::to_string(i % 30);
  p.recording_count = 1 + i % 12;
  p.stability_score = 0.8f;
  return p;
}

std::vector<BehaviorPattern> make_patterns(int n) {
  std::vector<BehaviorPattern> out;
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) out.push_back(make_pattern(i));
  return out;
}

void BM_BestPatternMatch(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto patterns = make_patterns(n);
  for (auto _ : state) {
    auto best =
        orvela::patterns::best_pattern_match("Document 7 - Excel", "quarterly report 7", patterns);
    benchmark::DoNotOptimize(best);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_BestPatternMatch)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// A data folder holding n pattern files, made once per size and kept for the whole run.
class PatternFolder {
 public:
  explicit PatternFolder(int n) : patterns_(make_patterns(n)) {
    use();
    orvela::bench::put_pattern_files(patterns_);
    orvela::bench::wait_until_settled();
  }
  // Makes this the data folder of the process.
  void use() const {
    orvela::platform::install(orvela::platform::sim::make_platform(home_.path()));
    orvela::store::start_data_dir(home_.path());
  }
  const BehaviorPattern& pattern(size_t i) const { return patterns_[i]; }

 private:
  orvela::testing::TempDir home_;
  std::vector<BehaviorPattern> patterns_;
};

const PatternFolder& folder(int n) {
  static std::map<int, std::unique_ptr<PatternFolder>> folders;
  auto& f = folders[n];
  if (!f) f = std::make_unique<PatternFolder>(n);
  f->use();
  return *f;
}

// The command on a store of its own: nothing held until its first call.
struct MatchCall {
  std::shared_ptr<orvela::store::PatternStore> store;
  orvela::ipc::CommandTable table;
  const orvela::ipc::Command* cmd = nullptr;
  orvela::ipc::Call call;
  explicit MatchCall(const orvela::store::PatternStoreOptions& options = {})
      : store(std::make_shared<orvela::store::PatternStore>(options)) {
    const orvela::patterns::Services services{
        .patterns = store,
        .running_replays = std::make_shared<orvela::store::RunningReplays>(),
        .boxes = std::make_shared<orvela::store::BoxesCache>(),
        .group_meta = std::make_shared<orvela::patterns::GroupMetaCache>(),
        .desktop_memory = std::make_shared<orvela::desktop::DesktopMemory>()};
    orvela::patterns::register_pattern_commands(table, services);
    cmd = table.find("match_pattern");
    orvela::json::Object args;
    args.emplace("windowTitle", "Document 7 - Excel");
    args.emplace("typedText", "quarterly report 7");
    call = orvela::ipc::Call{"match_pattern", orvela::json::Value(args)};
  }
  void run(benchmark::State& state) const {
    auto reply = cmd->handler(call);
    if (!reply.ok || reply.body == "null") state.SkipWithError("no match");
    benchmark::DoNotOptimize(reply);
  }
};

// No file changed since the last call: one folder check, then the match.
void BM_MatchPatternWarm(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  folder(n);
  const MatchCall m;
  m.run(state);  // the first call of the run reads every file
  const auto before = m.store->stats();
  for (auto _ : state) m.run(state);
  if (m.store->stats().files_read != before.files_read)
    state.SkipWithError("a warm call read a file");
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_MatchPatternWarm)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The same without change notices (a folder on a network file system): every call lists the
// folder with each file's stamp.
void BM_MatchPatternWarmByListing(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  folder(n);
  const MatchCall m({.watch = false});
  m.run(state);
  const auto before = m.store->stats();
  for (auto _ : state) m.run(state);
  const auto after = m.store->stats();
  if (after.files_read != before.files_read) state.SkipWithError("a warm call read a file");
  if (after.full_listings - before.full_listings != static_cast<uint64_t>(state.iterations()))
    state.SkipWithError("a call did not list the folder");
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_MatchPatternWarmByListing)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Before each call one file is rewritten by hand with other content (alternately two versions of
// the same pattern), so each call reads and parses that one file again.
void BM_MatchPatternOneFileChanged(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const PatternFolder& f = folder(n);
  const MatchCall m;
  m.run(state);
  BehaviorPattern edited = f.pattern(static_cast<size_t>(n / 2));
  const std::filesystem::path file = orvela::store::pattern_file(edited.id);
  const std::string original = orvela::store::serialize_pattern(edited);
  edited.auto_name += " (edited)";
  const std::string texts[2] = {original, orvela::store::serialize_pattern(edited)};
  size_t k = 0;
  for (auto _ : state) {
    state.PauseTiming();
    orvela::bench::put_file(file, texts[++k % 2]);
    state.ResumeTiming();
    m.run(state);
  }
  orvela::bench::put_file(file, texts[0]);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_MatchPatternOneFileChanged)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The first call of a process: nothing held, every file read and parsed.
void BM_MatchPatternCold(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  folder(n);
  std::optional<MatchCall> m;
  for (auto _ : state) {
    state.PauseTiming();
    m.emplace();  // a new store, nothing held; the one before goes outside the timing
    state.ResumeTiming();
    m->run(state);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_MatchPatternCold)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
