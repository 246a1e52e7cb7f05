// What reading the screen costs a replay's left-click step: one click step on a 1920 × 1080
// simulated screen (a notes window full of words, on virtual time so that no pause of the step
// takes time) whose screen is read by Tesseract as on the desktop (enlarged 2×). Three cases:
// - no brain rule of the step's application: its words can choose nothing;
// - a rule of the application with a target, the screen the same at every click;
// - such a rule, and every click writes a dot into the status line (a new screen each time).
// The counter `reads` is the number of recognitions per step. Needs no display, only Tesseract's
// English data.
//
// On a busy eight-core machine (load average above 20), per step:
//
//   case                    every click read the screen     read where a rule needs it, once a screen
//   no rule                 618 ms (1 read)                 4.2 ms (0 reads)
//   rule, same screen       683 ms (1 read)                 25 ms (0.008 reads: the first two screens)
//   rule, new screen        522 ms (1 read)                 592 ms (1 read)
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench_run.h"
#include "base/guarded.h"
#include "base/json/value.h"
#include "base/log.h"
#include "platform/linux/desktop/facilities.h"
#include "platform/platform.h"
#include "platform/sim/sim_desktop.h"
#include "platform/sim/sim_script.h"
#include "platform/sim/sim_system.h"
#include "replay/click.h"
#include "replay/worker.h"
#include "store/brain.h"
#include "store/data_dir.h"
#include "store/replay_memory.h"
#include "support/temp_dir.h"

namespace orvela {
namespace {

constexpr const char* kPatternId = "20250314093000000";
constexpr int64_t kStartNs = 1741944600LL * 1000000000LL;

// Tesseract, counted.
class CountedOcr final : public platform::Ocr {
 public:
  explicit CountedOcr(std::shared_ptr<platform::Ocr> ocr) : ocr_(std::move(ocr)) {}
  Result<std::vector<platform::OcrWord>> recognize(const platform::Bitmap& image) override {
    calls.fetch_add(1);
    return ocr_->recognize(image);
  }
  std::atomic<uint64_t> calls{0};

 private:
  std::shared_ptr<platform::Ocr> ocr_;
};

// The notes window: a text of many words, a toolbar, the Save button (centre (161, 556)) and a
// status line that the button writes a dot into when `changes` (else the button takes the focus,
// which it keeps from the second click on).
std::string scene(bool changes) {
  std::string body =
      "Invoice 42 for the quarterly report was paid on Monday. The ledger shows three open items, "
      "two of them due next week. Remember to send the reminders to Maria and Jonas before Friday.";
  const std::string on_click = changes ? R"([{"do": "append_text", "control": "status", "text": "."}])"
                                       : R"([{"do": "set_focus", "control": "save"}])";
  return R"({
    "screen": {"width": 1920, "height": 1080},
    "windows": [{"title": "Quarterly report - Notes", "exe": "/usr/bin/notes", "rect": [100, 100, 1200, 800],
      "controls": [
        {"type": "Text", "id": "tools", "text": "File Edit View Insert Format Tools Help", "rect": [10, 0, 600, 24]},
        {"type": "Edit", "id": "body", "name": "Text editor", "multiline": true, "rect": [10, 30, 1160, 380],
         "text": ")" + body + R"("},
        {"type": "Button", "id": "save", "name": "Save", "rect": [10, 420, 100, 30], "on_click": )" + on_click + R"(},
        {"type": "Text", "id": "status", "text": "Saved", "rect": [260, 420, 600, 30]}]}],
    "foreground": 0})";
}

enum class Case { no_rule, same_screen, new_screen };

void BM_ClickStepScreenRead(benchmark::State& state) {
  const auto c = static_cast<Case>(state.range(0));
  testing::TempDir home;
  set_log_sink([](std::string_view) {});
  platform::Platform p = platform::sim::make_platform(home.path(), kStartNs);
  auto ocr = std::make_shared<CountedOcr>(platform::x11::make_ocr());
  p.ocr = ocr;
  platform::install(p);
  store::start_data_dir(home.path());
  const std::shared_ptr<platform::sim::SimDesktop> desktop = platform::sim::sim_desktop(p);
  platform::sim::SimScript script(desktop, platform::sim::sim_processes(p), platform::sim::sim_system(p),
                                  platform::sim::ScriptHooks{});
  const Result<json::Value> s = json::parse(scene(c == Case::new_screen));
  if (!s.ok() || !script.run("load_scene", s.value()).ok()) {
    state.SkipWithError("scene not loaded");
    set_log_sink({});
    return;
  }
  store::BrainKnowledge brain;
  if (c != Case::no_rule) {
    store::BrainRule rule;
    rule.trigger_app = "Notes";
    rule.action_type = "click";
    rule.action_target = "Save";
    rule.confidence = 0.9f;
    brain.rules = {rule};
  }
  store::save_brain(brain);

  replay::RunContext run = bench::own_run_context(p);
  replay::ReplayJob job;
  job.pattern_id = kPatternId;
  job.memory = store::fresh_replay_memory(kPatternId);
  store::BehaviorStep step;
  step.action_type = "click";
  step.window_title = "Quarterly report - Notes";
  step.click_x = 161;
  step.click_y = 556;
  step.click_count = 1;
  // Without a rule the step clicks by a label of its own, as older patterns' steps do.
  if (c == Case::no_rule) step.click_labels = {"Save"};
  job.steps = {step};
  job.total_steps = 1;
  job.dominant_app = "Notes";
  bool no_effect = false;
  // The engine's start-up is no part of a step.
  (void)ocr->recognize(platform::Bitmap{1, 1, platform::PixelLayout::rgba8, std::vector<uint8_t>(4, 255)});
  const uint64_t before = ocr->calls.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(replay::click_step(run, job, 0, "Notes", no_effect));
  }
  state.counters["reads"] = benchmark::Counter(static_cast<double>(ocr->calls.load() - before),
                                               benchmark::Counter::kAvgIterations);
  set_log_sink({});
}
BENCHMARK(BM_ClickStepScreenRead)
    ->ArgName("no_rule0_same_screen1_new_screen2")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);

}  // namespace
}  // namespace orvela

BENCHMARK_MAIN();
