// Fixture of the application-shell tests: a temporary profile folder on the simulated platform
// with a simulated shell, log-on start and console; the process-wide values reset; log lines
// captured; a dispatcher over the application's command table on demand.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/context.h"
#include "app/crash_report.h"
#include "app/dispatcher.h"
#include "app/env.h"
#include "base/rt.h"
#include "desktop/foreground.h"
#include "platform/sim/sim_host.h"
#include "platform/sim/sim_shell.h"
#include "support/data_folder.h"

namespace orvela::app {

class AppTest : public testing::DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    // A crash report from a test never leaves the machine: port 9 on loopback refuses it.
    system()->set_env("ORVELA_ANALYTICS_URL", "http://127.0.0.1:9");
    shell_ = std::make_shared<platform::sim::SimShell>();
    platform_.shell = shell_;
    platform::install(platform_);
    autostart_ = std::make_shared<platform::sim::SimAutostart>();
    console_ = std::make_shared<platform::sim::SimConsoleEvents>();
    env_ = std::make_shared<Env>(Env{
        .shell = shell_,
        .autostart = autostart_,
        .console = console_,
        .flags = std::make_shared<RunFlags>(),
        .accessibility_workers = std::make_shared<desktop::AccessibilityWorkers>(),
        .shimmy = std::make_shared<local_ai::ShimmyServer>(),
        .patterns = pattern_store_,
        .boxes = std::make_shared<store::BoxesCache>(),
        .desktop_memory = std::make_shared<desktop::DesktopMemory>(),
    });
    env_->rebuild_brain = [this]() -> Status {
      ++brain_rebuilds_;
      return brain_save_;
    };
    env_->end_process = [this](int code) {
      std::lock_guard<std::mutex> lock(exit_mu_);
      exit_codes_.push_back(code);
    };
  }

  void TearDown() override {
    dispatcher_.reset();
    rt::set_panic_hook(nullptr);
    DataFolderTest::TearDown();
  }

  // The flags of the run that the test stands for (the state and the dispatcher share them).
  RunFlags& flags() { return *env_->flags; }

  std::shared_ptr<platform::sim::SimSystem> system() {
    return std::static_pointer_cast<platform::sim::SimSystem>(platform_.system);
  }

  // Starts over with a fresh shell (and a fresh state and dispatcher on demand).
  void new_shell(platform::sim::SimShellOptions options = {}) {
    dispatcher_.reset();
    state_.reset();
    shell_ = std::make_shared<platform::sim::SimShell>(std::move(options));
    platform_.shell = shell_;
    platform::install(platform_);
    env_->shell = shell_;
  }

  // The windows of the packaged context, without building the application.
  void add_context_windows() {
    for (const auto& w : PackagedContext().build_context().windows) shell_->add_window(w);
  }

  std::shared_ptr<AppState> state() {
    if (!state_) {
      state_ = make_app_state(recording::make_recorder_state(),
                              make_shared_guarded<std::optional<patterns::LastPatternMatch>>(),
                              env_->flags);
      state_->patterns = env_->patterns;
      shell_->manage(state_);
    }
    return state_;
  }

  Dispatcher& dispatcher() {
    if (!dispatcher_) {
      dispatcher_ = std::make_unique<Dispatcher>(
          build_command_table(shell_, *state()), shell_, 2);
      dispatcher_->page_commands().configure(PackagedContext().build_context());
    }
    return *dispatcher_;
  }

  // One call as a page makes it, through the shell's delivery and the dispatcher. The test thread
  // is the shell's UI thread: it runs the loop's tasks (the reply, and the window operations that
  // the command hands to the UI thread) until the reply arrives, and checks that the reply came
  // on the UI thread.
  ipc::Reply call(const std::string& cmd, json::Value args = json::Object{}, bool bytes = false) {
    dispatcher();
    shell_->set_invoke_handler([this](ipc::Call c, ipc::Responder r) {
      return dispatcher_->invoke_handler(std::move(c), std::move(r));
    });
    ipc::Call c;
    c.cmd = cmd;
    c.args = std::move(args);
    c.bytes_payload = bytes;
    struct Got {
      std::atomic<int> replies{0};
      std::atomic<bool> off_ui{false};
      ipc::Reply first;
    };
    auto got = std::make_shared<Got>();
    auto shell = shell_;
    shell_->invoke_now(std::move(c), [got, shell](ipc::Reply r) {
      if (!shell->on_ui_thread()) got->off_ui = true;
      if (got->replies.fetch_add(1) == 0) got->first = std::move(r);
    });
    EXPECT_TRUE(shell_->run_until([&] { return got->replies.load() > 0; })) << cmd << " never replied";
    dispatcher_->wait_idle();
    shell_->run_pending();
    EXPECT_EQ(got->replies.load(), 1) << cmd << " replied more than once";
    EXPECT_FALSE(got->off_ui.load()) << cmd << " replied off the UI thread";
    return got->first;
  }

  // The call's line as the headless driver writes it.
  std::string line(const std::string& cmd, json::Value args = json::Object{}) {
    const ipc::Reply r = call(cmd, std::move(args));
    if (r.ok) return "{\"ok\":" + r.body + "}";
    return "{\"err\":" + json::to_compact(json::Value(r.body)) + "}";
  }

  std::vector<int> exit_codes() {
    std::lock_guard<std::mutex> lock(exit_mu_);
    return exit_codes_;
  }

  std::shared_ptr<platform::sim::SimShell> shell_;
  std::shared_ptr<platform::sim::SimAutostart> autostart_;
  std::shared_ptr<platform::sim::SimConsoleEvents> console_;
  std::shared_ptr<Env> env_;
  std::atomic<int> brain_rebuilds_{0};
  // What the stand-in brain rebuild reports about its save; set before a flush runs.
  Status brain_save_;

 private:
  std::shared_ptr<AppState> state_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::mutex exit_mu_;
  std::vector<int> exit_codes_;
};

// Parses a JSON object for a call's arguments.
inline json::Value args(std::string_view text) {
  Result<json::Value> v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? v.value() : json::Value();
}

}  // namespace orvela::app
