// JSON reader and writer throughput on a pattern file of about 1 MiB (records read from text and
// from a parsed value, and the generic parse), the generic parse of a request of many small items,
// and the scan of a patterns folder of 1,000 files of 40 steps each.
#include <benchmark/benchmark.h>

#include "base/json/record.h"
#include "base/json/value.h"
#include "bench_patterns.h"
#include "platform/platform.h"
#include "platform/sim/sim_system.h"
#include "store/data_dir.h"
#include "store/pattern_store.h"
#include "support/temp_dir.h"

namespace orvela {
namespace {

store::BehaviorPattern mib_pattern() {
  store::BehaviorPattern p = bench::make_pattern(1, 0);
  while (store::serialize_pattern(p).size() < (1 << 20)) {
    const store::BehaviorPattern more = bench::make_pattern(1, 400);
    p.steps.insert(p.steps.end(), more.steps.begin(), more.steps.end());
  }
  return p;
}

void BM_ReadPatternFile(benchmark::State& state) {
  const std::string text = store::serialize_pattern(mib_pattern());
  for (auto _ : state) {
    auto p = store::deserialize_pattern(text);
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadPatternFile)->Unit(benchmark::kMillisecond);

// A pattern file of a usual size (20 steps), as the first get_task_groups of a process reads
// a thousand of them.
void BM_ReadUsualPatternFile(benchmark::State& state) {
  const std::string text = store::serialize_pattern(bench::make_pattern(1, 20));
  for (auto _ : state) {
    auto p = store::deserialize_pattern(text);
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadUsualPatternFile)->Unit(benchmark::kMicrosecond);

void BM_WritePatternFile(benchmark::State& state) {
  const store::BehaviorPattern p = mib_pattern();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = store::serialize_pattern(p);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WritePatternFile)->Unit(benchmark::kMillisecond);

void BM_ParseValue(benchmark::State& state) {
  const std::string text = store::serialize_pattern(mib_pattern());
  for (auto _ : state) {
    auto v = json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseValue)->Unit(benchmark::kMillisecond);

void BM_PatternFromValue(benchmark::State& state) {
  const std::string text = store::serialize_pattern(mib_pattern());
  const auto v = json::parse(text);
  if (!v.ok()) state.SkipWithError("parse failed");
  for (auto _ : state) {
    auto p = json::from_value<store::BehaviorPattern>(*v);
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PatternFromValue)->Unit(benchmark::kMillisecond);

// A list of 100,000 small objects, about 4 MiB: many small values, few bytes each.
void BM_ParseSmallItems(benchmark::State& state) {
  std::string text = "[";
  for (int i = 0; i < 100000; ++i) {
    if (i > 0) text += ',';
    text += R"({"id":)" + std::to_string(i) + R"(,"x":)" + std::to_string(i % 1000) +
            R"(.5,"on":true,"tag":"t)" + std::to_string(i % 7) + R"(","k":[1,2]})";
  }
  text += ']';
  for (auto _ : state) {
    auto v = json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseSmallItems)->Unit(benchmark::kMillisecond);

void BM_LoadAllPatterns(benchmark::State& state) {
  testing::TempDir home;
  platform::install(platform::sim::make_platform(home.path()));
  store::start_data_dir(home.path());
  store::PatternStore writer;
  for (int i = 0; i < 1000; ++i) {
    (void)store::write_pattern_file(writer, bench::make_pattern(i, 40));
  }
  for (auto _ : state) {
    store::PatternStore patterns;  // every file read and parsed, as on a first call
    auto all = store::load_all_patterns(patterns);
    if (all.size() != 1000) state.SkipWithError("patterns missing");
    benchmark::DoNotOptimize(all);
  }
}
BENCHMARK(BM_LoadAllPatterns)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvela

BENCHMARK_MAIN();
