#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/shutdown.h"
#include "app_fixture.h"
#include "support/helpers.h"
#include "local_ai/shimmy.h"
#include "store/boxes.h"
#include "store/data_dir.h"

namespace orvela::app {
namespace {

using platform::ButtonState;
using platform::MouseButton;
using platform::TrayIconEvent;

const std::vector<std::string> kFlushLines = {"Zorvik: brain.json saved",
                                              "Zorvik: boxes.json saved"};

using testing::eventually;

// Hides the main window and minimises it, as the user may have left it.
void put_main_away(platform::sim::SimShell& shell) {
  ASSERT_TRUE(shell.hide("main").ok());
  ASSERT_TRUE(shell.minimize("main").ok());
  ASSERT_TRUE(shell.set_focus("splash").ok());
}

bool main_is_back(platform::sim::SimShell& shell) {
  auto w = shell.window("main");
  return w && w->visible && !w->minimized && w->focused;
}

TEST_F(AppTest, FlushRebuildsTheBrainAndRewritesTheIndex) {
  EXPECT_FALSE(has("boxes.json"));
  flush_data(*env_);
  EXPECT_EQ(brain_rebuilds_.load(), 1);
  EXPECT_EQ(log_lines(), kFlushLines);
  EXPECT_EQ(get("boxes.json"), "[]") << "a missing index is written as an empty list";

  put("boxes.json", R"([{"id":"1","title":"T","date":"d","screenshots_count":2,"session_dir":"/s"}])");
  const std::vector<store::Box_> before = store::read_boxes();
  flush_data(*env_);
  ASSERT_EQ(store::read_boxes().size(), 1u);
  EXPECT_EQ(store::serialize_box(store::read_boxes()[0]), store::serialize_box(before[0]));
}

TEST_F(AppTest, FlushAndMarkWritesTheLocalTimeMarker) {
  flush_and_mark_stopped(*env_);
  EXPECT_EQ(get("brain1/.stopped"), "20250314_093000");
  std::vector<std::string> want = kFlushLines;
  want.push_back("Zorvik: .stopped marker written");
  EXPECT_EQ(log_lines(), want);
}

TEST_F(AppTest, AMarkerThatCannotBeWrittenIsLoggedAsNotWritten) {
  ASSERT_TRUE(fs::create_dirs(data() / "brain1" / ".stopped" / "x").ok());
  EXPECT_TRUE(flush_and_mark_stopped(*env_)) << "the data itself was saved";
  EXPECT_TRUE(std::filesystem::is_directory(data() / "brain1" / ".stopped"));
  EXPECT_EQ(log_lines().back(),
            "Zorvik: .stopped marker NOT written: Is a directory (os error 21)");
}

TEST_F(AppTest, AFlushThatCannotSaveSaysSoInsteadOfSaved) {
  brain_save_ = err("Failed to write brain.json: Is a directory (os error 21)");
  ASSERT_TRUE(fs::create_dirs(data() / "boxes.json").ok());  // a folder in the way
  on_ctrl_c(*env_);
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{
                "Zorvik: shutdown signal \u2014 flushing data...",
                "Zorvik: brain.json NOT saved: Failed to write brain.json: Is a directory (os "
                "error 21)",
                "Zorvik: boxes.json NOT saved: Is a directory (os error 21)",
                "Zorvik: .stopped marker written", "Zorvik: data NOT all saved. Exiting."}));
  EXPECT_EQ(exit_codes(), std::vector<int>{0});

  // Each step on its own.
  brain_save_ = {};
  EXPECT_FALSE(flush_data(*env_));
  EXPECT_EQ(log_lines()[log_lines().size() - 2], "Zorvik: brain.json saved");
  std::filesystem::remove(data() / "boxes.json");
  EXPECT_TRUE(flush_data(*env_));
  EXPECT_EQ(log_lines().back(), "Zorvik: boxes.json saved");
}

// A whole-file write on another thread that is in the middle of its work (its temporary file is
// written, the rename not yet done) when the process is told to end.
std::atomic<bool> g_write_started{false};
std::atomic<bool> g_write_never_ends{false};

void slow_write(const std::filesystem::path&) {
  g_write_started = true;
  if (g_write_never_ends) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  // A slow disk: the write needs a moment longer than the end of the process takes to start.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

// Runs the write and ends the process in a child; gives the child's exit status.
int end_process_during_a_write(const std::filesystem::path& target, bool never_ends,
                               std::chrono::milliseconds wait) {
  const pid_t child = ::fork();
  if (child == 0) {
    g_write_never_ends = never_ends;
    fs::set_atomic_write_hook_for_tests(&slow_write);
    std::thread([target] {
      (void)fs::write_file_atomic(target, R"({"worker_secret":"s3cret"})");
    }).detach();
    for (int i = 0; i < 10000 && !g_write_started; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!g_write_started) ::_exit(3);
    end_process_now(0, wait);
  }
  int status = -1;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
  return status;
}

std::vector<std::string> temp_files_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (fs::is_temp_file_name(e.path().filename().string())) out.push_back(e.path().filename());
  }
  return out;
}

TEST_F(AppTest, TheProcessEndLetsAWriteInFlightFinish) {
  const std::filesystem::path target = data() / "config.json";
  const int status = end_process_during_a_write(target, false, std::chrono::seconds(10));
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(get("config.json"), R"({"worker_secret":"s3cret"})");
  EXPECT_TRUE(temp_files_in(data()).empty());
}

TEST_F(AppTest, TheProcessEndWaitsForAWriteOnlyThatLong) {
  const int status =
      end_process_during_a_write(data() / "config.json", true, std::chrono::milliseconds(50));
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(has("config.json"));
  // What a process cut off this way leaves is removed at the next start.
  EXPECT_EQ(temp_files_in(data()).size(), 1u);
  EXPECT_EQ(store::remove_leftover_temp_files(), 1u);
  EXPECT_TRUE(temp_files_in(data()).empty());
}

TEST_F(AppTest, ExitEventFlushesAndMarks) {
  on_run_event(*env_, platform::RunEvent::Ready);
  on_run_event(*env_, platform::RunEvent::ExitRequested);
  EXPECT_TRUE(log_lines().empty());
  on_run_event(*env_, platform::RunEvent::Exit);
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "Zorvik: exit event \u2014 flushing data...", "Zorvik: brain.json saved",
                             "Zorvik: boxes.json saved", "Zorvik: .stopped marker written"}));
  EXPECT_TRUE(has("brain1/.stopped"));
}

TEST_F(AppTest, CtrlCFlushesMarksStopsTheModelServerAndExitsWithZero) {
  // A child standing for the Shimmy server, started through the processes facility.
  const auto processes = platform::sim::sim_processes(platform_);
  processes->set_programs({platform::sim::ProgramSpec{.program = "/opt/orvela/shimmy", .runs = true}});
  platform::ProcessSpec spec;
  spec.program = "/opt/orvela/shimmy";
  const Result<platform::ProcessId> child = processes->start(spec);
  ASSERT_TRUE(child.ok());
  env_->shimmy->record(local_ai::ShimmyChild{processes, *child});

  on_ctrl_c(*env_);

  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "Zorvik: shutdown signal \u2014 flushing data...",
                             "Zorvik: brain.json saved", "Zorvik: boxes.json saved",
                             "Zorvik: .stopped marker written", "Shimmy stopped",
                             "Zorvik: data saved. Exiting."}));
  EXPECT_EQ(exit_codes(), std::vector<int>{0});
  EXPECT_EQ(get("brain1/.stopped"), "20250314_093000");
  EXPECT_FALSE(env_->shimmy->child().has_value());
  EXPECT_EQ(processes->stopped(), std::vector<platform::ProcessId>{*child})
      << "the model server was stopped by its process id";
  EXPECT_FALSE(processes->state(*child)->running);
}

TEST_F(AppTest, TheExitsFinishARunningRecordingBeforeTheFlush) {
  std::vector<std::chrono::milliseconds> limits;
  bool saved = false;
  env_->finish_recording = [&](std::chrono::milliseconds limit) {
    limits.push_back(limit);
    log_line("finishing the recording");
    return saved;
  };
  on_ctrl_c(*env_);
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "Zorvik: shutdown signal \u2014 flushing data...", "finishing the recording",
                             "Zorvik: brain.json saved", "Zorvik: boxes.json saved",
                             "Zorvik: .stopped marker written", "Zorvik: data NOT all saved. Exiting."}));
  saved = true;
  on_ctrl_c(*env_);
  EXPECT_EQ(log_lines().back(), "Zorvik: data saved. Exiting.");
  on_run_event(*env_, platform::RunEvent::Exit);
  EXPECT_EQ(limits, std::vector<std::chrono::milliseconds>(3, kExitRecordingWait));
}

TEST_F(AppTest, CtrlCWithoutAModelServerPrintsNoStopLine) {
  on_ctrl_c(*env_);
  for (const std::string& l : log_lines()) EXPECT_NE(l, "Shimmy stopped");
  EXPECT_EQ(exit_codes(), std::vector<int>{0});
}

TEST_F(AppTest, ClosingTheMainWindowHidesItAndFlushesInTheBackground) {
  add_context_windows();
  ASSERT_TRUE(shell_->on_window_event("main", [this](platform::WindowEvent& e) {
    on_main_window_event(*env_, e);
  }).ok());
  ASSERT_TRUE(shell_->show("main").ok());
  for (int i = 0; i < 2; ++i) {
    shell_->request_close("main");
    shell_->run_pending();
  }
  auto main = shell_->window("main");
  ASSERT_TRUE(main) << "the window was hidden, not closed";
  EXPECT_FALSE(main->visible);
  EXPECT_TRUE(eventually([&] { return brain_rebuilds_.load() == 2; }));
  EXPECT_TRUE(eventually([&] { return log_lines().size() == 6; }));
  int hidden = 0;
  for (const std::string& l : log_lines()) hidden += l == "Zorvik: window hidden, app stays in tray";
  EXPECT_EQ(hidden, 2);
  EXPECT_FALSE(has("brain1/.stopped")) << "hiding writes no marker";
  EXPECT_FALSE(shell_->exit_requested());
}

TEST_F(AppTest, WhileQuittingACloseRequestClosesTheWindow) {
  add_context_windows();
  ASSERT_TRUE(shell_->on_window_event("main", [this](platform::WindowEvent& e) {
    on_main_window_event(*env_, e);
  }).ok());
  flags().quitting.store(true);
  shell_->request_close("main");
  shell_->run_pending();
  EXPECT_FALSE(shell_->has_window("main"));
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(AppTest, OtherWindowEventsAreIgnored) {
  add_context_windows();
  for (auto kind : {platform::WindowEventKind::Focused, platform::WindowEventKind::Moved,
                    platform::WindowEventKind::Resized, platform::WindowEventKind::Destroyed}) {
    platform::WindowEvent e(kind);
    on_main_window_event(*env_, e);
    EXPECT_FALSE(e.close_prevented());
  }
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(AppTest, TrayShowBringsTheMainWindowBackAndQuitExits) {
  add_context_windows();
  put_main_away(*shell_);
  on_tray_menu_event(*env_, "other");
  on_tray_menu_event(*env_, "Show");
  EXPECT_FALSE(main_is_back(*shell_));
  on_tray_menu_event(*env_, "show");
  EXPECT_TRUE(main_is_back(*shell_));
  EXPECT_FALSE(flags().quitting.load());
  on_tray_menu_event(*env_, "quit");
  EXPECT_TRUE(flags().quitting.load());
  EXPECT_EQ(shell_->exit_code(), std::optional<int>(0));
}

TEST_F(AppTest, OnlyALeftButtonReleaseOnTheTrayIconBringsTheWindowBack) {
  add_context_windows();
  struct Case {
    TrayIconEvent::Kind kind;
    MouseButton button;
    ButtonState state;
    bool brings_back;
  };
  const Case cases[] = {
      {TrayIconEvent::Kind::Click, MouseButton::Left, ButtonState::Up, true},
      {TrayIconEvent::Kind::Click, MouseButton::Left, ButtonState::Down, false},
      {TrayIconEvent::Kind::Click, MouseButton::Right, ButtonState::Up, false},
      {TrayIconEvent::Kind::Click, MouseButton::Middle, ButtonState::Up, false},
      {TrayIconEvent::Kind::DoubleClick, MouseButton::Left, ButtonState::Up, false},
      {TrayIconEvent::Kind::Enter, MouseButton::Left, ButtonState::Up, false},
      {TrayIconEvent::Kind::Move, MouseButton::Left, ButtonState::Up, false},
      {TrayIconEvent::Kind::Leave, MouseButton::Left, ButtonState::Up, false},
  };
  for (const Case& c : cases) {
    put_main_away(*shell_);
    on_tray_icon_event(*env_, TrayIconEvent{c.kind, c.button, c.state, {}});
    EXPECT_EQ(main_is_back(*shell_), c.brings_back)
        << static_cast<int>(c.kind) << " " << static_cast<int>(c.button);
  }
}

TEST_F(AppTest, SecondInstanceBringsTheMainWindowBackInShowRestoreFocusOrder) {
  add_context_windows();
  put_main_away(*shell_);
  shell_->clear_calls();
  on_second_instance(*env_, {"orvela", "--x"}, "/tmp");
  EXPECT_TRUE(main_is_back(*shell_));
  EXPECT_EQ(shell_->calls(),
            (std::vector<std::string>{"show main", "unminimize main", "set_focus main"}));
}

TEST_F(AppTest, HandlersDoNothingWithoutAMainWindow) {
  on_second_instance(*env_, {}, "");
  on_tray_menu_event(*env_, "show");
  on_tray_icon_event(*env_, TrayIconEvent{});
  EXPECT_TRUE(shell_->calls().empty());
}

}  // namespace
}  // namespace orvela::app
