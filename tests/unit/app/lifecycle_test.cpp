#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <future>
#include <thread>

#include "app/app_state.h"
#include "app/lib.h"
#include "app/shutdown.h"
#include "app_fixture.h"
#include "store/pattern.h"
#include "store/boxes.h"
#include "store/json_file.h"
#include "store/pattern_store.h"
#include "support/open_watch.h"
#include "support/closed_port.h"
#include "support/helpers.h"
#include "support/temp_dir.h"

namespace orvela::app {
namespace {

using testing::eventually;

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

class LifecycleTest : public AppTest {
 protected:
  RunOptions options() {
    RunOptions o;
    o.autostart = autostart_;
    o.console = console_;
    o.rebuild_brain = [this]() -> Status {
      ++brain_rebuilds_;
      return {};
    };
    o.end_process = env_->end_process;
    o.async_workers = 2;
    // The recorder threads idle: the real ones would poll and hook the simulated desktop for the
    // rest of the test program, on its virtual clock.
    o.recorder_threads = idle_recorder_threads();
    o.flags = env_->flags;
    o.crash_report_timeout = std::chrono::milliseconds(200);
    return o;
  }

  // Starts the application on a thread of its own (its "main" thread) and waits until its event
  // loop runs.
  std::future<int> start(RunOptions o) {
    auto shell = shell_;
    std::future<int> done = std::async(std::launch::async, [o = std::move(o)]() mutable {
      return run_app(std::move(o));
    });
    EXPECT_TRUE(eventually([&] { return contains(shell->calls(), "run"); }));
    return done;
  }

  ipc::Reply invoke(const std::string& cmd, json::Value args = json::Object{}) {
    ipc::Call c;
    c.cmd = cmd;
    c.args = std::move(args);
    auto p = std::make_shared<std::promise<ipc::Reply>>();
    shell_->invoke(std::move(c), [p](ipc::Reply r) { p->set_value(std::move(r)); });
    return p->get_future().get();
  }
};

TEST_F(LifecycleTest, StartRegistersEverythingInOrderAndTheTrayQuitFlushesAndMarks) {
  std::future<int> app = start(options());
  const std::vector<std::string> calls = shell_->calls();
  const std::vector<std::string> head(calls.begin(), calls.begin() + 14);
  EXPECT_EQ(head, (std::vector<std::string>{
                      "plugin single-instance", "plugin updater", "plugin process",
                      "plugin notification", "plugin dialog", "plugin fs", "manage", "setup",
                      "invoke_handler", "build", "create_window main", "create_window splash",
                      "create_window recorder", "apply_pill_style recorder"}));
  EXPECT_TRUE(contains(calls, "create_tray orvela-tray"));
  ASSERT_TRUE(shell_->tray("orvela-tray"));
  EXPECT_EQ(shell_->tray("orvela-tray")->icon->rgba, shell_->default_window_icon()->rgba)
      << "the tray shows the context's default window icon";
  auto recorder = shell_->window("recorder");
  EXPECT_EQ(recorder->size, (platform::Size{720, 100}));
  EXPECT_FALSE(shell_->window("main")->visible) << "the page shows the main window itself";
  EXPECT_TRUE(shell_->window("splash")->visible);

  shell_->tray_menu_select("orvela-tray", "quit");
  ASSERT_EQ(app.get(), 0);
  EXPECT_TRUE(flags().quitting.load());
  const auto lines = log_lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()),
            (std::vector<std::string>{"Zorvik: exit event \u2014 flushing data...",
                                      "Zorvik: brain.json saved", "Zorvik: boxes.json saved",
                                      "Zorvik: .stopped marker written"}));
  EXPECT_FALSE(contains(lines, "Zorvik: window hidden, app stays in tray"))
      << "while quitting the main window closes";
  EXPECT_EQ(get("brain1/.stopped"), "20250314_093000");
  EXPECT_EQ(brain_rebuilds_.load(), 1);

  // The next start finds a clean previous run.
  env_->flags = std::make_shared<RunFlags>();
  new_shell();
  std::future<int> next = start(options());
  EXPECT_TRUE(contains(log_lines(), "Zorvik: cleared .stopped marker"));
  EXPECT_EQ(flags().last_shutdown_clean.get(), std::optional<bool>(true));
  EXPECT_FALSE(has("brain1/.stopped"));
  shell_->tray_menu_select("orvela-tray", "quit");
  EXPECT_EQ(next.get(), 0);
}

TEST_F(LifecycleTest, TheListingsFilesAreReadFromTheStartAndTheFirstListingReadsNoneAgain) {
  for (const char* id : {"20250314093000000", "20250315100000000"}) {
    store::BehaviorPattern p;
    p.id = id;
    p.auto_name = std::string("Task ") + id;
    p.task_type = "email";
    p.dominant_app = "Outlook";
    ASSERT_TRUE(store::write_pattern_file(*pattern_store_, p).ok());
  }
  put("boxes.json", R"([{"id":"b","title":"t","date":"14 Mar 2025, 09:30","screenshots_count":1,)"
                    R"("session_dir":"/s/20250314_093000"}])");
  const testing::OpenWatch boxes(data() / "boxes.json");
  // Nothing held, as in a new process; files written a moment ago are trusted at once.
  const auto patterns = std::make_shared<store::PatternStore>(
      store::PatternStoreOptions{.settle = std::chrono::nanoseconds(0)});

  RunOptions o = options();
  o.patterns = patterns;
  o.json_files = {.settle = std::chrono::nanoseconds(0)};
  std::future<int> app = start(std::move(o));
  EXPECT_TRUE(eventually([&] { return patterns->stats().files_read == 2; }))
      << "patterns read without a call: " << patterns->stats().files_read;
  EXPECT_TRUE(eventually([&] { return boxes.touched(); })) << "the index read without a call";
  // Waits for that read to end, and reads nothing itself.
  (void)shell_->state<AppState>()->boxes->now();
  (void)boxes.touched();
  const ipc::Reply groups = invoke("get_task_groups");
  EXPECT_TRUE(groups.ok) << groups.body;  // not ASSERT: the application must still be quit
  EXPECT_NE(groups.body.find("\"id\":\"b\""), std::string::npos) << groups.body;
  EXPECT_EQ(patterns->stats().files_read, 2u);
  EXPECT_EQ(patterns->stats().steps_kept, 0u);
  EXPECT_FALSE(boxes.touched()) << "the listing read the index again";
  shell_->tray_menu_select("orvela-tray", "quit");
  EXPECT_EQ(app.get(), 0);
}

TEST_F(LifecycleTest, QuitAppRepliesBeforeTheApplicationExits) {
  std::future<int> app = start(options());
  EXPECT_EQ(invoke("get_processing_status").body, "false");
  const ipc::Reply r = invoke("quit_app");
  const size_t lines_at_reply = log_lines().size();
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.body, "null");
  ASSERT_EQ(app.get(), 0);
  EXPECT_GT(log_lines().size(), lines_at_reply);
  EXPECT_EQ(log_lines().back(), "Zorvik: .stopped marker written");
}

TEST_F(LifecycleTest, CommandsReachTheManagedStateAndUnknownNamesAreRejectedByTheShell) {
  std::future<int> app = start(options());
  EXPECT_EQ(invoke("get_last_pattern_match").body, "null");
  const ipc::Reply unknown = invoke("start_sesion");
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.body, "Command start_sesion not found");
  const ipc::Reply dl = invoke("download_base_model");
  EXPECT_EQ(dl.body, "null");
  shell_->tray_menu_select("orvela-tray", "quit");
  EXPECT_EQ(app.get(), 0);
}

TEST_F(LifecycleTest, TheTrackerThreadHoldsTheSameObjectsAsTheManagedState) {
  struct Seen {
    std::mutex mu;
    const void* recorder_state = nullptr;
    const void* last_match = nullptr;
    const void* desktop_memory = nullptr;
  };
  auto seen = std::make_shared<Seen>();
  RunOptions o = options();
  o.recorder_threads.window_tracker = [seen](recording::SharedRecorderState state,
                                             patterns::LastMatchSlot slot,
                                             std::shared_ptr<store::PatternStore>,
                                             std::shared_ptr<desktop::DesktopMemory> memory) {
    // A background match of a foreground-window change stores its best match.
    slot->set(patterns::LastPatternMatch{"Send report", 0.45f});
    std::lock_guard<std::mutex> lock(seen->mu);
    seen->recorder_state = state.get();
    seen->last_match = slot.get();
    seen->desktop_memory = memory.get();
  };
  std::future<int> app = start(std::move(o));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> lock(seen->mu);
    return seen->last_match != nullptr;
  }));
  const std::shared_ptr<AppState> state = shell_->state<AppState>();
  ASSERT_TRUE(state);
  {
    std::lock_guard<std::mutex> lock(seen->mu);
    EXPECT_EQ(seen->recorder_state, state->recorder_state.get());
    EXPECT_EQ(seen->last_match, state->last_match.get());
    EXPECT_EQ(seen->desktop_memory, state->desktop_memory.get()) << "the tracker and the commands share one memory";
  }
  EXPECT_EQ(invoke("get_last_pattern_match").body,
            R"({"confidence":0.44999998807907104,"task":"Send report"})");
  EXPECT_EQ(invoke("clear_last_pattern_match").body, "null");
  EXPECT_EQ(invoke("get_last_pattern_match").body, "null");
  shell_->tray_menu_select("orvela-tray", "quit");
  EXPECT_EQ(app.get(), 0);
}

TEST_F(LifecycleTest, TheCtrlCHandlerStopsTheShimmyServerThatTheCommandsStarted) {
  // The Shimmy program in a folder of the test's, the model file in the data folder, and nothing
  // answering at Shimmy's address.
  testing::TempDir programs;
  ASSERT_TRUE(fs::write_file_atomic(programs / "shimmy", "#!/bin/sh\n").ok());
  put("models/qwen2.5-0.5b-instruct-q4_k_m.gguf", "GGUF");
  const auto processes = platform::sim::sim_processes(platform_);
  processes->set_every_program_exists(true);
  RunOptions o = options();
  o.local_servers.shimmy_base_url = "http://127.0.0.1:" + std::to_string(testing::closed_port());
  o.local_servers.settings.shimmy_folder = programs.path();
  std::future<int> app = start(std::move(o));
  ASSERT_TRUE(flags().ctrl_c_handler_ready.wait_for(std::chrono::seconds(30)));

  EXPECT_EQ(invoke("set_shimmy_enabled", args(R"({"enabled":true})")).body, "null");
  const auto started = processes->started();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].second.program, programs / "shimmy");
  ASSERT_TRUE(console_->raise());
  EXPECT_EQ(processes->stopped(), std::vector<platform::ProcessId>{started[0].first});
  EXPECT_TRUE(contains(log_lines(), "Shimmy stopped"));
  EXPECT_EQ(exit_codes(), std::vector<int>{0});

  const std::shared_ptr<AppState> state = shell_->state<AppState>();
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->shimmy->wait_readiness_checks(std::chrono::seconds(30)));
  shell_->tray_menu_select("orvela-tray", "quit");
  EXPECT_EQ(app.get(), 0);
}

TEST_F(LifecycleTest, ASecondStartHandsOverAndEndsWithZero) {
  platform::sim::SimShellOptions first;
  first.instance_lock = std::make_shared<platform::sim::InProcessInstanceLock>("orvela-test");
  new_shell(first);
  std::future<int> app = start(options());
  auto first_shell = shell_;
  // The first application's loop runs on its own thread: window operations go there.
  ASSERT_TRUE(first_shell->on_ui([&] { return first_shell->hide("main"); })->ok());

  platform::sim::SimShellOptions second;
  second.args = {"orvela", "--flag"};
  second.cwd = "/home/user";
  second.instance_lock = std::make_shared<platform::sim::InProcessInstanceLock>("orvela-test");
  auto second_shell = std::make_shared<platform::sim::SimShell>(second);
  platform_.shell = second_shell;
  platform::install(platform_);
  const size_t lines_before = log_lines().size();
  EXPECT_EQ(run_app(options()), 0);

  const auto second_calls = second_shell->calls();
  EXPECT_TRUE(contains(second_calls, "handed over"));
  for (const std::string& c : second_calls) {
    EXPECT_EQ(c.rfind("create_window", 0), std::string::npos) << "the second start creates no window";
  }
  EXPECT_FALSE(contains(second_calls, "run"));
  EXPECT_EQ(log_lines().size(), lines_before) << "no set-up hook ran";
  auto main = first_shell->window("main");
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->focused);

  first_shell->tray_menu_select("orvela-tray", "quit");
  EXPECT_EQ(app.get(), 0);
}

TEST_F(LifecycleTest, TheContextIsBuiltOnAThreadWithAnEightMebibyteStack) {
  struct Probe final : ContextProvider {
    size_t stack = 0;
    std::thread::id thread;
    platform::AppContext build_context() override {
      pthread_attr_t attr;
      pthread_getattr_np(pthread_self(), &attr);
      pthread_attr_getstacksize(&attr, &stack);
      pthread_attr_destroy(&attr);
      thread = std::this_thread::get_id();
      return PackagedContext().build_context();
    }
  };
  auto probe = std::make_shared<Probe>();
  RunOptions o = options();
  o.context = probe;
  std::thread::id app_thread;
  std::future<int> app = std::async(std::launch::async, [&app_thread, o]() mutable {
    app_thread = std::this_thread::get_id();
    return run_app(std::move(o));
  });
  ASSERT_TRUE(eventually([&] { return contains(shell_->calls(), "run"); }));
  EXPECT_GE(probe->stack, kContextStackBytes);
  EXPECT_NE(probe->thread, app_thread);
  shell_->tray_menu_select("orvela-tray", "quit");
  EXPECT_EQ(app.get(), 0);
}

TEST_F(LifecycleTest, AFailedBuildEndsTheProcessThroughThePanicPath) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  shell_->set_failure("build", "no display");
  set_log_sink({});
  EXPECT_EXIT((void)run_app(options()), ::testing::ExitedWithCode(101),
              "PANIC: panicked at .*:\nerror while building the application: no display");
}

TEST_F(AppTest, BrowserArgumentsGetTheOcclusionFlag) {
  struct Case {
    std::optional<std::string> before;
    std::string after;
  };
  const std::string flag = "--disable-features=CalculateNativeWinOcclusion";
  const Case cases[] = {
      {std::nullopt, flag},
      {"", flag},
      {"--enable-logging", "--enable-logging " + flag},
      {flag, flag + " " + flag},
      {std::string("\xff\xfe"), flag},
  };
  for (const Case& c : cases) {
    if (c.before) {
      system()->set_env(kBrowserArgsEnv, *c.before);
    } else {
      system()->unset_env(kBrowserArgsEnv);
    }
    extend_browser_arguments();
    EXPECT_EQ(system()->env(kBrowserArgsEnv), std::optional<std::string>(c.after));
  }
  EXPECT_EQ(flag.size(), 46u);
}

}  // namespace
}  // namespace orvela::app
