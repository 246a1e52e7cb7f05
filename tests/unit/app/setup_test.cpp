#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "app/setup.h"
#include "app/shutdown.h"
#include "app_fixture.h"
#include "base/text.h"
#include "base/time.h"
#include "desktop/accessibility_point.h"
#include "platform/sim/sim_desktop.h"
#include "store/pattern.h"
#include "support/gated_clock.h"
#include "support/helpers.h"

namespace orvela::app {
namespace {

using testing::eventually;

class SetupTest : public AppTest {
 protected:
  Status setup() {
    return setup_app(env_, recording::make_recorder_state(),
                     make_shared_guarded<std::optional<patterns::LastPatternMatch>>());
  }
};

TEST_F(SetupTest, RunsItsStepsInOrder) {
  add_context_windows();
  ASSERT_TRUE(setup().ok());
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "Zorvik: autostart registered",
                             "AI brain: disabled by design - see Shimmy_removal_runbook.md",
                             "Zorvik: first start with this data folder",
                             "Zorvik: recorder pill set to no-activate + topmost"}));
  EXPECT_EQ(autostart_->registrations(),
            (std::vector<std::pair<std::string, std::filesystem::path>>{
                {"Orvela", "/opt/orvela/bin/orvela"}}));
  // Whoever waits for the handler finds it in once the wait ends.
  ASSERT_TRUE(flags().ctrl_c_handler_ready.wait_for(std::chrono::seconds(30)));
  EXPECT_TRUE(console_->installed());
  EXPECT_TRUE(flags().ctrl_c_installed.load());

  const auto pill = shell_->window("recorder");
  ASSERT_TRUE(pill);
  EXPECT_TRUE(pill->pill_style);
  EXPECT_TRUE(pill->always_on_top);
  EXPECT_FALSE(pill->visible);
  EXPECT_TRUE(shell_->window("main")->has_event_handler);
  EXPECT_FALSE(shell_->window("splash")->has_event_handler);
  EXPECT_FALSE(shell_->window("recorder")->has_event_handler);

  const auto tray = shell_->tray("orvela-tray");
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->tooltip, "Orvela");
  EXPECT_FALSE(tray->show_menu_on_left_click);
  ASSERT_EQ(tray->menu.size(), 2u);
  EXPECT_EQ(tray->menu[0].id, "show");
  EXPECT_EQ(tray->menu[0].text, "Show Orvela");
  EXPECT_EQ(tray->menu[1].id, "quit");
  EXPECT_EQ(tray->menu[1].text, "Quit Orvela");
  for (const auto& item : tray->menu) {
    EXPECT_TRUE(item.enabled);
    EXPECT_FALSE(item.accelerator);
  }
}

TEST_F(SetupTest, WithoutWindowsOnlyTheWindowStepsAreSkipped) {
  ASSERT_TRUE(setup().ok());
  EXPECT_EQ(log_lines().size(), 3u);
  EXPECT_TRUE(shell_->has_tray("orvela-tray"));
}

TEST_F(SetupTest, TheTrayMenuOpensWithTheRightButtonOnly) {
  add_context_windows();
  ASSERT_TRUE(setup().ok());
  ASSERT_TRUE(shell_->hide("main").ok());
  using platform::ButtonState;
  using platform::MouseButton;
  using platform::TrayIconEvent;
  shell_->tray_icon_event("orvela-tray", {TrayIconEvent::Kind::Click, MouseButton::Left,
                                          ButtonState::Up, {}});
  shell_->run_pending();
  EXPECT_EQ(shell_->tray("orvela-tray")->menu_shown, 0);
  EXPECT_TRUE(shell_->window("main")->visible) << "a left click shows the main window";
  shell_->tray_icon_event("orvela-tray", {TrayIconEvent::Kind::Click, MouseButton::Right,
                                          ButtonState::Up, {}});
  shell_->run_pending();
  EXPECT_EQ(shell_->tray("orvela-tray")->menu_shown, 1);
}

TEST_F(SetupTest, TheRecorderThreadsShareTheirObjects) {
  struct Seen {
    std::mutex mu;
    std::map<std::string, std::vector<const void*>> by_thread;
  };
  auto seen = std::make_shared<Seen>();
  const auto note = [seen](std::vector<const void*> objects) {
    std::lock_guard<std::mutex> lock(seen->mu);
    seen->by_thread[rt::current_thread_name()] = std::move(objects);
  };
  env_->recorder_threads.window_tracker = [note](recording::SharedRecorderState s,
                                                 patterns::LastMatchSlot m,
                                                 std::shared_ptr<store::PatternStore> p,
                                                 std::shared_ptr<desktop::DesktopMemory> d) {
    note({s.get(), m.get(), p.get(), d.get()});
  };
  env_->recorder_threads.accessibility_resolver = [note](recording::ClickPoints p, recording::ResolvedLabel r,
                                                         std::shared_ptr<desktop::AccessibilityWorkers> a,
                                                         std::shared_ptr<desktop::DesktopMemory> d) {
    note({p.get(), r.get(), a.get(), d.get()});
  };
  env_->recorder_threads.input_listener = [note](recording::ClickPoints p,
                                                 recording::SharedRecorderState s,
                                                 recording::ResolvedLabel r) {
    note({p.get(), s.get(), r.get()});
  };
  auto state = recording::make_recorder_state();
  auto last = make_shared_guarded<std::optional<patterns::LastPatternMatch>>();
  ASSERT_TRUE(setup_app(env_, state, last).ok());
  ASSERT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> lock(seen->mu);
    return seen->by_thread.size() == 3;
  }));
  std::lock_guard<std::mutex> lock(seen->mu);
  const auto& tracker = seen->by_thread["window-tracker"];
  const auto& resolver = seen->by_thread["uia-resolver"];
  const auto& listener = seen->by_thread["input-listener"];
  ASSERT_EQ(tracker.size(), 4u);
  ASSERT_EQ(resolver.size(), 4u);
  ASSERT_EQ(listener.size(), 3u);
  EXPECT_EQ(tracker[0], state.get());
  EXPECT_EQ(tracker[1], last.get());
  EXPECT_EQ(tracker[2], env_->patterns.get()) << "the application's pattern store";
  EXPECT_EQ(listener[1], state.get());
  EXPECT_EQ(resolver[0], listener[0]) << "one channel of press points";
  EXPECT_EQ(resolver[1], listener[2]) << "one resolver slot";
  EXPECT_EQ(resolver[2], env_->accessibility_workers.get()) << "the application's accessibility workers";
  EXPECT_EQ(tracker[3], env_->desktop_memory.get()) << "the application's desktop memory";
  EXPECT_EQ(resolver[3], env_->desktop_memory.get()) << "the application's desktop memory";
}

// On a script clock the recorder threads count as running from the moment they are started until
// they first wait: the tracker for time, the resolver for a press point, the listener for nothing
// once its hook is in. A switch to virtual time that came while one of them was still starting
// would let its polls fall at times that depend on how fast it started, or let the first input
// find no hook.
TEST_F(SetupTest, OnAScriptClockTheRecorderThreadsCountAsRunningUntilTheyFirstWait) {
  ScriptClock::Options options;
  options.settle_limit = std::chrono::seconds(20);
  auto script = std::make_shared<ScriptClock>(options);
  set_clock(script);
  // The bodies stop at the point where the real ones may be slow: before their first wait.
  std::promise<void> go;
  const std::shared_future<void> going = go.get_future().share();
  struct Seen {
    std::mutex mu;
    std::vector<std::string> lines;
  };
  auto seen = std::make_shared<Seen>();
  env_->recorder_threads.window_tracker = [going, seen](recording::SharedRecorderState,
                                                        patterns::LastMatchSlot,
                                                        std::shared_ptr<store::PatternStore>,
                                                        std::shared_ptr<desktop::DesktopMemory>) {
    going.wait();
    orvela::clock()->sleep_for(std::chrono::hours(1));
    const int64_t at = orvela::clock()->wall_ns() - testing::kTestStartNs;
    std::lock_guard<std::mutex> lock(seen->mu);
    seen->lines.push_back("tracker woke at " + std::to_string(at / 1000000) + " ms");
  };
  env_->recorder_threads.accessibility_resolver =
      [going](recording::ClickPoints points, recording::ResolvedLabel,
              std::shared_ptr<desktop::AccessibilityWorkers>, std::shared_ptr<desktop::DesktopMemory>) {
        going.wait();
        while (points->recv()) {
        }
      };
  env_->recorder_threads.input_listener = [going](recording::ClickPoints,
                                                  recording::SharedRecorderState,
                                                  recording::ResolvedLabel) {
    going.wait();
    mark_thread_idle();
    std::promise<void>().get_future().wait();  // waits for nothing, as a hook thread does
  };
  ASSERT_TRUE(setup().ok());
  EXPECT_EQ(script->running(), 3u) << "each thread counts from its start";

  go.set_value();
  ASSERT_TRUE(script->switch_to_virtual(testing::kTestStartNs).ok());
  EXPECT_EQ(script->running(), 0u);
  EXPECT_EQ(script->sleeping(), 1u) << "the switch came after the tracker's first sleep began";
  ASSERT_TRUE(script->advance(std::chrono::hours(1)).ok());
  std::lock_guard<std::mutex> lock(seen->mu);
  EXPECT_EQ(seen->lines, std::vector<std::string>{"tracker woke at 3600000 ms"});
}

// With the recording subsystem's own bodies: once the clock has gone over to virtual time, the
// input hook is in and the tracker waits for its first look.
TEST_F(SetupTest, OnAScriptClockTheSwitchFindsTheInputHookInstalled) {
  ScriptClock::Options options;
  options.settle_limit = std::chrono::seconds(20);
  auto script = std::make_shared<ScriptClock>(options);
  set_clock(script);
  const std::shared_ptr<platform::sim::SimDesktop> desktop = platform::sim::sim_desktop(platform_);
  env_->recorder_threads = recorder_threads();
  ASSERT_TRUE(setup_app(env_, state()->recorder_state, state()->last_match).ok());
  ASSERT_TRUE(script->switch_to_virtual(testing::kTestStartNs).ok());
  EXPECT_EQ(desktop->hook_count(), 1u);
  EXPECT_EQ(script->sleeping(), 1u);
  EXPECT_EQ(script->running(), 0u);
}

TEST_F(SetupTest, TheCtrlCHandlerIsInstalledOncePerProcess) {
  ASSERT_TRUE(setup().ok());
  ASSERT_TRUE(eventually([&] { return console_->installed(); }));
  ASSERT_TRUE(setup().ok());
  EXPECT_EQ(console_->install_calls(), 1);

  // The installed handler is the Ctrl-C path.
  ASSERT_TRUE(console_->raise());
  EXPECT_EQ(exit_codes(), std::vector<int>{0});
  EXPECT_EQ(log_lines().back(), "Zorvik: data saved. Exiting.");
  EXPECT_TRUE(has("brain1/.stopped"));
}

struct AutostartCase {
  std::optional<std::filesystem::path> exe;
  std::optional<std::string> failure;
  std::vector<std::string> lines;
};

TEST_F(SetupTest, AutostartOutcomesAreOnlyLogged) {
  const AutostartCase cases[] = {
      {std::filesystem::path("/opt/My Apps/orvela"), std::nullopt, {"Zorvik: autostart registered"}},
      {std::filesystem::path("/opt/orvela"), std::string("denied by policy"),
       {"Zorvik: autostart registration failed (non-critical)"}},
      {std::nullopt, std::nullopt, {}},
  };
  for (const AutostartCase& c : cases) {
    autostart_->set_exe(c.exe);
    autostart_->set_failure(c.failure);
    const size_t before = log_lines().size();
    ASSERT_TRUE(setup().ok());
    const auto lines = log_lines();
    std::vector<std::string> autostart_lines;
    for (size_t i = before; i < lines.size(); ++i) {
      if (lines[i].find("autostart") != std::string::npos) autostart_lines.push_back(lines[i]);
    }
    EXPECT_EQ(autostart_lines, c.lines);
  }
  const auto regs = autostart_->registrations();
  ASSERT_EQ(regs.size(), 2u);
  EXPECT_EQ(regs[0].second, std::filesystem::path("/opt/My Apps/orvela"));
}

TEST_F(SetupTest, CleanShutdownMarkerStates) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::optional<bool> clean;
    const char* line;
    bool remains;
  };
  const Case cases[] = {
      {"file", [&] { put("brain1/.stopped", "20250314_093000"); }, true,
       "Zorvik: cleared .stopped marker", false},
      {"missing after a start", [&] { put("brain1/.started", "20250314_093000"); }, false,
       "Zorvik: previous session may have crashed", false},
      {"missing in a folder an older version used", [&] { put("patterns/p1.json", "{}"); }, false,
       "Zorvik: previous session may have crashed", false},
      {"missing in a new data folder", [] {}, true, "Zorvik: first start with this data folder", false},
      {"folder", [&] { ASSERT_TRUE(fs::create_dirs(data() / "brain1" / ".stopped").ok()); }, true,
       "Zorvik: cleared .stopped marker", true},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    std::filesystem::remove_all(data() / "brain1", ec);
    std::filesystem::remove_all(data() / "patterns", ec);
    RunFlags run;  // a run of its own for each case
    c.prepare();
    check_clean_shutdown_marker(run);
    EXPECT_EQ(run.last_shutdown_clean.get(), c.clean) << c.name;
    EXPECT_EQ(log_lines().back(), c.line) << c.name;
    EXPECT_EQ(std::filesystem::exists(data() / "brain1" / ".stopped"), c.remains) << c.name;
    EXPECT_TRUE(std::filesystem::is_regular_file(data() / "brain1" / ".started")) << c.name;
  }
}

TEST_F(SetupTest, TemporaryFilesOfAnEarlierProcessAreRemovedFirst) {
  const std::string other = std::to_string(::getpid() + 1);
  put("config.json.tmp-" + other + "-0", R"({"worker_secret":"s3cret"})");
  put("brain1/replay_memory/p1.json.tmp-" + other + "-1", "{}");
  put("config.json", "{}");
  ASSERT_TRUE(setup().ok());
  EXPECT_FALSE(has("config.json.tmp-" + other + "-0"));
  EXPECT_FALSE(has("brain1/replay_memory/p1.json.tmp-" + other + "-1"));
  EXPECT_TRUE(has("config.json"));
  EXPECT_EQ(log_lines().front(), "Orvela: removed 2 leftover temporary files");
}

TEST_F(SetupTest, SessionFoldersOfAnEarlierProcessAreTakenUpInTheBackground) {
  std::mutex mu;
  std::vector<std::filesystem::path> given;
  env_->recover_sessions = [&](const std::vector<std::filesystem::path>& folders) {
    std::lock_guard<std::mutex> lock(mu);
    given = folders;
  };
  for (const char* name : {"20250314_093001", "20250314_093000"}) {
    ASSERT_TRUE(fs::create_dirs(data() / "sessions" / name).ok());
  }
  put("sessions/stray.txt", "not a folder");
  ASSERT_TRUE(setup().ok());
  ASSERT_TRUE(rt::background_work().wait_idle(std::chrono::seconds(10)));
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(given, (std::vector<std::filesystem::path>{data() / "sessions" / "20250314_093000",
                                                       data() / "sessions" / "20250314_093001"}));
}

TEST_F(SetupTest, LastShutdownCleanIsSetOnce) {
  EXPECT_FALSE(flags().last_shutdown_clean.get().has_value());
  put("brain1/.started", "x");
  check_clean_shutdown_marker(flags());
  EXPECT_EQ(flags().last_shutdown_clean.get(), std::optional<bool>(false));
  put("brain1/.stopped", "x");
  check_clean_shutdown_marker(flags());
  EXPECT_EQ(flags().last_shutdown_clean.get(), std::optional<bool>(false)) << "the first value stays";
}

TEST_F(SetupTest, ATrayErrorEndsTheProcessThroughThePanicPath) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  shell_->set_failure("create_tray", "no status notifier");
  shell_->set_setup([this] { return setup(); });
  set_log_sink({});
  EXPECT_EXIT((void)shell_->build({}), ::testing::ExitedWithCode(101),
              "PANIC: panicked at .*:\nFailed to setup app: no status notifier");
}

TEST_F(SetupTest, TheRecordingSubsystemsThreadsRecordWhatThePersonDoes) {
  // The tracker's pauses wait for this clock, so it looks exactly when the test lets it.
  auto gated = std::make_shared<testing::GatedClock>(testing::kTestStartNs);
  set_clock(gated);
  desktop::AccessibilityWorkerOptions worker_options;
  worker_options.point_timeout = std::chrono::seconds(30);
  env_->accessibility_workers = std::make_shared<desktop::AccessibilityWorkers>(std::move(worker_options));
  state()->accessibility_workers = env_->accessibility_workers;
  const std::shared_ptr<platform::sim::SimDesktop> desktop = platform::sim::sim_desktop(platform_);
  store::BehaviorPattern known;
  known.id = "20250101000000000";
  known.auto_name = "Quarterly figures";
  known.confidence = 1.0f;
  store::BehaviorStep step;
  step.window_title = "Quarterly report - Excel";
  known.steps = {step};
  ASSERT_TRUE(store::write_pattern_file(*pattern_store_, known).ok());

  env_->recorder_threads = recorder_threads();
  ASSERT_TRUE(setup_app(env_, state()->recorder_state, state()->last_match).ok());
  ASSERT_TRUE(eventually([&] { return desktop->hook_count() == 1; }));
  ASSERT_TRUE(gated->wait_for_sleepers(1));
  ASSERT_TRUE(call("start_session", args(R"({"taskHint":"Figures"})")).ok);

  platform::WindowInfo excel;
  excel.title = "Quarterly report - Excel";
  excel.process_id = 4242;
  excel.visible = true;
  excel.rect = {0, 0, 1920, 1080};
  desktop->focus(desktop->open_window(excel));
  desktop->add_element(platform::Element{.automation_id = "btnSave", .rect = {0, 0, 200, 200}});

  // The tracker's next look logs the window and has its title matched. The start ends the
  // tracker's rest and it sleeps again until its first look, so time moves in its steps until that
  // look came (the start's wake and the look are two sleeps, in whatever order the threads run).
  for (int i = 0; i < 10 && !state()->last_match->get().has_value(); ++i) {
    const int sleeps = gated->sleeps();
    gated->advance(std::chrono::milliseconds(500));
    ASSERT_TRUE(eventually([&] { return gated->sleeps() > sleeps; }));
    ASSERT_TRUE(rt::background_work().wait_idle(std::chrono::seconds(10)));
  }
  ASSERT_TRUE(state()->last_match->get().has_value());
  EXPECT_EQ(state()->last_match->get()->task, "Quarterly figures");
  // Time stands still from here: the look, the click and the key all have this time stamp.
  const std::string at = std::to_string(now_ms());

  using platform::MouseEvent;
  desktop->play(MouseEvent{.kind = MouseEvent::Kind::move, .at = {50, 60}});
  desktop->play(MouseEvent{.kind = MouseEvent::Kind::button_down, .at = {50, 60}});
  ASSERT_TRUE(rt::background_work().wait_idle(std::chrono::seconds(10)));  // the label lookup
  desktop->play(MouseEvent{.kind = MouseEvent::Kind::button_up, .at = {50, 60}});
  desktop->play(platform::KeyEvent{.vk = 'Q', .down = true});
  ASSERT_TRUE(call("stop_session", args(R"({"title":"Figures"})")).ok);
  ASSERT_TRUE(rt::background_work().wait_idle(std::chrono::seconds(10)));  // the analysis
  EXPECT_EQ(line("get_processing_status"), "{\"ok\":false}");

  const std::string log = get("sessions/20250314_093000/events.jsonl");
  EXPECT_EQ(text::split(text::trim(log), "\n"),
            (std::vector<std::string>{
                R"({"type":"WindowChange","title":"Quarterly report - Excel","url":null,"ts":)" + at + "}",
                R"({"type":"Click","x":50.0,"y":60.0,"button":"left","ts":)" + at +
                    R"(,"label":"btnSave","window":"Quarterly report - Excel","target":{"role":"","name":"","label":"","id":"btnSave","path":""}})",
                R"({"type":"Key","key":"q","ts":)" + at +
                    R"(,"char":"q","focus":{"role":"Window","name":"Quarterly report - Excel","label":"","id":"","path":""}})",
                R"({"type":"End","window":"Quarterly report - Excel","kind":"normal"})"}));
}

}  // namespace
}  // namespace orvela::app
