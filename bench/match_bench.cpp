// match_pattern over 1,000 patterns: the matcher alone on patterns in memory, and the whole
// command, which lists and parses every pattern file first.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/ipc/command.h"
#include "patterns/commands.h"
#include "patterns/commands_patterns.h"
#include "platform/platform.h"
#include "platform/sim/sim_system.h"
#include "store/data_dir.h"
#include "store/pattern.h"

namespace {

using orvela::store::BehaviorPattern;
using orvela::store::BehaviorStep;

constexpr int kPatterns = 1000;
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

std::vector<BehaviorPattern> make_patterns() {
  std::vector<BehaviorPattern> out;
  out.reserve(kPatterns);
  for (int i = 0; i < kPatterns; ++i) out.push_back(make_pattern(i));
  return out;
}

void BM_BestPatternMatch(benchmark::State& state) {
  const auto patterns = make_patterns();
  for (auto _ : state) {
    auto best =
        orvela::patterns::best_pattern_match("Document 7 - Excel", "quarterly report 7", patterns);
    benchmark::DoNotOptimize(best);
  }
  state.SetItemsProcessed(state.iterations() * kPatterns);
}
BENCHMARK(BM_BestPatternMatch)->Unit(benchmark::kMicrosecond);

// The command as the page calls it: 1,000 pattern files are listed, read and parsed, then matched.
class MatchCommand : public benchmark::Fixture {
 public:
  void SetUp(benchmark::State&) override {
    if (!home_.empty()) return;
    char tmpl[] = "/tmp/orvela-match-bench-XXXXXX";
    home_ = ::mkdtemp(tmpl);
    orvela::platform::install(orvela::platform::sim::make_platform(home_));
    orvela::store::reset_data_dir_for_tests();
    for (const auto& p : make_patterns()) {
      if (!orvela::store::write_pattern_file(p).ok()) std::abort();
    }
    orvela::patterns::register_pattern_commands(table_, orvela::patterns::Services{});
  }
  void TearDown(benchmark::State&) override {}
  ~MatchCommand() override {
    if (!home_.empty()) std::filesystem::remove_all(home_);
  }

 protected:
  std::filesystem::path home_;
  orvela::ipc::CommandTable table_;
};

BENCHMARK_DEFINE_F(MatchCommand, BM_MatchPatternCommand)(benchmark::State& state) {
  const orvela::ipc::Command* cmd = table_.find("match_pattern");
  orvela::json::Object args;
  args.emplace("windowTitle", "Document 7 - Excel");
  args.emplace("typedText", "quarterly report 7");
  const orvela::ipc::Call call{"match_pattern", orvela::json::Value(args)};
  for (auto _ : state) {
    auto reply = cmd->handler(call);
    if (!reply.ok) state.SkipWithError(reply.body.c_str());
    benchmark::DoNotOptimize(reply);
  }
  state.SetItemsProcessed(state.iterations() * kPatterns);
}
BENCHMARK_REGISTER_F(MatchCommand, BM_MatchPatternCommand)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
