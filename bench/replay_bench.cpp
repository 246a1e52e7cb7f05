// The replay worker's own cost on the simulated desktop with a virtual clock, so that none of its
// pauses take time: per wait step and per type step of one character (status texts, the replay
// memory saved at every step start, focus, the pop-up, secure-desktop and log-in checks, the step
// itself and the end-state check), start_replay to the first injected input (the command's
// checks, the worker thread's start and its countdown on virtual time), and one whole left-click
// step (the brain rules, the click performer, the check after the click; the screen's words are
// read only where a rule needs them: bench/x11_replay_ocr_bench.cpp measures that).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bench_run.h"
#include "base/guarded.h"
#include "base/ipc/command.h"
#include "base/json/value.h"
#include "base/log.h"
#include "platform/platform.h"
#include "platform/sim/sim_desktop.h"
#include "platform/sim/sim_system.h"
#include "platform/sim/sim_script.h"
#include "replay/click.h"
#include "replay/commands.h"
#include "replay/worker.h"
#include "store/data_dir.h"
#include "store/pattern.h"
#include "store/pattern_store.h"
#include "store/replay_memory.h"
#include "support/temp_dir.h"

namespace orvela {
namespace {

constexpr const char* kPatternId = "20250314093000000";
constexpr int64_t kStartNs = 1741944600LL * 1000000000LL;

// A data folder on a simulated desktop with a notes window in front, installed for the process.
struct Desk {
  testing::TempDir home;
  platform::Platform p;
  std::shared_ptr<platform::sim::SimDesktop> desktop;

  Desk() {
    // The worker's lines would drown the figures.
    set_log_sink([](std::string_view) {});
    p = platform::sim::make_platform(home.path(), kStartNs);
    platform::install(p);
    store::start_data_dir(home.path());
    desktop = platform::sim::sim_desktop(p);
    platform::sim::WindowSpec notes;
    notes.info.title = "Untitled - Notes";
    notes.info.process_id = 4242;
    notes.info.visible = true;
    notes.info.rect = {100, 100, 900, 700};
    platform::sim::Control body;
    body.control_type = platform::control_type::kEdit;
    body.automation_id = "body";
    body.multiline = true;
    body.rect = {10, 10, 770, 410};
    notes.controls.push_back(body);
    desktop->focus(desktop->open_window(std::move(notes)));
  }
  ~Desk() {
    set_log_sink({});
  }
};

store::BehaviorStep step_of(const std::string& action) {
  store::BehaviorStep s;
  s.action_type = action;
  s.window_title = "Untitled - Notes";
  if (action == "type") s.typed_text = "x";
  return s;
}

void run_steps(benchmark::State& state, const std::string& action) {
  Desk desk;
  const int64_t n = state.range(0);
  replay::RunContext run = bench::own_run_context(desk.p);
  for (auto _ : state) {
    replay::ReplayJob job;
    job.pattern_id = kPatternId;
    job.memory = store::fresh_replay_memory(kPatternId);
    job.steps.assign(static_cast<size_t>(n), step_of(action));
    job.total_steps = static_cast<uint32_t>(n);
    job.dominant_app = "Notes";
    job.app_sequence = {"Notes"};
    run.status->with([&](replay::ReplayStatus& s) { s.running = true; });
    replay::run_replay(run, std::move(job));
    state.PauseTiming();
    desk.desktop->clear_injected_input();
    (void)desk.desktop->set_control_text(*desk.desktop->find_window("Untitled - Notes"), "body", "");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["per_step"] =
      benchmark::Counter(static_cast<double>(state.iterations() * n),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_WaitSteps(benchmark::State& state) { run_steps(state, "wait"); }
BENCHMARK(BM_WaitSteps)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_TypeStepsOfOneCharacter(benchmark::State& state) { run_steps(state, "type"); }
BENCHMARK(BM_TypeStepsOfOneCharacter)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_StartReplayToFirstInput(benchmark::State& state) {
  Desk desk;
  store::BehaviorPattern pattern;
  pattern.id = kPatternId;
  pattern.steps = {step_of("type")};
  pattern.dominant_app = "Notes";
  store::PatternStore patterns;
  if (!store::write_pattern_file(patterns, pattern).ok()) {
    state.SkipWithError("pattern not written");
    return;
  }
  ipc::CommandTable table;
  const replay::CommandServices services{
      .services = {.reports = std::make_shared<replay::Reporter>()},
      .status = make_shared_guarded<replay::ReplayStatus>(),
      .status_reply = std::make_shared<ipc::PollReply>(),
      .platform = [p = desk.p] { return p; },
      .runs = std::make_shared<replay::RunSlot>(),
      .human_input = std::make_shared<replay::HumanInput>(),
      .accessibility_search = std::make_shared<replay::AccessibilitySearch>(),
      .running_replays = std::make_shared<store::RunningReplays>(),
      .desktop_memory = std::make_shared<desktop::DesktopMemory>(),
  };
  replay::register_run_commands(table, services);
  const ipc::Command* start = table.find("start_replay");
  ipc::Call call;
  call.cmd = "start_replay";
  call.args = json::parse(std::string(R"({"patternId":")") + kPatternId + R"(","variables":{}})").value();

  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!start->handler(call).ok) {
      state.SkipWithError("start_replay refused");
      break;
    }
    while (desk.desktop->injected_input().empty()) std::this_thread::yield();
    const auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    while (replay::replay_worker_running(services)) std::this_thread::yield();
    desk.desktop->clear_injected_input();
  }
}
BENCHMARK(BM_StartReplayToFirstInput)->UseManualTime()->Unit(benchmark::kMicrosecond);


// One left-click step on a Save button of the notes window, by its recorded label. The job is kept
// from one click to the next, so only the first click writes the experience line.
void BM_LeftClickStep(benchmark::State& state) {
  Desk desk;
  platform::sim::SimScript script(desk.desktop, platform::sim::sim_processes(desk.p),
                                  platform::sim::sim_system(desk.p), platform::sim::ScriptHooks{});
  const Result<json::Value> scene = json::parse(R"({
    "screen": {"width": 1920, "height": 1080},
    "windows": [{"title": "Untitled - Notes", "exe": "C:\\Program Files\\Notes\\notes.exe",
      "rect": [100, 100, 800, 600],
      "controls": [
        {"type": "Edit", "id": "body", "name": "Text editor", "multiline": true, "rect": [10, 10, 760, 400]},
        {"type": "Button", "id": "save", "name": "Save", "rect": [10, 420, 100, 30],
         "on_click": [{"do": "append_text", "control": "status", "text": "."}]},
        {"type": "Text", "id": "status", "text": "Saved", "rect": [260, 420, 300, 30]}]}],
    "foreground": "Untitled - Notes"})");
  if (!scene.ok() || !script.run("load_scene", scene.value()).ok()) {
    state.SkipWithError("scene not loaded");
    return;
  }
  replay::RunContext run = bench::own_run_context(desk.p);
  replay::ReplayJob job;
  job.pattern_id = kPatternId;
  job.memory = store::fresh_replay_memory(kPatternId);
  store::BehaviorStep step = step_of("click");
  step.click_x = 161;
  step.click_y = 556;
  step.click_count = 1;
  step.click_labels = {"Save"};
  job.steps = {step};
  job.total_steps = 1;
  job.dominant_app = "Notes";
  bool no_effect = false;
  for (auto _ : state) {
    benchmark::DoNotOptimize(replay::click_step(run, job, 0, "Notes", no_effect));
  }
  state.counters["failures"] = static_cast<double>(job.memory.failures.size());
}
BENCHMARK(BM_LeftClickStep)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvela

BENCHMARK_MAIN();
