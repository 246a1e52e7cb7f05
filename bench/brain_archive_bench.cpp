// Brain archive throughput: export and import of a data folder of 200 MiB (real pattern files,
// an activity log, training pairs, replay memory, brain.json and boxes.json), in MB/s of data
// files. The import includes the rebuild of the brain rules from the imported patterns.
// BM_IpcImportBrain imports the same archive through the real process (build/bin/orvela-ipc with
// HOME set to a copy of the folder), from the request line to the reply.
// For profiling the import alone:
//   brain_archive_bench --make-home DIR      makes DIR/Orvela (the 200 MiB) and DIR/brain.zip
//   brain_archive_bench --import DIR N       imports DIR/brain.zip into DIR/Orvela N times
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "base/fs.h"
#include "base/log.h"
#include "base/rt.h"
#include "bench_patterns.h"
#include "patterns/brain_vision.h"
#include "patterns/portable_brain.h"
#include "platform/platform.h"
#include "platform/sim/sim_system.h"
#include "scenario/driver_process.h"
#include "store/data_dir.h"
#include "store/pattern.h"
#include "store/pattern_store.h"
#include "store/replay_memory.h"
#include "support/temp_dir.h"

namespace orvela {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;

void use_home(const std::filesystem::path& home) {
  platform::install(platform::sim::make_platform(home, 1741944600LL * 1000000000LL));
  store::start_data_dir(home);
  set_log_sink([](std::string_view) {});
}

struct Folder {
  testing::TempDir temp;
  std::filesystem::path home;
  std::string zip;
  uint64_t bytes = 0;
  // The patterns of the folder, held as the application holds them.
  store::PatternStore pattern_store;

  explicit Folder(std::filesystem::path at = {}) : home(at.empty() ? temp.path() : std::move(at)) {
    use_home(home);
    const auto root = store::data_dir();
    zip = (home / "brain.zip").string();

    // 400 pattern files of about 256 KiB: one pattern serialised once, its id changed per file.
    store::BehaviorPattern p = bench::make_pattern(7, 0);
    while (store::serialize_pattern(p).size() < 256 * 1024) {
      const store::BehaviorPattern more = bench::make_pattern(7, 50);
      p.steps.insert(p.steps.end(), more.steps.begin(), more.steps.end());
    }
    // Recorded values vary like real ones do, so the data does not compress unrealistically well.
    uint64_t seed = 88172645463325252ULL;
    const auto next = [&seed] {
      seed ^= seed << 13;
      seed ^= seed >> 7;
      seed ^= seed << 17;
      return seed;
    };
    for (auto& step : p.steps) {
      step.ts += next() % 100000;
      step.duration_ms = next() % 5000;
      step.click_x = static_cast<double>(next() % 1920) + 0.5;
      step.click_y = static_cast<double>(next() % 1080) + 0.25;
      for (auto& point : step.drag_path) point = {static_cast<double>(next() % 1920),
                                                   static_cast<double>(next() % 1080)};
    }
    const std::string id = p.id;
    const std::string text = store::serialize_pattern(p);
    const size_t id_at = text.find(id);
    for (int i = 0; i < 400; ++i) {
      std::string t = text;
      const std::string new_id = std::to_string(20250101000000000LL + i);
      t.replace(id_at, id.size(), new_id);
      put(root / "patterns" / (new_id + ".json"), t);
    }
    // The activity log and the training pairs: generated lines up to their sizes.
    put(root / "brain1" / "activities_merged.jsonl", lines(root, 40 * kMiB, [&next](uint64_t n) {
          char buf[160];
          std::snprintf(buf, sizeof buf,
                        "{\"event_type\":\"Click\",\"app\":\"Excel\",\"label\":\"Cell B%llu\","
                        "\"ts\":%llu}\n",
                        static_cast<unsigned long long>(next() % 997),
                        static_cast<unsigned long long>(1741944600000ULL + n * 737 +
                                                        next() % 700));
          return std::string(buf);
        }));
    put(root / "brain1" / "training_data.jsonl", lines(root, 40 * kMiB, [&next](uint64_t) {
          return "{\"messages\":[{\"content\":\"You are Zorvik, an AI that automates computer "
                 "tasks.\",\"role\":\"system\"},{\"content\":\"Recent actions: clicked 'Cell B" +
                 std::to_string(next() % 991) + "' in Excel. What should happen next in Excel?\","
                 "\"role\":\"user\"},{\"content\":\"click 'Cell C" + std::to_string(next() % 983) +
                 "' in Excel\",\"role\":\"assistant\"}]}\n";
        }));
    // Replay memory, the brain rules of these patterns, and boxes.json up to 200 MiB in all.
    const std::string memory = lines(root, 64 * 1024, [](uint64_t n) {
      return "{\"step_index\":" + std::to_string(n % 40) +
             ",\"action_type\":\"click\",\"label\":\"Save\",\"error\":\"no effect\"}\n";
    });
    for (int i = 0; bytes + memory.size() <= 200 * kMiB - 2 * kMiB; ++i)
      put(root / "brain1" / "replay_memory" / (std::to_string(i) + ".json"), memory);
    (void)patterns::rebuild_brain_rules(pattern_store);
    bytes += std::filesystem::file_size(root / "brain.json");
    put(root / "boxes.json", lines(root, 200 * kMiB - bytes, [](uint64_t n) {
          return "{\"id\":\"" + std::to_string(n) + "\",\"title\":\"Quarterly report\"},\n";
        }));
  }

  template <class F>
  static std::string lines(const std::filesystem::path&, uint64_t size, F line) {
    std::string out;
    out.reserve(size + 256);
    for (uint64_t n = 0; out.size() < size; ++n) out += line(n);
    out.resize(size);
    return out;
  }

  void put(const std::filesystem::path& path, const std::string& text) {
    if (!fs::create_dirs(path.parent_path()).ok() || !fs::write_file_atomic(path, text).ok())
      std::abort();
    bytes += text.size();
  }
};

Folder& folder() {
  static Folder* f = new Folder();
  return *f;
}

void report(benchmark::State& state, uint64_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(state.iterations() * bytes) / 1e6,
                                              benchmark::Counter::kIsRate);
  state.counters["data_MiB"] = static_cast<double>(bytes) / kMiB;
}

void BM_ExportBrain(benchmark::State& state) {
  Folder& f = folder();
  for (auto _ : state) {
    auto r = patterns::export_brain(f.zip);
    if (!r.ok()) state.SkipWithError(r.error().c_str());
  }
  report(state, f.bytes);
  std::error_code ec;
  state.counters["archive_MiB"] = static_cast<double>(std::filesystem::file_size(f.zip, ec)) / kMiB;
}
BENCHMARK(BM_ExportBrain)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ImportBrain(benchmark::State& state) {
  Folder& f = folder();
  if (!patterns::export_brain(f.zip).ok()) state.SkipWithError("export failed");
  for (auto _ : state) {
    auto r = patterns::import_brain(f.pattern_store, store::RunningReplays(), f.zip);
    if (!r.ok()) state.SkipWithError(r.error().c_str());
  }
  report(state, f.bytes);
}
BENCHMARK(BM_ImportBrain)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ExportThenImportBrain(benchmark::State& state) {
  Folder& f = folder();
  for (auto _ : state) {
    auto e = patterns::export_brain(f.zip);
    auto i = patterns::import_brain(f.pattern_store, store::RunningReplays(), f.zip);
    if (!e.ok() || !i.ok()) state.SkipWithError("round trip failed");
  }
  report(state, f.bytes);
}
BENCHMARK(BM_ExportThenImportBrain)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The share of the import that is the brain-rule rebuild over the 400 imported patterns.
void BM_RebuildAfterImport(benchmark::State& state) {
  Folder& f = folder();
  for (auto _ : state) (void)patterns::rebuild_brain_rules(f.pattern_store);
  report(state, f.bytes);
}
BENCHMARK(BM_RebuildAfterImport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The import through the process: a driver started on a copy of the folder, then import_brain
// calls; each iteration is the time from the request line to its reply.
void BM_IpcImportBrain(benchmark::State& state) {
  Folder& f = folder();
  if (!patterns::export_brain(f.zip).ok()) state.SkipWithError("export failed");
  testing::TempDir home;
  std::filesystem::copy(f.home / "Orvela", home / "Orvela", std::filesystem::copy_options::recursive);
  testing::DriverProcess d(home.path(), home / "stderr.txt");
  std::string line = R"({"cmd":"import_brain","args":{"importPath":")" + f.zip + R"("}})";
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const std::vector<std::string> reply = d.call(line, std::chrono::minutes(2));
    const auto t1 = std::chrono::steady_clock::now();
    if (reply.empty() || reply.back().rfind(R"({"ok":)", 0) != 0) {
      state.SkipWithError("import_brain failed (see the driver's standard error)");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  d.close_input();
  d.wait(std::chrono::minutes(1));
  report(state, f.bytes);
}
BENCHMARK(BM_IpcImportBrain)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
}  // namespace orvela

int main(int argc, char** argv) {
  using namespace orvela;
  if (argc == 3 && std::string_view(argv[1]) == "--make-home") {
    std::filesystem::create_directories(argv[2]);
    static Folder* f = new Folder(argv[2]);
    if (!patterns::export_brain(f->zip).ok()) return 1;
    std::printf("%s: %.1f MiB of data files\n", f->zip.c_str(), static_cast<double>(f->bytes) / kMiB);
    return 0;
  }
  if (argc == 4 && std::string_view(argv[1]) == "--import") {
    const std::filesystem::path home = argv[2];
    use_home(home);
    // The data files of the archive, as the benchmarks count them.
    const uint64_t bytes = 200 * kMiB;
    store::PatternStore pattern_store;
    for (int i = 0; i < std::atoi(argv[3]); ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      auto r = patterns::import_brain(pattern_store, store::RunningReplays(), home / "brain.zip");
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (!r.ok()) {
        std::fprintf(stderr, "%s\n", r.error().c_str());
        return 1;
      }
      std::printf("import %d: %.0f ms, %.1f MB/s\n", i, s * 1e3, static_cast<double>(bytes) / 1e6 / s);
    }
    // The removal of the replaced files that goes on after the reply.
    (void)rt::background_work().wait_idle(std::chrono::minutes(1));
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
