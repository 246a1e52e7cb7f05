#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/sim/sim_shell.h"
#include "platform/sim/sim_system.h"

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
                               "set_size pill 720.0x100.0", "show pill", "set_focus pill",
                               "set_ignore_cursor_events pill true",
                               "emit_to pill recorder-start 1741944600000",
                               "emit_all stop-recording-from-overlay null"}));
  ASSERT_EQ(shell.events().size(), 2u);
  EXPECT_EQ(shell.events()[0].target, "pill");
  EXPECT_EQ(shell.events()[1].target, "");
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

}  // namespace
}  // namespace orvela::platform::sim
