// start_replay and get_resume_point on patterns of many steps, through the real process
// (build/bin/orvela-ipc on virtual time, HOME a fresh folder holding one pattern of N short steps).
// Each figure is the real time of one call, from its line sent to its reply read:
// - BM_StartReplay/N/R: start_replay of a pattern of N steps (R 1: resumed at its last step) up to
//   the worker's start (the run is
//   stopped again before the next call, out of the time); N above 100,000 is refused, having
//   counted the steps without building them. Each call runs in a fresh process, so that peak_mib,
//   the process's peak resident memory (VmHWM) after the call, less base_mib (its peak before),
//   is what that call cost.
// - BM_ResumePoint/N: get_resume_point of the same pattern with its resume point on the last step
//   (the steps are counted up to it, not built).
// Goals for any pattern file up to 64 MiB (a million of these steps make 60 MB): a refusal within
// 2 s and 500 MB.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "ipc_driver.h"
#include "support/temp_dir.h"

namespace orvela {
namespace {

namespace stdfs = std::filesystem;
using bench::Driver;
using bench::kPatternId;
using bench::write_text;

constexpr const char* kScene =
    R"({"screen":{"width":1920,"height":1080,"dpi":96,"monitors":1},)"
    R"("windows":[{"title":"Notes","exe":"C:\\Program Files\\Notes\\notes.exe","rect":[100,100,800,600],)"
    R"("controls":[{"type":"Edit","id":"body","name":"Text editor","multiline":true,"rect":[10,10,760,400]}]}],)"
    R"("foreground":"Notes"})";
constexpr auto kLineTimeout = std::chrono::minutes(2);

// A pattern of `steps` waiting steps, each in the array form of a step (59 bytes and a comma).
std::string pattern_text(uint64_t steps) {
  static const std::string kStep = R"([0,0,"",null,"wait",null,[],0,0,0,0,[],null,null,null,null])";
  std::string text = std::string(R"({"id":")") + kPatternId +
                     R"(","task_hint":null,"auto_name":"Many steps","recorded_at":"14 Mar 2025, 09:30",)"
                     R"("time_of_day":"Morning","steps":[)";
  text.reserve(text.size() + steps * (kStep.size() + 1) + 256);
  for (uint64_t i = 0; i < steps; ++i) {
    if (i > 0) text += ',';
    text += kStep;
  }
  text += R"(],"variables":[],"total_duration_ms":0,"confidence":0.5,"app_sequence":["Notes"],)"
          R"("dominant_app":"Notes","task_type":"Many steps","recording_count":1,"stability_score":1.0})";
  return text;
}

// HOME/Orvela with the pattern and a resume point on its last step.
bool make_home(const stdfs::path& home, uint64_t steps) {
  const stdfs::path data = home / "Orvela";
  return write_text(bench::pattern_file(home), pattern_text(steps)) &&
         write_text(data / "brain1" / "replay_memory" / (std::string(kPatternId) + ".resume"),
                    R"({"last_incomplete_step":)" + std::to_string(steps - 1) + "}");
}

const std::string kResume =
    std::string(R"({"cmd":"get_resume_point","args":{"patternId":")") + kPatternId + R"("}})";

void BM_StartReplay(benchmark::State& state) {
  const uint64_t steps = static_cast<uint64_t>(state.range(0));
  const std::string start =
      bench::start_replay_line(state.range(1) != 0 ? std::optional<uint64_t>(steps - 1) : std::nullopt);
  testing::TempDir home;
  if (!make_home(home.path(), steps)) {
    state.SkipWithError("cannot write the pattern");
    return;
  }
  double base = 0;
  double peak = 0;
  std::string reply;
  for (auto _ : state) {
    state.PauseTiming();
    Driver d(home.path(), home.path() / "stderr.txt", kLineTimeout);
    if (const std::string error = d.start(kScene); !error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
    base = d.peak_mib();
    state.ResumeTiming();
    state.SetIterationTime(d.timed_call(start));
    reply = d.last;
    peak = d.peak_mib();
    state.PauseTiming();
    const bool started = reply == R"({"ok":null})";
    if (started) {
      d.call(R"({"cmd":"stop_replay"})");
      d.call(bench::wait_line(1000));
    } else if (reply != R"({"err":"Invalid pattern: too many steps"})") {
      state.SkipWithError(("start_replay answered " + reply).c_str());
      return;
    }
    state.ResumeTiming();
  }
  state.counters["refused"] = reply == R"({"ok":null})" ? 0 : 1;
  state.counters["base_mib"] = base;
  state.counters["peak_mib"] = peak;
  state.counters["file_mb"] = static_cast<double>(stdfs::file_size(bench::pattern_file(home.path()))) / 1e6;
}
BENCHMARK(BM_StartReplay)
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Args({1000000, 0})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_ResumePoint(benchmark::State& state) {
  const uint64_t steps = static_cast<uint64_t>(state.range(0));
  testing::TempDir home;
  if (!make_home(home.path(), steps)) {
    state.SkipWithError("cannot write the pattern");
    return;
  }
  Driver d(home.path(), home.path() / "stderr.txt", kLineTimeout);
  if (const std::string error = d.start(kScene); !error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  const double base = d.peak_mib();
  const std::string want = R"({"ok":)" + std::to_string(steps - 1) + "}";
  for (auto _ : state) {
    state.SetIterationTime(d.timed_call(kResume));
    if (d.last != want) {
      state.SkipWithError(("get_resume_point answered " + d.last).c_str());
      return;
    }
  }
  state.counters["base_mib"] = base;
  state.counters["peak_mib"] = d.peak_mib();
}
BENCHMARK(BM_ResumePoint)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvela

BENCHMARK_MAIN();
