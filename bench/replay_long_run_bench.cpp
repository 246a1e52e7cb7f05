// A long replay through the real process: build/bin/orvela-ipc with HOME set to a fresh folder
// holding one pattern of N steps (mostly short "type" steps and "read"/"wait" steps, all in one
// notes window that the simulated desktop shows), on virtual time, from start_replay until
// get_replay_status says the run is over. What a run costs that grows with its length shows here:
// - wall_s: real seconds from start_replay to the status that says the run is over;
// - file_bytes: bytes the process wrote to files over its life (its write calls, as counted in
//   /proc/<pid>/io just before it ends, less what went to its standard output and error);
// - file_bytes_per_step: the same per step of the pattern;
// - memory_file_bytes: the size of the pattern's replay-memory file at the end;
// - steps_succeeded: the steps that the memory lists as succeeded at the end (all of them, in a
//   run that went as it should).
// Goals for 10,000 steps: under 30 s and under 50 MB written.
//
// BM_ResumePointWrite measures, in this process, one write of a resume point as a run makes it at
// every step (0: as save_resume_point writes it, not flushed to disk; 1: the same file written
// with a flush to disk, for comparison) into a data folder under the system's temporary folder.
//
// `replay_long_run_bench --make-home DIR N` makes such a home folder (DIR/Orvela with the pattern
// of N steps) and exits, for running the process by hand.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.h"
#include "base/json/value.h"
#include "ipc_driver.h"
#include "platform/platform.h"
#include "platform/sim/sim_system.h"
#include "store/data_dir.h"
#include "store/pattern.h"
#include "store/replay_memory.h"
#include "support/temp_dir.h"

namespace orvela {
namespace {

namespace stdfs = std::filesystem;
using bench::is_ok;
using bench::kPatternId;
using bench::write_text;

constexpr const char* kWindowTitle = "Untitled - Notes";

// The notes window: an edit field, and two buttons that each set the status text to a text of
// their own, so that every click changes what the screen shows.
constexpr const char* kScene =
    R"({"screen":{"width":1920,"height":1080,"dpi":96,"monitors":1},)"
    R"("windows":[{"title":"Untitled - Notes","exe":"C:\\Program Files\\Notes\\notes.exe","rect":[100,100,800,600],)"
    R"("controls":[{"type":"Edit","id":"body","name":"Text editor","multiline":true,"rect":[10,10,760,400]},)"
    R"({"type":"Button","id":"save","name":"Save","rect":[10,420,100,30],)"
    R"("on_click":[{"do":"set_text","control":"status","text":"Saved"}]},)"
    R"({"type":"Button","id":"undo","name":"Undo","rect":[120,420,100,30],)"
    R"("on_click":[{"do":"set_text","control":"status","text":"Ready"}]},)"
    R"({"type":"Text","id":"status","text":"Ready","rect":[260,420,300,30]}]}],)"
    R"("foreground":"Untitled - Notes"})";

// Virtual time moved per wait line, and a line's bound in real time.
constexpr int64_t kWaitMs = 600000;
constexpr auto kLineTimeout = std::chrono::minutes(5);

// A pattern of `steps` steps in the notes window: in each ten, five type a few characters, one
// types a word and a space, two read, one waits and one clicks a button (Save and Undo by turns;
// a click that works is what the replay memory learns as a success).
store::BehaviorPattern long_pattern(int steps) {
  static const char* const kTexts[] = {"ab", "42", "ok", "x", "no", "7"};
  store::BehaviorPattern p;
  p.id = kPatternId;
  p.auto_name = "Long notes task";
  p.recorded_at = "14 Mar 2025, 09:30";
  p.time_of_day = "Morning";
  for (int i = 0; i < steps; ++i) {
    store::BehaviorStep s;
    s.ts = 1741944600000ULL + static_cast<uint64_t>(i) * 1000;
    s.duration_ms = 400;
    s.window_title = kWindowTitle;
    switch (i % 10) {
      case 5: {
        const bool save = (i / 10) % 2 == 0;
        s.action_type = "click";
        s.click_count = 1;
        s.click_labels = {save ? "Save" : "Undo"};
        s.click_x = save ? 161.0 : 271.0;  // the button's centre on the screen
        s.click_y = 556.0;
        break;
      }
      case 6:
      case 7: s.action_type = "read"; break;
      case 8: s.action_type = "wait"; break;
      case 9:
        s.action_type = "type";
        s.typed_text = "total ";
        break;
      default:
        s.action_type = "type";
        s.typed_text = kTexts[i % 6];
        break;
    }
    p.total_duration_ms += s.duration_ms;
    p.steps.push_back(std::move(s));
  }
  p.app_sequence = {"Notes"};
  p.dominant_app = "Notes";
  p.task_type = "note_taking";
  p.confidence = 0.8f;
  p.recording_count = 1;
  p.stability_score = 1.0f;
  return p;
}

// Makes HOME/Orvela with the pattern and its recording's hardware context.
bool make_home(const stdfs::path& home, int steps) {
  const stdfs::path data = home / "Orvela";
  return write_text(bench::pattern_file(home), store::serialize_pattern(long_pattern(steps))) &&
         write_text(data / "sessions" / "20250314_093000" / "hardware_context.json",
                    R"({"monitor_count":1,"dpi":96,"audio_device":"Simulated Audio Device"})");
}

// One field of /proc/<pid>/io.
std::optional<uint64_t> io_field(pid_t pid, std::string_view name) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string line;
  while (std::getline(io, line)) {
    if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 && line[name.size()] == ':') {
      return std::strtoull(line.c_str() + name.size() + 1, nullptr, 10);
    }
  }
  return std::nullopt;
}

struct RunFigures {
  double wall_s = 0;
  uint64_t file_bytes = 0;
  uint64_t memory_file_bytes = 0;
  uint64_t steps_succeeded = 0;
  std::string error;  // empty when the run went through
};

RunFigures run_long_replay(int steps) {
  RunFigures f;
  testing::TempDir home;
  if (!make_home(home.path(), steps)) {
    f.error = "cannot write the pattern";
    return f;
  }
  const stdfs::path stderr_file = home / "stderr.txt";
  bench::Driver d(home.path(), stderr_file, kLineTimeout);
  const std::string id = kPatternId;
  if (std::string error = d.start(kScene); !error.empty()) {
    f.error = std::move(error);
    return f;
  }

  const auto t0 = std::chrono::steady_clock::now();
  const std::string started = d.call(bench::start_replay_line());
  if (!is_ok(started)) {
    f.error = "start_replay answered " + started;
    return f;
  }
  // A step takes a few virtual seconds; a run that takes a minute per step has stalled.
  const int64_t limit_ms = 60000LL * (steps + 10);
  bool over = false;
  for (int64_t moved = 0; moved < limit_ms && !over; moved += kWaitMs) {
    const std::string waited = d.call(bench::wait_line(kWaitMs));
    if (!is_ok(waited)) {
      f.error = "wait answered " + waited;
      return f;
    }
    const std::string status = d.call(R"({"cmd":"get_replay_status"})");
    Result<json::Value> v = json::parse(status);
    const json::Value* ok = v.ok() ? v->find("ok") : nullptr;
    const json::Value* running = ok != nullptr ? ok->find("running") : nullptr;
    if (running == nullptr || !running->is_bool()) {
      f.error = "get_replay_status answered " + status;
      return f;
    }
    over = !running->as_bool();
  }
  const auto t1 = std::chrono::steady_clock::now();
  if (!over) {
    f.error = "the run did not end within " + std::to_string(limit_ms) + " ms of virtual time";
    return f;
  }
  f.wall_s = std::chrono::duration<double>(t1 - t0).count();

  // The process is idle now, waiting for its next line: what it wrote so far is all it writes.
  const std::optional<uint64_t> wchar = io_field(d.pid(), "wchar");
  std::error_code ec;
  const uintmax_t stderr_bytes = stdfs::file_size(stderr_file, ec);
  if (!wchar || ec) {
    f.error = "cannot read /proc/" + std::to_string(d.pid()) + "/io or the standard error";
    return f;
  }
  const uint64_t streams = d.stdout_bytes() + stderr_bytes;
  f.file_bytes = *wchar > streams ? *wchar - streams : 0;
  const stdfs::path memory_file = home.path() / "Orvela" / "brain1" / "replay_memory" / (id + ".json");
  if (Result<std::string> text = fs::read_file(memory_file); text.ok()) {
    f.memory_file_bytes = text->size();
    if (Result<store::ReplayMemory> m = json::read<store::ReplayMemory>(*text); m.ok())
      f.steps_succeeded = m->successes.size();
  }
  d.end(std::chrono::seconds(60));
  return f;
}

void BM_LongReplay(benchmark::State& state) {
  const int steps = static_cast<int>(state.range(0));
  RunFigures f;
  for (auto _ : state) {
    f = run_long_replay(steps);
    if (!f.error.empty()) {
      state.SkipWithError(f.error.c_str());
      return;
    }
    state.SetIterationTime(f.wall_s);
  }
  state.counters["wall_s"] = f.wall_s;
  state.counters["file_bytes"] = static_cast<double>(f.file_bytes);
  state.counters["file_bytes_per_step"] = static_cast<double>(f.file_bytes) / steps;
  state.counters["memory_file_bytes"] = static_cast<double>(f.memory_file_bytes);
  state.counters["steps_succeeded"] = static_cast<double>(f.steps_succeeded);
}
BENCHMARK(BM_LongReplay)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

void BM_ResumePointWrite(benchmark::State& state) {
  const bool flushed = state.range(0) != 0;
  testing::TempDir home;
  platform::install(platform::sim::make_platform(home.path()));
  store::start_data_dir(home.path());
  if (!store::save_resume_point(kPatternId, 0).ok()) {
    state.SkipWithError("cannot write the resume point");
    return;
  }
  const stdfs::path file = store::resume_point_file(kPatternId);
  uint64_t step = 0;
  for (auto _ : state) {
    ++step;
    const Status written =
        flushed ? fs::write_file_atomic(file, "{\n  \"last_incomplete_step\": " + std::to_string(step) + "\n}")
                : store::save_resume_point(kPatternId, step);
    if (!written.ok()) {
      state.SkipWithError(written.error().c_str());
      break;
    }
  }
}
BENCHMARK(BM_ResumePointWrite)->ArgName("flushed")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvela

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--make-home") {
    return orvela::make_home(argv[2], std::atoi(argv[3])) ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
