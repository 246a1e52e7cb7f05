#include <gtest/gtest.h>

#include "support/gated_clock.h"
#include "platform/sim/sim_shell.h"
#include "recording/pill.h"
#include "recording_fixture.h"
#include "support/helpers.h"

namespace orvela::recording {
namespace {

TEST(PillPlacement, ThePillIsCentredOnItsMonitorsLogicalWidth) {
  struct Case {
    platform::Monitor monitor;
    double x;
  };
  const Case cases[] = {
      {{0, 0, 1920, 1080, 1.0}, 600.0},
      {{0, 0, 1920, 1080, 1.5}, 280.0},   // 1280 logical pixels wide
      {{0, 0, 600, 800, 1.0}, 0.0},       // narrower than the pill
      {{0, 0, 1000, 800, 2.0}, 0.0},      // 500 logical pixels
      {{1920, 0, 1920, 1080, 1.0}, 600.0},  // a second monitor: its position is not added
      {{0, 0, 2560, 1440, 1.25}, 664.0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(pill_x(c.monitor), c.x) << c.monitor.width;
}

class PillTest : public RecordingTest {
 protected:
  void SetUp() override {
    RecordingTest::SetUp();
    gated_ = std::make_shared<testing::GatedClock>(testing::kTestStartNs);
    set_clock(gated_);
    shell_ = std::make_shared<platform::sim::SimShell>();
    services_.shell = shell_;
    register_commands(table_, services_);
  }

  void TearDown() override {
    // A keeper that a failed test left behind is let go before the clock goes.
    if (services_.recorder_state->recorder_keeper_running.load()) {
      if (shell_->has_window(kRecorderWindowLabel)) (void)shell_->hide(kRecorderWindowLabel);
      gated_->advance(kKeeperInterval);
      EXPECT_TRUE(testing::eventually([&] {
        shell_->run_pending();
        return !services_.recorder_state->recorder_keeper_running.load();
      }));
    }
    RecordingTest::TearDown();
  }

  void add_windows(bool with_main = true, bool with_pill = true) {
    if (with_main) {
      platform::WindowConfig main;
      main.label = "main";
      main.visible = true;
      shell_->add_window(main);
    }
    if (with_pill) {
      platform::WindowConfig pill;
      pill.label = "recorder";
      pill.width = 720;
      pill.height = 100;
      pill.visible = false;
      shell_->add_window(pill);
    }
  }

  ipc::Reply call(const std::string& cmd) { return testing::call_command(table_, cmd); }

  // Lets the keeper's pause pass and runs the window work it hands to the UI thread until the
  // keeper sleeps again or has ended.
  void keeper_tick() {
    ASSERT_TRUE(gated_->wait_for_sleepers(1));
    const int sleeps = gated_->sleeps();
    gated_->advance(kKeeperInterval);
    ASSERT_TRUE(testing::eventually([&] {
      shell_->run_pending();  // this thread is the UI thread
      return gated_->sleeps() > sleeps || !services_.recorder_state->recorder_keeper_running.load();
    }));
  }

  int styled() { return shell_->window("recorder")->pill_style_applied; }

  std::vector<platform::sim::EmittedEvent> events() { return shell_->events(); }

  std::shared_ptr<testing::GatedClock> gated_;
  std::shared_ptr<platform::sim::SimShell> shell_;
  ipc::CommandTable table_;
};

TEST_F(PillTest, ShowMinimisesMainPlacesShowsAndStylesThePillAndSendsItsStartTime) {
  add_windows();
  shell_->set_monitor("recorder", platform::Monitor{0, 0, 1920, 1080, 1.5});
  ASSERT_TRUE(shell_->set_ignore_cursor_events("recorder", true).ok());
  EXPECT_EQ(call("show_recorder_window").body, "null");

  const auto main = shell_->window("main");
  EXPECT_TRUE(main->minimized);
  const auto pill = shell_->window("recorder");
  EXPECT_TRUE(pill->visible);
  EXPECT_EQ(pill->position, (platform::Position{280.0, 12.0}));
  EXPECT_FALSE(pill->ignore_cursor_events) << "the pill receives the mouse";
  EXPECT_TRUE(pill->pill_style);
  EXPECT_EQ(pill->pill_style_applied, 1);
  EXPECT_TRUE(services_.recorder_state->recorder_keeper_running.load());

  const auto e = events();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].target, "") << "sent to every window";
  EXPECT_EQ(e[0].name, "recorder-start");
  EXPECT_EQ(e[0].payload, "1741944600000");

  call("hide_recorder_window");
  keeper_tick();
  EXPECT_FALSE(services_.recorder_state->recorder_keeper_running.load());
}

TEST_F(PillTest, OneKeeperReappliesTheStyleEveryInterval) {
  add_windows();
  call("show_recorder_window");
  EXPECT_EQ(styled(), 1);
  keeper_tick();
  EXPECT_EQ(styled(), 2) << "the first re-application comes one interval after the show";

  gated_->advance(std::chrono::milliseconds(700));
  call("show_recorder_window");  // shown again while the keeper runs: no second keeper
  EXPECT_EQ(styled(), 3);
  for (int round = 0; round < 3; ++round) {
    const int before = styled();
    keeper_tick();
    EXPECT_EQ(styled(), before + 1) << "one keeper, one application per interval";
    EXPECT_EQ(gated_->sleepers(), 1);
  }

  const auto e = events();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].payload, "1741944600000");
  EXPECT_EQ(e[1].payload, "1741944602200") << "each show sends its own time";

  call("hide_recorder_window");
  const int before = styled();
  keeper_tick();
  EXPECT_FALSE(services_.recorder_state->recorder_keeper_running.load()) << "the keeper ends at its next look after the hide";
  EXPECT_EQ(styled(), before);
  EXPECT_EQ(gated_->sleepers(), 0);

  call("show_recorder_window");  // the next show starts a new keeper
  EXPECT_TRUE(services_.recorder_state->recorder_keeper_running.load());
  call("hide_recorder_window");
  keeper_tick();
  EXPECT_FALSE(services_.recorder_state->recorder_keeper_running.load());
}

TEST_F(PillTest, TheKeeperEndsWhenThePillIsGone) {
  add_windows();
  call("show_recorder_window");
  shell_->destroy_window("recorder");
  keeper_tick();
  EXPECT_FALSE(services_.recorder_state->recorder_keeper_running.load());
}

TEST_F(PillTest, WithoutAMonitorThePillKeepsItsPlaceAndWindowFailuresAreSkipped) {
  add_windows();
  shell_->set_monitor("recorder", std::nullopt);
  ASSERT_TRUE(shell_->set_position("recorder", platform::Position{33, 44}).ok());
  shell_->set_failure("minimize", "refused");
  shell_->set_failure("apply_pill_style", "refused");
  EXPECT_EQ(call("show_recorder_window").body, "null");
  const auto pill = shell_->window("recorder");
  EXPECT_EQ(pill->position, (platform::Position{33, 44}));
  EXPECT_TRUE(pill->visible);
  EXPECT_EQ(events().size(), 1u);
  call("hide_recorder_window");
  keeper_tick();
}

TEST_F(PillTest, WithoutThePillOnlyTheMainWindowIsMinimised) {
  add_windows(/*with_main=*/true, /*with_pill=*/false);
  EXPECT_EQ(call("show_recorder_window").body, "null");
  EXPECT_TRUE(shell_->window("main")->minimized);
  EXPECT_TRUE(events().empty());
  EXPECT_FALSE(services_.recorder_state->recorder_keeper_running.load());
}

TEST_F(PillTest, HideBringsTheMainWindowBack) {
  add_windows();
  call("show_recorder_window");
  ASSERT_TRUE(shell_->hide("main").ok());
  EXPECT_EQ(call("hide_recorder_window").body, "null");
  EXPECT_FALSE(shell_->window("recorder")->visible);
  const auto main = shell_->window("main");
  EXPECT_TRUE(main->visible);
  EXPECT_FALSE(main->minimized);
  EXPECT_TRUE(main->focused);
  EXPECT_EQ(events().size(), 1u) << "hiding sends nothing";
  keeper_tick();
}

TEST_F(PillTest, StopFromTheOverlayBringsMainBackAndAsksItToStop) {
  add_windows();
  call("show_recorder_window");
  ASSERT_TRUE(shell_->hide("main").ok());  // closed to the tray
  EXPECT_EQ(call("stop_recording_from_overlay").body, "null");
  EXPECT_FALSE(shell_->window("recorder")->visible);
  EXPECT_TRUE(shell_->window("main")->visible);
  EXPECT_TRUE(shell_->window("main")->focused);
  const auto e = events();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[1].target, "");
  EXPECT_EQ(e[1].name, "stop-recording-from-overlay");
  EXPECT_EQ(e[1].payload, "null");
  EXPECT_FALSE(services_.recorder_state->recording_active.load()) << "the command itself stops nothing";
  keeper_tick();
}

TEST_F(PillTest, StopFromTheOverlayWithoutTheMainWindowSendsNothing) {
  add_windows(/*with_main=*/false, /*with_pill=*/true);
  EXPECT_EQ(call("stop_recording_from_overlay").body, "null");
  EXPECT_TRUE(events().empty());
}

}  // namespace
}  // namespace orvela::recording
