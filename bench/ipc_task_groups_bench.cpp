// get_task_groups and the start of the program measured through the real process
// (build/bin/orvela-ipc with HOME set to a prepared folder), where the in-process benchmark
// (task_groups_bench) leaves out what the process adds: its start, its threads, the line
// protocol and the reply's way out.
// - warm: many calls on one process, after its first call;
// - cold: a fresh process, from its start to the first call's reply;
// - start: a fresh process, from its start to the reply of a call that reads nothing
//   (is_setup_complete), on a data folder with n patterns (0: none).
// For profiling the process by hand, `ipc_task_groups_bench --make-home DIR N` makes such a home
// folder (DIR/Orvela with N patterns) and exits.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scenario/driver_process.h"
#include "support/temp_dir.h"
#include "task_groups_data.h"

namespace orvela {
namespace {

using testing::DriverProcess;

constexpr const char* kTaskGroups = R"({"cmd":"get_task_groups"})";
constexpr const char* kSetupComplete = R"({"cmd":"is_setup_complete"})";

bool is_ok(const std::vector<std::string>& reply) {
  return !reply.empty() && reply.back().rfind(R"({"ok":)", 0) == 0;
}

// Seconds from the start of a fresh driver on `home` to the reply of `line`; nothing when the
// reply is not a success.
std::optional<double> start_and_call(const std::filesystem::path& home, const char* line,
                                     const std::filesystem::path& stderr_file) {
  const auto t0 = std::chrono::steady_clock::now();
  DriverProcess d(home, stderr_file);
  const std::vector<std::string> reply = d.call(line);
  const auto t1 = std::chrono::steady_clock::now();
  d.close_input();
  d.wait();
  if (!is_ok(reply)) return std::nullopt;
  return std::chrono::duration<double>(t1 - t0).count();
}

void BM_IpcTaskGroupsWarm(benchmark::State& state) {
  const bench::DataFolder& f = bench::data_folder(static_cast<int>(state.range(0)));
  testing::TempDir logs;
  DriverProcess d(f.home(), logs / "stderr.txt");
  std::vector<std::string> reply = d.call(kTaskGroups);  // the first call reads every file
  if (!is_ok(reply)) {
    state.SkipWithError("get_task_groups failed (see the driver's standard error)");
    return;
  }
  for (auto _ : state) {
    reply = d.call(kTaskGroups);
    if (!is_ok(reply)) {
      state.SkipWithError("get_task_groups failed");
      break;
    }
  }
  state.counters["reply_bytes"] = static_cast<double>(reply.back().size());
}
BENCHMARK(BM_IpcTaskGroupsWarm)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_IpcTaskGroupsCold(benchmark::State& state) {
  const bench::DataFolder& f = bench::data_folder(static_cast<int>(state.range(0)));
  testing::TempDir logs;
  for (auto _ : state) {
    const std::optional<double> s = start_and_call(f.home(), kTaskGroups, logs / "stderr.txt");
    if (!s) {
      state.SkipWithError("get_task_groups failed (see the driver's standard error)");
      break;
    }
    state.SetIterationTime(*s);
  }
}
BENCHMARK(BM_IpcTaskGroupsCold)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_IpcStart(benchmark::State& state) {
  const bench::DataFolder& f = bench::data_folder(static_cast<int>(state.range(0)));
  testing::TempDir logs;
  for (auto _ : state) {
    const std::optional<double> s = start_and_call(f.home(), kSetupComplete, logs / "stderr.txt");
    if (!s) {
      state.SkipWithError("is_setup_complete failed (see the driver's standard error)");
      break;
    }
    state.SetIterationTime(*s);
  }
}
BENCHMARK(BM_IpcStart)->Arg(0)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvela

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--make-home") {
    const orvela::bench::DataFolder& f = orvela::bench::data_folder(std::atoi(argv[3]));
    std::filesystem::copy(f.home(), argv[2], std::filesystem::copy_options::recursive);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
