// Fixture of the worker, step and command tests: a data folder on the simulated desktop with the
// pill window in a simulated shell, a status record, and a timeline clock. The timeline clock is a
// virtual clock on which every sleep passes at once and then runs the test's actions that fall
// due, on the sleeping thread, so that a run on the test thread meets the person, the prompts and
// the stop requests at exact moments.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json/value.h"
#include "base/text.h"
#include "base/time.h"
#include "platform/sim/sim_desktop.h"
#include "platform/sim/sim_script.h"
#include "platform/sim/sim_shell.h"
#include "platform/sim/sim_system.h"
#include "replay/reports.h"
#include "replay/takeover.h"
#include "replay/takeover.h"
#include "replay/worker.h"
#include "store/replay_memory.h"
#include "support/data_folder.h"
#include "support/helpers.h"

namespace orvela::replay::testing_support {

class TimelineClock final : public Clock {
 public:
  explicit TimelineClock(int64_t start_wall_ns) : wall_ns_(start_wall_ns) {}

  int64_t wall_ns() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return wall_ns_;
  }
  int64_t mono_ns() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return mono_ns_;
  }
  void sleep_for(std::chrono::nanoseconds d) override {
    std::vector<std::function<void()>> due;
    std::function<void(int64_t)> each;
    int64_t began_ms = 0;
    {
      std::lock_guard<std::mutex> lock(mu_);
      sleeps_.push_back(d.count() / 1000000);
      each = on_sleep_;
      began_ms = mono_ns_ / 1000000;
      wall_ns_ += d.count();
      mono_ns_ += d.count();
      const int64_t now_ms = mono_ns_ / 1000000;
      auto it = std::stable_partition(actions_.begin(), actions_.end(),
                                      [&](const Action& a) { return a.at_ms > now_ms; });
      std::vector<Action> fired(std::make_move_iterator(it), std::make_move_iterator(actions_.end()));
      actions_.erase(it, actions_.end());
      std::stable_sort(fired.begin(), fired.end(),
                       [](const Action& a, const Action& b) { return a.at_ms < b.at_ms; });
      for (Action& a : fired) due.push_back(std::move(a.fn));
    }
    if (each) each(began_ms);
    for (auto& fn : due) fn();
  }

  // Runs fn at the end of the first sleep that reaches `at_ms` milliseconds after the start.
  void at(int64_t at_ms, std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(mu_);
    actions_.push_back(Action{at_ms, std::move(fn)});
  }
  // Runs fn at the start of every sleep with the milliseconds since the start.
  void on_each_sleep(std::function<void(int64_t)> fn) {
    std::lock_guard<std::mutex> lock(mu_);
    on_sleep_ = std::move(fn);
  }
  // Milliseconds since the start.
  int64_t elapsed_ms() const {
    std::lock_guard<std::mutex> lock(mu_);
    return mono_ns_ / 1000000;
  }
  std::vector<int64_t> sleeps() const {
    std::lock_guard<std::mutex> lock(mu_);
    return sleeps_;
  }
  void clear_sleeps() {
    std::lock_guard<std::mutex> lock(mu_);
    sleeps_.clear();
  }

 private:
  struct Action {
    int64_t at_ms;
    std::function<void()> fn;
  };
  mutable std::mutex mu_;
  int64_t wall_ns_;
  int64_t mono_ns_ = 0;
  std::vector<Action> actions_;
  std::function<void(int64_t)> on_sleep_;
  std::vector<int64_t> sleeps_;
};

inline constexpr const char* kPatternId = "20250314093000000";

// A notes window in front with a multi-line edit field, a bank's window behind it, and a
// calculator that nothing shows at first.
inline const char* const kNotesScene = R"({
  "screen": {"width": 1920, "height": 1080, "dpi": 96, "monitors": 1},
  "windows": [
    {"title": "Sign in - Bank", "exe": "C:\\Program Files\\Bank\\bank.exe", "rect": [1000, 100, 600, 400],
     "controls": [{"type": "Edit", "id": "user", "name": "User name", "rect": [20, 50, 300, 30]}]},
    {"title": "Untitled - Notes", "exe": "C:\\Program Files\\Notes\\notes.exe", "rect": [100, 100, 800, 600],
     "controls": [{"type": "Edit", "id": "body", "name": "Text editor", "multiline": true, "rect": [10, 10, 760, 400]}]}
  ],
  "foreground": "Untitled - Notes"
})";

inline store::BehaviorStep make_step(std::string action, std::string title, uint64_t duration_ms = 0) {
  store::BehaviorStep s;
  s.action_type = std::move(action);
  s.window_title = std::move(title);
  s.duration_ms = duration_ms;
  return s;
}

inline store::BehaviorStep type_text_step(std::string text, std::string title = "Untitled - Notes") {
  store::BehaviorStep s = make_step("type", std::move(title));
  s.typed_text = std::move(text);
  return s;
}

class ReplayWorkerTest : public orvela::testing::DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    clock_line_ = std::make_shared<TimelineClock>(orvela::testing::kTestStartNs);
    set_clock(clock_line_);
    desktop_ = platform::sim::sim_desktop(platform_);
    script_ = std::make_unique<platform::sim::SimScript>(
        desktop_, platform::sim::sim_processes(platform_), platform::sim::sim_system(platform_),
        platform::sim::ScriptHooks{});
    shell_ = std::make_shared<platform::sim::SimShell>();
    platform::WindowConfig pill;
    pill.label = "recorder";
    pill.visible = true;
    shell_->add_window(pill);
    status_ = make_shared_guarded<ReplayStatus>();
    run_.platform = platform_;
    run_.status = status_;
    run_.services.shell = shell_;
    run_.services.version = "test";
    run_.services.analytics_url = [] { return std::string("http://127.0.0.1:9"); };
    load_scene(kNotesScene);
  }

  void TearDown() override {
    human().join_hook_threads();
    run_.services.reports->wait_idle();
    DataFolderTest::TearDown();
  }

  json::Value sim(const std::string& action, const std::string& args_json = "{}") {
    Result<json::Value> args = json::parse(args_json);
    EXPECT_TRUE(args.ok()) << args_json;
    Result<json::Value> r = script_->run(action, args.ok() ? args.value() : json::Value());
    EXPECT_TRUE(r.ok()) << action << ": " << (r.ok() ? "" : r.error());
    return r.ok() ? r.value() : json::Value();
  }

  void load_scene(const std::string& scene) { sim("load_scene", scene); }

  std::optional<platform::WindowHandle> window(const std::string& title) {
    return desktop_->find_window(title);
  }

  // The text of a control of a window.
  std::string control_text(const std::string& title, const std::string& control) {
    const auto h = window(title);
    if (!h) return "<no window>";
    const auto c = desktop_->find_control(*h, control);
    return c ? c->text : "<no control>";
  }

  // A job for the steps with the memory start_replay would prepare (first run).
  ReplayJob job(std::vector<store::BehaviorStep> steps, std::string dominant = "Notes") {
    ReplayJob j;
    j.pattern_id = kPatternId;
    j.memory = store::load_replay_memory(kPatternId);
    j.memory.run_count += 1;
    j.memory.last_run = "20250314_093000";
    j.total_steps = static_cast<uint32_t>(steps.size());
    j.steps = std::move(steps);
    j.dominant_app = std::move(dominant);
    j.app_sequence = {"Notes", "Bank"};
    j.task_type = "Notes task";
    j.running_mark = running_replays_.mark(kPatternId);
    status_->with([&](ReplayStatus& s) {
      s.running = true;
      s.current_step = 0;
      s.total_steps = j.total_steps;
      s.current_action = "Starting in 3 seconds...";
      s.error.reset();
      s.steps_not_done.clear();
    });
    return j;
  }

  // Runs a job on this thread, noting every text the status shows (once per change).
  void run(ReplayJob j, const ClickPerformer* click = nullptr) {
    clock_line_->on_each_sleep([this](int64_t) { note_action(); });
    if (click) {
      run_replay(run_, std::move(j), *click);
    } else {
      run_replay(run_, std::move(j));
    }
    note_action();
  }

  void note_action() {
    const std::string a = status_->get().current_action;
    std::lock_guard<std::mutex> lock(seen_mu_);
    if (seen_.empty() || seen_.back() != a) seen_.push_back(a);
  }

  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> lock(seen_mu_);
    return seen_;
  }
  bool saw(const std::string& text) {
    const auto s = seen();
    return std::find(s.begin(), s.end(), text) != s.end();
  }
  bool saw_starting_with(const std::string& prefix) {
    for (const auto& s : seen()) {
      if (s.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  bool logged(const std::string& line) {
    const auto lines = log_lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  bool logged_containing(const std::string& part) {
    for (const auto& l : log_lines()) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  }

  store::ReplayMemory memory() { return store::load_replay_memory(kPatternId); }

  std::string memory_file() const {
    return std::string("brain1/replay_memory/") + kPatternId + ".json";
  }

  // A new case of a table: the scene afresh, no memory file, nothing seen, slept or injected.
  void begin_case() {
    load_scene(kNotesScene);
    std::filesystem::remove(data() / memory_file());
    desktop_->clear_injected_input();
    clock_line_->clear_sleeps();
    std::lock_guard<std::mutex> lock(seen_mu_);
    seen_.clear();
  }

  // Whether the pill lets the mouse through now (after the shell ran what was queued for it).
  bool pill_click_through() {
    shell_->run_pending();
    return shell_->window("recorder")->ignore_cursor_events;
  }

  // What every end of a run gives back: the machine may sleep, no hook watches the person, and the
  // pill is clickable.
  void expect_given_back() {
    EXPECT_EQ(desktop_->keep_awake_requests(), 0u) << "keep-awake request dropped";
    EXPECT_FALSE(human().hooks_active.load()) << "hooks stopped";
    human().join_hook_threads();
    EXPECT_EQ(desktop_->hook_count(), 0u) << "no hook installed";
    EXPECT_FALSE(pill_click_through()) << "pill clickable";
    EXPECT_FALSE(running_replays_.running_for(kPatternId)) << "running mark dropped";
  }

  // The key events that the injector sent, as "NAME down"/"NAME up" for keys and "c" for a typed
  // character's down press.
  std::vector<std::string> injected_keys() {
    std::vector<std::string> out;
    for (const auto& e : desktop_->injected_input()) {
      const auto* k = std::get_if<platform::KeyEvent>(&e);
      if (!k) continue;
      if (k->vk == platform::vk::kPacket) {
        if (k->down) out.push_back(std::string("char ") + static_cast<char>(k->unicode < 128 ? k->unicode : '?'));
      } else {
        out.push_back("vk" + std::to_string(k->vk) + (k->down ? " down" : " up"));
      }
    }
    return out;
  }

  std::shared_ptr<TimelineClock> clock_line_;
  std::shared_ptr<platform::sim::SimDesktop> desktop_;
  std::unique_ptr<platform::sim::SimScript> script_;
  std::shared_ptr<platform::sim::SimShell> shell_;
  SharedReplayStatus status_;
  HumanInput& human() { return *run_.human_input; }
  AccessibilitySearch& search() { return *run_.accessibility_search; }
  desktop::DesktopMemory& desktop_memory() { return *run_.desktop_memory; }
  RunContext run_{.services = {.reports = std::make_shared<Reporter>()},
                  .human_input = std::make_shared<HumanInput>(),
                  .accessibility_search = std::make_shared<AccessibilitySearch>(),
                  .desktop_memory = std::make_shared<desktop::DesktopMemory>(),
                  .screen_words = std::make_shared<ScreenWords>()};
  // What the jobs mark while they live, as start_replay marks them.
  store::RunningReplays running_replays_;

 private:
  std::mutex seen_mu_;
  std::vector<std::string> seen_;
};

}  // namespace orvela::replay::testing_support
