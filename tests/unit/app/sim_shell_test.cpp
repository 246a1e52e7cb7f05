#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "base/rt.h"
#include "platform/sim/sim_shell.h"
#include "platform/sim/sim_system.h"
#include "support/helpers.h"

namespace orvela::platform::sim {
namespace {

AppContext two_windows() {
  AppContext c;
  WindowConfig a;
  a.label = "main";
  WindowConfig b;
  b.label = "pill";
  b.visible = false;
  c.windows = {a, b};
  return c;
}

TEST(SimShell, RunsTasksOnItsLoopAndEndsWithTheExitEventAfterClosingTheWindows) {
  SimShell shell;
  ASSERT_EQ(shell.build(two_windows()).value(), BuildOutcome::Running);
  std::vector<std::string> seen;
  ASSERT_TRUE(shell.on_window_event("main", [&](WindowEvent& e) {
    seen.push_back(e.kind() == WindowEventKind::CloseRequested ? "close" : "other");
  }).ok());
  std::thread::id loop_thread;
  shell.post([&] { loop_thread = std::this_thread::get_id(); });
  shell.post([&] { shell.exit(3); });
  shell.post([&] { seen.push_back("after exit"); });
  const int code = shell.run([&](RunEvent e) {
    seen.push_back(e == RunEvent::Ready ? "ready" : e == RunEvent::Exit ? "exit" : "exit requested");
  });
  EXPECT_EQ(code, 3);
  EXPECT_EQ(loop_thread, std::this_thread::get_id());
  EXPECT_EQ(seen, (std::vector<std::string>{"ready", "exit requested", "close", "other", "exit"}));
  EXPECT_FALSE(shell.has_window("main"));
}

TEST(SimShell, RejectsUnknownCommandsAndWindowsByName) {
  SimShell shell;
  std::promise<ipc::Reply> reply;
  shell.invoke_now(ipc::Call{"nothing"}, [&](ipc::Reply r) { reply.set_value(r); });
  const ipc::Reply r = reply.get_future().get();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, "Command nothing not found");
  EXPECT_EQ(shell.show("main").error(), "window not found: main");
  EXPECT_FALSE(shell.is_visible("main").ok());
}

TEST(SimShell, KeepsWindowStateAndRecordsCalls) {
  SimShell shell;
  ASSERT_TRUE(shell.build(two_windows()).ok());
  shell.clear_calls();
  ASSERT_TRUE(shell.minimize("main").ok());
  EXPECT_TRUE(shell.is_minimized("main").value());
  ASSERT_TRUE(shell.unminimize("main").ok());
  ASSERT_TRUE(shell.set_position("pill", {600, 12}).ok());
  EXPECT_EQ(shell.position("pill").value(), (Position{600, 12}));
  ASSERT_TRUE(shell.set_size("pill", {720, 100}).ok());
  ASSERT_TRUE(shell.show("pill").ok());
  EXPECT_TRUE(shell.is_visible("pill").value());
  ASSERT_TRUE(shell.set_focus("pill").ok());
  EXPECT_TRUE(shell.window("pill")->focused);
  EXPECT_FALSE(shell.window("main")->focused);
  ASSERT_TRUE(shell.set_ignore_cursor_events("pill", true).ok());
  EXPECT_EQ(shell.current_monitor("pill").value()->width, 1920u);
  shell.set_monitor("pill", std::nullopt);
  EXPECT_FALSE(shell.current_monitor("pill").value().has_value());
  shell.emit_to("pill", "recorder-start", "1741944600000");
  shell.emit_all("stop-recording-from-overlay", "null");
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{
                               "minimize main", "unminimize main", "set_position pill 600.0,12.0",
                               "set_size pill 720.0x100.0",
                               "emit_to pill orvela://resize {\"width\":720.0,\"height\":100.0}",
                               "show pill", "set_focus pill",
                               "set_ignore_cursor_events pill true",
                               "emit_to pill recorder-start 1741944600000",
                               "emit_all stop-recording-from-overlay null"}));
  ASSERT_EQ(shell.events().size(), 3u);
  EXPECT_EQ(shell.events()[0].name, "orvela://resize");
  EXPECT_EQ(shell.events()[1].target, "pill");
  EXPECT_EQ(shell.events()[2].target, "");
  shell.set_failure("hide", "denied");
  EXPECT_EQ(shell.hide("pill").error(), "denied");
}

TEST(SimShell, ManagedStateIsOneValuePerType) {
  SimShell shell;
  EXPECT_EQ(shell.state<int>(), nullptr);
  shell.manage(std::make_shared<int>(4));
  shell.manage(std::make_shared<int>(5));
  EXPECT_EQ(*shell.state<int>(), 4);
}

TEST(SimShell, IsPartOfTheSimulatedPlatform) {
  Platform p = make_platform(std::nullopt);
  ASSERT_TRUE(std::dynamic_pointer_cast<SimShell>(p.shell));
  p.shell->emit_all("e", "1");
  EXPECT_EQ(std::static_pointer_cast<SimShell>(p.shell)->events().size(), 1u);
}

// ---- Threads --------------------------------------------------------------------------------

// Runs f on a thread of its own and waits for it.
void on_other_thread(const std::function<void()>& f) { std::thread(f).join(); }

struct OffUiCase {
  const char* op;
  std::function<void(SimShell&)> call;
};

TEST(SimShell, WindowAndTrayOperationsOffTheUiThreadAreABrokenInvariant) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Image icon{1, 1, {0, 0, 0, 255}};
  const OffUiCase cases[] = {
      {"has_window", [](SimShell& s) { (void)s.has_window("main"); }},
      {"show", [](SimShell& s) { (void)s.show("main"); }},
      {"hide", [](SimShell& s) { (void)s.hide("main"); }},
      {"set_focus", [](SimShell& s) { (void)s.set_focus("main"); }},
      {"minimize", [](SimShell& s) { (void)s.minimize("main"); }},
      {"unminimize", [](SimShell& s) { (void)s.unminimize("main"); }},
      {"is_visible", [](SimShell& s) { (void)s.is_visible("main"); }},
      {"is_minimized", [](SimShell& s) { (void)s.is_minimized("main"); }},
      {"position", [](SimShell& s) { (void)s.position("main"); }},
      {"set_position", [](SimShell& s) { (void)s.set_position("main", {1, 2}); }},
      {"size", [](SimShell& s) { (void)s.size("main"); }},
      {"set_size", [](SimShell& s) { (void)s.set_size("main", {1, 2}); }},
      {"set_always_on_top", [](SimShell& s) { (void)s.set_always_on_top("main", true); }},
      {"apply_pill_style", [](SimShell& s) { (void)s.apply_pill_style("main"); }},
      {"set_ignore_cursor_events",
       [](SimShell& s) { (void)s.set_ignore_cursor_events("main", true); }},
      {"current_monitor", [](SimShell& s) { (void)s.current_monitor("main"); }},
      {"set_icon", [&](SimShell& s) { (void)s.set_icon("main", icon); }},
      {"set_taskbar_icon", [&](SimShell& s) { (void)s.set_taskbar_icon("main", icon); }},
      {"set_background_color", [](SimShell& s) { (void)s.set_background_color("main", {}); }},
      {"on_window_event", [](SimShell& s) { (void)s.on_window_event("main", {}); }},
      {"create_tray", [](SimShell& s) { (void)s.create_tray(TrayConfig{}); }},
      {"has_tray", [](SimShell& s) { (void)s.has_tray("t"); }},
      {"set_tray_icon", [&](SimShell& s) { (void)s.set_tray_icon("t", icon); }},
      {"exit", [](SimShell& s) { s.exit(0); }},
      {"invoke_now", [](SimShell& s) { s.invoke_now(ipc::Call{"x"}, [](ipc::Reply) {}); }},
      {"destroy_window", [](SimShell& s) { s.destroy_window("main"); }},
  };
  for (const OffUiCase& c : cases) {
    SimShell shell;
    ASSERT_TRUE(shell.build(two_windows()).ok());
    set_log_sink({});
    EXPECT_EXIT(on_other_thread([&] { c.call(shell); }), ::testing::ExitedWithCode(101),
                std::string("shell operation `") + c.op + "` called off the UI thread")
        << c.op;
    // On the UI thread the same call is fine.
    c.call(shell);
  }
}

TEST(SimShell, TheUiThreadIsTheConstructorsUntilAnotherThreadBuildsOrRunsTheLoop) {
  SimShell shell;
  EXPECT_TRUE(shell.on_ui_thread());
  shell.add_window(WindowConfig{"main"});
  EXPECT_TRUE(shell.show("main").ok());

  // A thread that runs the queued tasks becomes the UI thread.
  bool other_is_ui = false;
  on_other_thread([&] {
    shell.run_pending();
    other_is_ui = shell.on_ui_thread() && shell.hide("main").ok();
  });
  EXPECT_TRUE(other_is_ui);
  EXPECT_FALSE(shell.on_ui_thread());
  shell.run_pending();
  EXPECT_TRUE(shell.on_ui_thread()) << "and back";

  // The thread that builds and runs the application is the UI thread while the loop runs.
  std::promise<std::thread::id> loop_thread;
  std::thread app([&] {
    ASSERT_TRUE(shell.build(two_windows()).ok());
    loop_thread.set_value(std::this_thread::get_id());
    shell.run({});
  });
  const std::thread::id loop_id = loop_thread.get_future().get();
  EXPECT_FALSE(shell.on_ui_thread());
  const std::optional<std::thread::id> ran_on = shell.on_ui([] { return std::this_thread::get_id(); });
  EXPECT_EQ(ran_on, std::optional<std::thread::id>(loop_id));
  // On the UI thread on_ui runs at once, also from inside a task.
  const std::optional<bool> nested = shell.on_ui([&] {
    return shell.on_ui([&] { return shell.on_ui_thread(); }).value_or(false);
  });
  EXPECT_EQ(nested, std::optional<bool>(true));
  EXPECT_TRUE(shell.on_ui([&] { shell.exit(0); }));
  app.join();
}

TEST(SimShell, NoOtherThreadTakesTheLoopOverWhileItRuns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  set_log_sink({});
  EXPECT_EXIT(
      {
        SimShell shell;
        std::promise<void> running;
        shell.post([&] { running.set_value(); });
        std::thread app([&] { shell.run({}); });
        running.get_future().get();
        shell.run_pending();
      },
      ::testing::ExitedWithCode(101), "run_pending called while the event loop runs on another thread");
}

TEST(SimShell, OnUiAnswersNothingWhenTheLoopEndsBeforeTheFunctionRuns) {
  SimShell shell;
  ASSERT_TRUE(shell.build(two_windows()).ok());
  // The loop is busy with a task that ends the application once a waiter's function is queued.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  shell.post([&] {
    released.wait();
    shell.exit(0);
  });
  std::thread app([&] { shell.run({}); });
  bool ran = false;
  std::optional<std::optional<Status>> answer;
  std::thread waiter([&] {
    answer = shell.on_ui([&] {
      ran = true;
      return shell.show("main");
    });
  });
  ASSERT_TRUE(testing::eventually([&] { return shell.queued_tasks() == 1; }));
  release.set_value();
  waiter.join();
  app.join();
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->has_value()) << "the queued function was dropped, not run";
  EXPECT_FALSE(ran);

  // After the end, nothing more runs and nobody waits.
  EXPECT_FALSE(shell.on_ui_thread());
  EXPECT_FALSE(shell.on_ui([&] { ran = true; }));
  shell.post([&] { ran = true; });
  EXPECT_EQ(shell.queued_tasks(), 0u);
  EXPECT_FALSE(ran);
}

TEST(SimShell, OnUiWaitersWakeWhenTheShellGoes) {
  auto shell = std::make_unique<SimShell>();
  std::optional<bool> answer;
  std::thread waiter([&] { answer = shell->on_ui([] {}); });
  ASSERT_TRUE(testing::eventually([&] { return shell->queued_tasks() == 1; }));
  shell.reset();
  waiter.join();
  EXPECT_EQ(answer, std::optional<bool>(false));
}

TEST(SimShell, EventsFromAnyThreadAreDeliveredOnTheUiThreadInTheOrderSent) {
  SimShell shell;
  struct Seen {
    std::mutex mu;
    std::vector<std::string> sent;       // on the sending thread
    std::vector<std::string> delivered;  // on the UI thread
    bool delivered_off_ui = false;
  };
  Seen seen;
  shell.add_event_listener([&](const EmittedEvent& e) {
    std::lock_guard<std::mutex> lock(seen.mu);
    seen.sent.push_back(e.name + " " + e.payload);
  });
  shell.add_delivery_listener([&](const EmittedEvent& e) {
    std::lock_guard<std::mutex> lock(seen.mu);
    seen.delivered_off_ui = seen.delivered_off_ui || !shell.on_ui_thread();
    seen.delivered.push_back(e.target + "|" + e.name + " " + e.payload);
  });
  on_other_thread([&] {
    shell.emit_all("progress", "1");
    shell.emit_to("recorder", "recorder-start", "2");
    shell.emit_all("progress", "3");
  });
  {
    std::lock_guard<std::mutex> lock(seen.mu);
    EXPECT_EQ(seen.sent, (std::vector<std::string>{"progress 1", "recorder-start 2", "progress 3"}));
    EXPECT_TRUE(seen.delivered.empty()) << "nothing is delivered until the UI thread runs";
  }
  EXPECT_EQ(shell.run_pending(), 3u);
  std::lock_guard<std::mutex> lock(seen.mu);
  EXPECT_EQ(seen.delivered, (std::vector<std::string>{"|progress 1", "recorder|recorder-start 2",
                                                      "|progress 3"}));
  EXPECT_FALSE(seen.delivered_off_ui);
}

TEST(SimShell, TheCallAndEventLogsKeepTheNewestEntries) {
  SimShellOptions options;
  EXPECT_EQ(options.log_limit, 4096u);
  options.log_limit = 3;
  SimShell shell(options);
  for (int i = 0; i < 5; ++i) shell.emit_all("e", std::to_string(i));
  EXPECT_EQ(shell.calls(),
            (std::vector<std::string>{"emit_all e 2", "emit_all e 3", "emit_all e 4"}));
  const std::vector<EmittedEvent> events = shell.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events.front().payload, "2");
  EXPECT_EQ(events.back().payload, "4");
  EXPECT_EQ(shell.run_pending(), 5u) << "every event is still delivered";

  // A long-running program keeps no more than the limit.
  SimShell busy;
  for (int i = 0; i < 10000; ++i) busy.emit_all("e", "1");
  busy.run_pending();
  EXPECT_EQ(busy.calls().size(), 4096u);
  EXPECT_EQ(busy.events().size(), 4096u);
}

TEST(InProcessInstanceLock, TheSecondStartHandsOverUntilTheFirstEnds) {
  std::vector<std::string> got;
  {
    InProcessInstanceLock first("k");
    ASSERT_TRUE(first.acquire({}, "/", [&](const auto& args, const auto& cwd) {
      got = args;
      got.push_back(cwd);
    }).value());
    InProcessInstanceLock second("k");
    EXPECT_FALSE(second.acquire({"a"}, "/w", {}).value());
    EXPECT_EQ(got, (std::vector<std::string>{"a", "/w"}));
  }
  InProcessInstanceLock third("k");
  EXPECT_TRUE(third.acquire({}, "/", {}).value());
}


TEST(SimShell, ResizesMaximizesAndClosesLikeAWindowSystem) {
  SimShell shell;
  ASSERT_TRUE(shell.build(two_windows()).ok());
  const Size first = shell.size("main").value();
  ASSERT_TRUE(shell.set_size("main", first).ok());
  EXPECT_TRUE(shell.events().empty()) << "the same size is no resize";

  ASSERT_TRUE(shell.toggle_maximize("main").ok());
  EXPECT_TRUE(shell.is_maximized("main").value());
  EXPECT_EQ(shell.size("main").value(), (Size{1920, 1080}));
  ASSERT_TRUE(shell.toggle_maximize("main").ok());
  EXPECT_FALSE(shell.is_maximized("main").value());
  EXPECT_EQ(shell.size("main").value(), first);
  ASSERT_EQ(shell.events().size(), 2u);
  EXPECT_EQ(shell.events()[0].name, kResizedEvent);
  EXPECT_EQ(shell.events()[0].payload, "{\"width\":1920.0,\"height\":1080.0}");
  EXPECT_EQ(shell.events()[0].target, "main");

  ASSERT_TRUE(shell.start_dragging("pill").ok());
  EXPECT_EQ(shell.window("pill")->drags, 1);

  // A close the handler keeps is a request only; without a handler the window goes.
  ASSERT_TRUE(shell.on_window_event("main", [](WindowEvent& e) {
    if (e.kind() == WindowEventKind::CloseRequested) e.prevent_close();
  }).ok());
  ASSERT_TRUE(shell.close("main").ok());
  EXPECT_TRUE(shell.has_window("main"));
  ASSERT_TRUE(shell.close("pill").ok());
  EXPECT_FALSE(shell.has_window("pill"));
  EXPECT_EQ(shell.close("pill").error(), "window not found: pill");
}

TEST(SimShell, DialogsAnswerAsScriptedAndNotificationsAreKept) {
  SimShell shell;
  ASSERT_TRUE(shell.build(two_windows()).ok());
  shell.script_open_dialog(std::vector<std::string>{"/home/a/brain.zip"});
  shell.script_save_dialog(err("no space"));
  std::vector<std::string> opened;
  std::vector<std::string> cancelled = {"not answered"};
  std::string save_error;
  shell.open_dialog("main", {}, [&](Result<std::vector<std::string>> r) { opened = r.value(); });
  shell.open_dialog("main", {}, [&](Result<std::vector<std::string>> r) { cancelled = r.value(); });
  shell.save_dialog("main", {}, [&](Result<std::optional<std::string>> r) { save_error = r.error(); });
  EXPECT_TRUE(opened.empty()) << "a dialog answers on the event loop, not at once";
  shell.run_pending();
  EXPECT_EQ(opened, (std::vector<std::string>{"/home/a/brain.zip"}));
  EXPECT_TRUE(cancelled.empty());
  EXPECT_EQ(save_error, "no space");

  ASSERT_TRUE(shell.notify("Replay finished", "All 5 steps done").ok());
  shell.set_notifications_permitted(false);
  EXPECT_FALSE(shell.notify("Replay failed", "").ok());
  ASSERT_EQ(shell.notifications().size(), 1u);
  EXPECT_EQ(shell.notifications()[0].body, "All 5 steps done");

  EXPECT_FALSE(shell.restart_requested());
  shell.restart();
  EXPECT_TRUE(shell.restart_requested());
  EXPECT_TRUE(shell.exit_requested());
}

}  // namespace
}  // namespace orvela::platform::sim
