// The replay worker's frame and step loop, run on the test thread on a timeline clock: the ends of
// a run with their texts, memory and clean-up; the pause for the person; takeovers; pop-ups and
// security prompts; the secure desktop; log-in windows; the check after a left click.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "base/fs.h"
#include "base/time.h"
#include "replay/focus.h"
#include "replay_worker_fixture.h"
#include "store/data_dir.h"

namespace orvela::replay {
namespace {

using testing_support::make_step;
using testing_support::type_text_step;

class WorkerTest : public testing_support::ReplayWorkerTest {
 protected:
  // A person's mouse move now, as the hooks would note it.
  void person_moves() {
    desktop_->play(platform::MouseEvent{platform::MouseEvent::Kind::move, platform::PointerButton::left,
                                        platform::Point{5, 5}});
    human().last_human_input_ms.store(now_ms());
  }

  void stop_replay_now() {
    status_->with([](ReplayStatus& s) {
      s.running = false;
      s.current_action = "Stopped by user";
    });
  }

  // A click performer that answers the given results in turn (done when they run out) and calls
  // `then` after each click.
  ClickPerformer clicks(std::vector<ClickResult> results, std::function<void(size_t)> then = {}) {
    auto left = std::make_shared<std::vector<ClickResult>>(std::move(results));
    return [this, left, then](const RunContext&, ReplayJob&, size_t i, std::string_view, bool&) {
      clicked_.push_back(i);
      ClickResult r = ClickResult::done;
      if (!left->empty()) {
        r = left->front();
        left->erase(left->begin());
      }
      if (then) then(i);
      return r;
    };
  }

  bool pill_through_at_ = false;
  size_t awake_at_ = 0;
  bool hooks_at_ = false;
  std::vector<size_t> clicked_;
};

TEST_F(WorkerTest, ARunPerformsItsStepsAndEndsWithTheCompleteTextAndGivesEverythingBack) {
  clock_line_->at(3100, [&] {
    pill_through_at_ = pill_click_through();
    awake_at_ = desktop_->keep_awake_requests();
    hooks_at_ = human().hooks_active.load();
  });
  run(job({make_step("wait", "Untitled - Notes", 700), type_text_step("hello")}));

  EXPECT_TRUE(pill_through_at_) << "the pill lets clicks through during the run";
  EXPECT_EQ(awake_at_, 1u) << "the machine is kept awake during the run";
  EXPECT_TRUE(hooks_at_);

  const ReplayStatus s = status_->get();
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.current_step, 2u);
  EXPECT_EQ(s.current_action, "Replay complete ✓ (run #1, 0 failures learned)");
  EXPECT_FALSE(s.error.has_value());
  for (const char* text : {"Starting in 3 seconds...", "Starting in 2 seconds...",
                           "Starting in 1 seconds...", "Step 1/2: Opening Notes...",
                           "Step 1/2: wait in Notes", "Step 2/2: Opening Notes...", "Typing: hello"}) {
    EXPECT_TRUE(saw(text)) << text;
  }
  EXPECT_EQ(control_text("Untitled - Notes", "body"), "hello");
  EXPECT_TRUE(logged("📊 run completed — sending replay_success (end_state_ok=true)"));
  EXPECT_TRUE(logged("> STEP 1/2 read/wait - app='Notes' type='wait'"));

  const store::ReplayMemory m = memory();
  EXPECT_EQ(m.run_count, 1u);
  EXPECT_EQ(m.last_run, "20250314_093000");
  EXPECT_FALSE(m.last_incomplete_step.has_value());
  expect_given_back();
  EXPECT_EQ(shell_->window("recorder")->pill_style_applied, 1)
      << "styled when made click-through, not at the normal end";

  // Countdown, focus pause, the wait, the delay before the next step, focus pause, five characters,
  // the pause after typing, the pause before the end-state check.
  const std::vector<int64_t> expected = {1000, 1000, 1000, 300, 700, 800, 300,
                                         20,   20,   20,   20,  20,  500, 500};
  EXPECT_EQ(clock_line_->sleeps(), expected);
}

TEST_F(WorkerTest, AnEndStateThatIsNotConfirmedIsARunWithProblems) {
  clock_line_->at(3400, [&] { desktop_->focus(*window("Sign in - Bank")); });
  run(job({make_step("wait", "Untitled - Notes", 700)}));
  const std::string problems = "Replay finished with problems — its end state was not confirmed (run #1)";
  EXPECT_EQ(status_->get().current_action, problems);
  EXPECT_EQ(status_->get().error, problems) << "the pages tell a run with problems by its error";
  EXPECT_TRUE(logged("📊 run finished with its end state not confirmed — sending replay_failed"));
  EXPECT_FALSE(logged_containing("replay_success"));
  EXPECT_TRUE(logged("End-state check: expected 'Notes', got 'Bank' — ✗ FAIL"));
  expect_given_back();
}

// The end the person reached is the one looked for: the application in front at the recording's
// stop, or, when the task's last window had closed then, that no window of it is in front.
TEST_F(WorkerTest, TheEndStateIsWhereThePersonsTaskEnded) {
  enum class Then { close_notes, bank_in_front, notes_in_front };
  struct Case {
    const char* what;
    std::optional<std::string> end_app;
    Then then;
    bool confirmed;
  };
  for (const Case& c :
       {Case{"ended with its window closed, and so did the run", std::string(), Then::close_notes, true},
        Case{"ended with its window closed; it is open, behind the bank", std::string(), Then::bank_in_front, true},
        Case{"ended with its window closed, but it is still in front", std::string(), Then::notes_in_front, false},
        Case{"ended in front of the bank's sign-in", std::string("Bank"), Then::bank_in_front, true},
        Case{"ended in front of the notes, the bank is in front", std::string("Notes"), Then::bank_in_front,
             false}}) {
    SCOPED_TRACE(c.what);
    begin_case();
    // During the step's wait, after the notes were brought forward.
    clock_line_->at(clock_line_->elapsed_ms() + 3400, [&] {
      if (c.then == Then::close_notes) {
        desktop_->close_window(*window("Untitled - Notes"));
      } else if (c.then == Then::bank_in_front) {
        desktop_->focus(*window("Sign in - Bank"));
      }
    });
    ReplayJob j = job({make_step("wait", "Untitled - Notes", 700)});
    j.end_app = c.end_app;
    run(std::move(j));
    if (c.confirmed) {
      EXPECT_EQ(status_->get().current_action, "Replay complete ✓ (run #1, 0 failures learned)");
    } else {
      EXPECT_EQ(status_->get().error,
                std::optional<std::string>("Replay finished with problems — its end state was not confirmed (run #1)"));
    }
  }
}

TEST_F(WorkerTest, NoStepsOrAResumePastTheEndEndNormallyWithoutAStep) {
  struct Case {
    size_t steps;
    std::optional<uint64_t> resume;
  };
  for (const Case c : {Case{0, std::nullopt}, Case{2, 2}, Case{2, 7}}) {
    SCOPED_TRACE(std::to_string(c.steps) + " steps");
    begin_case();
    std::vector<store::BehaviorStep> steps(c.steps, make_step("wait", "Untitled - Notes", 300));
    ReplayJob j = job(std::move(steps));
    j.resume_step = c.resume;
    j.memory.last_incomplete_step = 1;
    run(std::move(j));
    EXPECT_FALSE(saw_starting_with("Step ")) << "no step performed";
    EXPECT_EQ(status_->get().current_action, "Replay complete ✓ (run #1, 0 failures learned)");
    EXPECT_FALSE(memory().last_incomplete_step.has_value());
    EXPECT_EQ(clock_line_->sleeps(), (std::vector<int64_t>{1000, 1000, 1000, 500}));
    expect_given_back();
  }
}

TEST_F(WorkerTest, AStepInTheProgramsOwnWindowIsSkippedAfterItsIndexIsSaved) {
  std::optional<uint64_t> saved_at_end;
  clock_line_->at(4500, [&] { saved_at_end = store::load_resume_point(kPatternId); });
  const ClickPerformer click = clicks({});
  run(job({make_step("wait", "Untitled - Notes", 700), make_step("click", "Settings - Orvela")}),
      &click);
  EXPECT_EQ(saved_at_end, std::optional<uint64_t>(1));
  EXPECT_TRUE(clicked_.empty()) << "nothing clicked in the own window";
  EXPECT_FALSE(saw_starting_with("Step 2/2"));
  EXPECT_EQ(status_->get().current_step, 1u);
  EXPECT_FALSE(memory().last_incomplete_step.has_value());
}

TEST_F(WorkerTest, AStopEndsTheRunAtTheNextStepStartKeepingItsResumePoint) {
  struct Case {
    int64_t stop_at;
    std::optional<uint64_t> resume;
    bool memory_file;
  };
  const std::string file = memory_file();
  for (const Case c : {Case{1500, std::nullopt, false}, Case{3100, 0, true}}) {
    SCOPED_TRACE(c.stop_at);
    begin_case();
    clock_line_->at(clock_line_->elapsed_ms() + c.stop_at, [&] { stop_replay_now(); });
    run(job({make_step("wait", "Untitled - Notes", 700), type_text_step("never")}));
    const ReplayStatus s = status_->get();
    EXPECT_FALSE(s.running);
    EXPECT_EQ(s.current_action, "Stopped by user");
    EXPECT_FALSE(s.error.has_value());
    EXPECT_TRUE(logged("📊 run cancelled — sending replay_cancelled"));
    EXPECT_FALSE(logged_containing("replay_success"));
    EXPECT_EQ(has(file), c.memory_file);
    EXPECT_EQ(memory().last_incomplete_step, c.resume);
    EXPECT_EQ(control_text("Untitled - Notes", "body"), "") << "the second step never ran";
    expect_given_back();
  }
}

TEST_F(WorkerTest, AStopDuringTheLastStepIsNoSuccess) {
  clock_line_->at(3100, [&] { stop_replay_now(); });
  run(job({make_step("wait", "Untitled - Notes", 700)}));
  EXPECT_EQ(status_->get().current_action, "Stopped by user");
  EXPECT_TRUE(logged("📊 run cancelled — sending replay_cancelled"));
  EXPECT_FALSE(logged_containing("replay_success"));
  EXPECT_EQ(memory().last_incomplete_step, std::optional<uint64_t>(0)) << "the resume point is kept";
  expect_given_back();
}

TEST_F(WorkerTest, ThePersonsInputPausesTheRunUntilThreeSecondsAfterIt) {
  // The input comes at 3.3 s (the end of the first step's focus pause); the second step starts at
  // 4 s, 0.7 s later.
  bool pill_through_in_pause = true;
  clock_line_->at(3200, [&] { person_moves(); });
  clock_line_->at(4100, [&] { pill_through_in_pause = pill_click_through(); });
  shell_->clear_calls();
  // The step in the program's own window leaves "Resuming…" in place until the end.
  run(job({make_step("wait", "Untitled - Notes", 700), make_step("click", "Settings - Orvela")}));

  EXPECT_TRUE(saw("⏸ Paused — you're in control. Resuming when you stop…"));
  EXPECT_TRUE(saw("Resuming…"));
  EXPECT_FALSE(pill_through_in_pause) << "the person can use the pill while paused";
  // Polled every 200 ms from 4 s; resumed at 6.4 s, the first poll 3 s after the input.
  const std::vector<int64_t> expected = {1000, 1000, 1000, 300, 700, 200, 200, 200, 200, 200,
                                         200,  200,  200,  200, 200, 200, 200, 500};
  EXPECT_EQ(clock_line_->sleeps(), expected);
  EXPECT_FALSE(logged_containing("P14: human input")) << "the input is 3 s old by then";
  EXPECT_EQ(status_->get().current_action, "Replay complete ✓ (run #1, 0 failures learned)");
  shell_->run_pending();
  std::vector<std::string> pill_calls;
  for (const auto& c : shell_->calls()) {
    if (c.find("recorder") != std::string::npos) pill_calls.push_back(c);
  }
  EXPECT_EQ(pill_calls, (std::vector<std::string>{
                            "set_ignore_cursor_events recorder true", "apply_pill_style recorder",
                            "set_ignore_cursor_events recorder false", "apply_pill_style recorder",
                            "set_ignore_cursor_events recorder true", "apply_pill_style recorder",
                            "set_ignore_cursor_events recorder false"}))
      << "click-through at the start and after the pause; clickable in the pause and at the end";
  expect_given_back();
}

TEST_F(WorkerTest, InputTwoSecondsOldIsLoggedButDoesNotPause) {
  clock_line_->at(1000, [&] { person_moves(); });
  run(job({make_step("wait", "Untitled - Notes", 700)}));
  EXPECT_FALSE(saw("⏸ Paused — you're in control. Resuming when you stop…"));
  EXPECT_TRUE(logged("P14: human input 2000ms ago (pause threshold 2000ms - NOT paused, too old)"));
}

TEST_F(WorkerTest, AStopDuringThePauseCancelsWithinTwoHundredMilliseconds) {
  clock_line_->at(2900, [&] { person_moves(); });
  clock_line_->at(3500, [&] { stop_replay_now(); });
  run(job({make_step("wait", "Untitled - Notes", 700)}));
  EXPECT_GE(clock_line_->elapsed_ms(), 3500);
  EXPECT_LE(clock_line_->elapsed_ms(), 3600);
  EXPECT_EQ(status_->get().current_action, "Stopped by user");
  EXPECT_TRUE(logged("📊 run cancelled — sending replay_cancelled"));
  EXPECT_FALSE(has(memory_file()))
      << "the step never started";
  expect_given_back();
}

TEST_F(WorkerTest, AStaleTakeoverFlagDoesNotPauseANewRun) {
  human().takeover.store(true);
  run(job({make_step("wait", "Untitled - Notes", 700)}));
  EXPECT_FALSE(saw("⏸ Human takeover detected — paused. Recording your correction..."));
  EXPECT_FALSE(has("brain1/task_memory.jsonl"));
  EXPECT_EQ(status_->get().current_action, "Replay complete ✓ (run #1, 0 failures learned)");
}

TEST_F(WorkerTest, ATakeoverDuringAStepPausesFiveSecondsAndNotesTheCorrection) {
  clock_line_->at(3100, [&] { human().takeover.store(true); });
  run(job({make_step("wait", "Untitled - Notes", 700)}));
  EXPECT_TRUE(saw("⏸ Human takeover detected — paused. Recording your correction..."));
  EXPECT_TRUE(logged("P14: Human takeover — pausing replay, correction recorded as training data"));
  const std::vector<int64_t> expected = {1000, 1000, 1000, 300, 5000, 700, 500};
  EXPECT_EQ(clock_line_->sleeps(), expected);
  EXPECT_EQ(get("brain1/task_memory.jsonl"),
            R"({"app":"Notes","failed_step":"step_0","ts":1741944608300,"type":"procedural_memory","worked_instead":"human_takeover"})"
            "\n");
}

TEST_F(WorkerTest, KnownPopupsGetOneEnterWhileSecurityPromptsWaitForThePerson) {
  struct Case {
    std::string title;
    bool confirmed;
  };
  const Case cases[] = {
      {"Microsoft Visual C++ Runtime Library", true},
      {"Program Compatibility Assistant", true},
      {"User Account Control - Do you want to allow this app", false},
      {"WINDOWS SECURITY ALERT", false},
      {"Open File - Security Warning", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    begin_case();
    const int64_t t0 = clock_line_->elapsed_ms();
    clock_line_->at(t0 + 3100, [&] {
      sim("open_window", R"({"window":{"title":")" + c.title +
                             R"(","exe":"C:\\Windows\\System32\\prompt.exe","rect":[600,300,400,200]}})");
    });
    // The person answers a security prompt after about three seconds.
    if (!c.confirmed) {
      clock_line_->at(t0 + 6000, [&] { desktop_->dismiss_window(*window(c.title)); });
    }
    run(job({make_step("wait", "Untitled - Notes", 700)}));
    const auto keys = injected_keys();
    if (c.confirmed) {
      EXPECT_EQ(keys, (std::vector<std::string>{"vk13 down", "vk13 up"}));
      EXPECT_TRUE(logged("Brain 2: auto-dismissed popup: " + c.title));
      EXPECT_FALSE(saw("🔒 Windows is asking for permission — please click Yes to continue"));
      // The pop-up of this desktop does not close on Enter: it is still in front at the end.
      EXPECT_EQ(status_->get().current_action,
                "Replay finished with problems — its end state was not confirmed (run #1)");
    } else {
      EXPECT_TRUE(keys.empty()) << "a security prompt is never confirmed";
      EXPECT_TRUE(saw("🔒 Windows is asking for permission — please click Yes to continue"));
      EXPECT_TRUE(logged("P30: UAC prompt dismissed — resuming replay"));
      EXPECT_GE(clock_line_->elapsed_ms() - t0, 6000);
      EXPECT_EQ(status_->get().current_action, "Replay complete ✓ (run #1, 0 failures learned)");
    }
    expect_given_back();
  }
}

TEST_F(WorkerTest, ASecurityPromptLeftOpenFailsTheRunAfterSixtySeconds) {
  clock_line_->at(3100, [&] {
    sim("open_window", R"({"window":{"title":"User Account Control","exe":"consent.exe"}})");
  });
  run(job({make_step("wait", "Untitled - Notes", 700), type_text_step("never")}));
  const ReplayStatus s = status_->get();
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.error, std::optional<std::string>(
                         "Replay paused too long waiting for a Windows permission prompt."));
  EXPECT_TRUE(logged("📊 run failed — sending replay_failed"));
  EXPECT_EQ(memory().last_incomplete_step, std::optional<uint64_t>(0));
  EXPECT_EQ(control_text("Untitled - Notes", "body"), "");
  expect_given_back();
}

TEST_F(WorkerTest, TheSecureDesktopHoldsTheRunUntilItGoes) {
  clock_line_->at(3100, [&] { desktop_->set_input_desktop_name("Winlogon"); });
  clock_line_->at(10000, [&] { desktop_->set_input_desktop_name("Default"); });
  run(job({make_step("wait", "Untitled - Notes", 700)}));
  EXPECT_TRUE(saw("🔒 Windows is asking for permission — please click Yes to continue"));
  EXPECT_TRUE(logged("P30: UAC prompt dismissed — resuming replay"));
  EXPECT_EQ(status_->get().current_action, "Replay complete ✓ (run #1, 0 failures learned)");
  // Polls every 500 ms from 3.3 s; the one ending at 10.3 s finds the desktop back.
  EXPECT_EQ(clock_line_->elapsed_ms(), 10300 + 500 + 700 + 500);
}

TEST_F(WorkerTest, TheSecureDesktopFailsTheRunAfterMoreThanSixtyWholeSeconds) {
  clock_line_->at(3100, [&] { desktop_->set_input_desktop_name("Winlogon"); });
  run(job({make_step("wait", "Untitled - Notes", 700), type_text_step("never")}));
  EXPECT_EQ(clock_line_->elapsed_ms(), 3300 + 61000);
  const ReplayStatus s = status_->get();
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.current_action, "🔒 Windows is asking for permission — please click Yes to continue");
  EXPECT_EQ(s.error, std::optional<std::string>(
                         "Replay paused too long waiting for a Windows permission prompt."));
  EXPECT_TRUE(logged("📊 run failed — sending replay_failed"));
  EXPECT_EQ(memory().last_incomplete_step, std::optional<uint64_t>(0));
  EXPECT_EQ(memory().run_count, 1u);
  expect_given_back();
}

TEST_F(WorkerTest, ALogInWindowWaitsUntilItsTitleChangesOrSixtySecondsPass) {
  struct Case {
    std::optional<int64_t> signed_in_at;
    int64_t resumed_at;
    bool logged_complete;
  };
  // Polls every 2 s from 3.3 s; a change seen at 9.3 s resumes after 1 s more; without one the
  // step goes on at 65.3 s.
  for (const Case c : {Case{9000, 10300, true}, Case{std::nullopt, 65300, false}}) {
    SCOPED_TRACE(c.resumed_at);
    begin_case();
    desktop_->focus(*window("Sign in - Bank"));
    const int64_t t0 = clock_line_->elapsed_ms();
    if (c.signed_in_at) {
      clock_line_->at(t0 + *c.signed_in_at,
                      [&] { desktop_->set_title(*window("Sign in - Bank"), "Accounts - Bank"); });
    }
    int64_t waited_from = -1;
    clock_line_->on_each_sleep([&](int64_t began) {
      note_action();
      if (waited_from < 0 && status_->get().current_action == "Step 1/1: wait in Bank") {
        waited_from = began;
      }
    });
    const size_t lines_before = log_lines().size();
    run_replay(run_, job({make_step("wait", "Sign in - Bank", 700)}, "Bank"));
    EXPECT_TRUE(saw("🔐 Login detected — please sign in, then replay resumes automatically"));
    const auto lines = log_lines();
    EXPECT_EQ(std::count(lines.begin() + static_cast<long>(lines_before), lines.end(),
                         "Login complete — resuming replay"),
              c.logged_complete ? 1 : 0);
    EXPECT_EQ(waited_from - t0, c.resumed_at);
    EXPECT_TRUE(logged("> STEP 1/1 read/wait - app='Bank' type='wait'"));
  }
}

TEST_F(WorkerTest, AfterALeftClickTheWindowInFrontIsCheckedAgainstTheWorkflow) {
  struct Case {
    std::string name;
    std::string front_after_click;  // "" leaves the window in front as it is
    std::string next_title;
    bool wrong;
  };
  const Case cases[] = {
      {"the next step's application", "", "Untitled - Notes", false},
      {"an application of the pattern", "Sign in - Bank", "Untitled - Notes", false},
      {"another application", "Calculator", "Sign in - Bank", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    begin_case();
    sim("open_window", R"({"window":{"title":"Calculator","exe":"calc.exe"},"front":false})");
    const ClickPerformer click = clicks({ClickResult::done}, [&](size_t) {
      if (!c.front_after_click.empty()) desktop_->focus(*window(c.front_after_click));
    });
    store::BehaviorStep first = make_step("click", "Untitled - Notes", 100);
    run(job({first, make_step("wait", c.next_title, 700)}), &click);
    const auto sleeps = clock_line_->sleeps();
    const auto starts_with = [&](const std::vector<int64_t>& head) {
      return sleeps.size() >= head.size() && std::equal(head.begin(), head.end(), sleeps.begin());
    };
    if (c.wrong) {
      EXPECT_TRUE(logged("Reflection: expected 'Bank', got 'Calculator' — outside workflow"));
      EXPECT_TRUE(saw("⚠️ Wrong screen — auto-recovering, switching to Bank..."));
      EXPECT_FALSE(starts_with((std::vector<int64_t>{1000, 1000, 1000, 300, 150, 800})))
          << "no settle pause after a wrong screen";
    } else {
      EXPECT_TRUE(starts_with((std::vector<int64_t>{1000, 1000, 1000, 300, 150, 800})))
          << "the click's recorded 100 ms, at least 150, then the pause before the next step";
    }
  }
}

TEST_F(WorkerTest, AMiddleOrRightClickEndsItsStepWithoutCheckOrDelay) {
  for (const bool middle : {true, false}) {
    begin_case();
    store::BehaviorStep click_step = make_step("click", "Untitled - Notes", 100);
    (middle ? click_step.middle_click_count : click_step.right_click_count) = 1;
    const ClickPerformer click = clicks({ClickResult::done});
    run(job({click_step, make_step("wait", "Untitled - Notes", 700)}), &click);
    EXPECT_EQ(clock_line_->sleeps(), (std::vector<int64_t>{1000, 1000, 1000, 300, 300, 700, 500}));
    }
}

TEST_F(WorkerTest, AClickStepThatStopsTheRunEndsItAsFailedKeepingItsResumePoint) {
  const ClickPerformer click = clicks({ClickResult::not_done, ClickResult::end_of_run}, [&](size_t i) {
    if (i != 1) return;
    status_->with([](ReplayStatus& s) {
      s.error = "Replay stopped at step 2 — the screen didn't match the recording. Try re-recording this task.";
      s.current_action = "⛔ Stopped at step 2 — screen didn't match";
    });
  });
  run(job({make_step("click", "Untitled - Notes"), make_step("click", "Untitled - Notes"),
           type_text_step("never")}),
      &click);
  EXPECT_EQ(clicked_, (std::vector<size_t>{0, 1}));
  const ReplayStatus s = status_->get();
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.current_action, "⛔ Stopped at step 2 — screen didn't match");
  EXPECT_EQ(s.error, std::optional<std::string>("Replay stopped at step 2 — the screen didn't match "
                                                "the recording. Try re-recording this task."));
  EXPECT_TRUE(logged("📊 run stopped — sending replay_failed (end_state_ok=true)"));
  EXPECT_FALSE(logged_containing("replay_success"));
  EXPECT_EQ(memory().last_incomplete_step, std::optional<uint64_t>(1));
  EXPECT_EQ(control_text("Untitled - Notes", "body"), "");
  expect_given_back();
}

TEST_F(WorkerTest, ARunStoppedByAClickStepWithoutAReasonStillEndsWithAnError) {
  const ClickPerformer click = clicks({ClickResult::end_of_run});
  run(job({make_step("click", "Untitled - Notes"), type_text_step("never")}), &click);
  const ReplayStatus s = status_->get();
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.error, std::optional<std::string>("Replay stopped at step 1 before its end"));
  EXPECT_EQ(memory().last_incomplete_step, std::optional<uint64_t>(0));
}

// The typing after a click that was not done was meant for the control it did not click: it is not
// typed into whatever has the focus. A click that was done lets the typing after it go again.
TEST_F(WorkerTest, AClickStepWithoutARecordedIdentityIsNotDoneAndNeitherIsTheTypingAfterIt) {
  store::BehaviorStep body = make_step("click", "Untitled - Notes", 100);
  body.click_x = 300;
  body.click_y = 200;
  body.click_count = 1;
  body.click_labels = {"body"};
  run(job({make_step("click", "Untitled - Notes"), type_text_step("after"), body, type_text_step("later")}));
  EXPECT_TRUE(logged("▶ STEP 1/4 NOT DONE (no action performed) — app='Notes'"));
  EXPECT_TRUE(logged("> STEP 2/4 type NOT DONE - Not typed: the control it was typed into was not clicked"));
  EXPECT_EQ(control_text("Untitled - Notes", "body"), "later");
  EXPECT_EQ(status_->get().steps_not_done, (std::vector<uint32_t>{1, 2}));
}

// A click that was not done, or that had no effect, holds back the typing of its application that
// follows it, up to the next step that is done: each step held back is one that did not work, with
// its failure entry. Steps not done in between (a drag from nowhere, typing in a window that cannot
// be brought forward) do not end the hold; a step that was done does.
TEST_F(WorkerTest, TheTypingAfterAClickThatDidNotTakeIsHeldBackUpToTheNextStepDone) {
  store::BehaviorStep drag_from_nowhere = make_step("drag", "Untitled - Notes");
  drag_from_nowhere.drag_to_x = 300;
  drag_from_nowhere.drag_to_y = 300;
  store::BehaviorStep scroll = make_step("scroll", "Untitled - Notes", 100);
  scroll.scroll_count = 1;
  struct Case {
    const char* name;
    ClickResult click;
    store::BehaviorStep between;
    std::string typed;
    std::vector<uint32_t> not_done;
    std::vector<uint64_t> held_back;  // the type steps with the entry that says so
  };
  const Case cases[] = {
      {"no effect, then typing", ClickResult::no_effect, type_text_step("a"), "", {1, 2, 3}, {1, 2}},
      {"not done, then typing", ClickResult::not_done, type_text_step("a"), "", {1, 2, 3}, {1, 2}},
      {"no effect, a drag not done", ClickResult::no_effect, drag_from_nowhere, "", {1, 2, 3}, {2}},
      {"no effect, typing elsewhere not done", ClickResult::no_effect, type_text_step("p", "Untitled - Paint"), "",
       {1, 2, 3}, {2}},
      {"not done, a wait done", ClickResult::not_done, make_step("wait", "Untitled - Notes", 300), "b", {1}, {}},
      {"no effect, a scroll done", ClickResult::no_effect, scroll, "b", {1}, {}},
      {"a click done", ClickResult::done, type_text_step("a"), "ab", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    begin_case();
    clicked_.clear();
    const ClickPerformer click = clicks({c.click});
    run(job({make_step("click", "Untitled - Notes"), c.between, type_text_step("b")}), &click);
    EXPECT_EQ(control_text("Untitled - Notes", "body"), c.typed);
    EXPECT_EQ(status_->get().steps_not_done, c.not_done);
    std::vector<uint64_t> held_back;
    for (const store::StepFailure& f : memory().failures) {
      if (f.error == kTypingAfterMissedClick) {
        EXPECT_EQ(f.action_type, "type");
        held_back.push_back(f.step_index);
      }
    }
    EXPECT_EQ(held_back, c.held_back);
  }
}

// Makes the atomic writes fail after their temporary file is written: those of the resume-point
// file, and with `g_lose_memory` those of the replay memory too. The files keep what they held.
std::atomic<bool> g_lose_resume{false};
std::atomic<bool> g_lose_memory{false};
void lose_replay_temps(const std::filesystem::path& temp) {
  const std::string name = temp.filename().string();
  const std::string id = testing_support::kPatternId;
  const bool resume = name.starts_with(id + ".resume.tmp-");
  const bool memory = name.starts_with(id + ".json.tmp-");
  if ((g_lose_resume && resume) || (g_lose_memory && memory)) std::filesystem::remove(temp);
}

// A resume point that cannot be written to its own file is kept in the whole replay memory, saved at
// once, and the older file that would win over it goes: read in the middle of the run (as after a
// kill), the point is the step in progress or the next one, never an earlier step that was done.
// When the memory cannot be written either, the log says that an older point may stand.
TEST_F(WorkerTest, AResumePointThatCannotBeWrittenIsKeptInTheWholeMemory) {
  struct Case {
    const char* name;
    bool memory_fails;
  };
  for (const Case& c : {Case{"the memory can be written", false}, Case{"neither can be written", true}}) {
    SCOPED_TRACE(c.name);
    begin_case();
    // An earlier run stopped at the first step.
    ASSERT_TRUE(store::save_resume_point(testing_support::kPatternId, 0).ok());
    const size_t mark = log_lines().size();
    g_lose_resume = true;
    g_lose_memory = c.memory_fails;
    fs::set_atomic_write_hook_for_tests(&lose_replay_temps);
    std::optional<uint64_t> read_mid_run;
    uint32_t step_then = 0;
    std::vector<store::BehaviorStep> steps;
    for (int k = 0; k < 6; ++k) steps.push_back(make_step("wait", "Untitled - Notes", 700));
    const int64_t start = clock_line_->elapsed_ms();
    clock_line_->at(start + 3000 + 3 * 1800 + 500, [&] {
      step_then = status_->get().current_step;
      read_mid_run = store::load_resume_point(testing_support::kPatternId);
    });
    run(job(steps));
    fs::set_atomic_write_hook_for_tests(nullptr);
    g_lose_resume = g_lose_memory = false;

    ASSERT_EQ(step_then, 4u) << "read during the fourth step";
    std::vector<std::string> lines = log_lines();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(mark));
    const auto count = [&](const std::string& part) {
      return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return text::contains(l, part); });
    };
    EXPECT_EQ(count("Replay: the resume point could not be saved: "), 1) << "said once";
    if (!c.memory_fails) {
      EXPECT_EQ(read_mid_run, std::optional<uint64_t>(3));
      EXPECT_FALSE(std::filesystem::exists(store::resume_point_file(testing_support::kPatternId)));
      EXPECT_EQ(count("could not be kept in the replay memory either"), 0);
      // The run reached its end: no point stands.
      EXPECT_EQ(store::load_resume_point(testing_support::kPatternId), std::nullopt);
    } else {
      EXPECT_EQ(count("Replay: the resume point could not be kept in the replay memory either, an older one may "
                      "stand"),
                1);
    }
  }
}

TEST_F(WorkerTest, AFirstStepWhoseApplicationCannotBeStartedFailsTheRun) {
  load_scene(testing_support::kNotesScene);
  desktop_->clear_injected_input();
  run(job({make_step("wait", "Untitled - Paint", 700), type_text_step("never")}, "Paint"));
  const ReplayStatus s = status_->get();
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.error, std::optional<std::string>("Paint not found — please install it and try again."));
  EXPECT_TRUE(logged("📊 run failed — sending replay_failed"));
  EXPECT_EQ(memory().last_incomplete_step, std::optional<uint64_t>(0));
  EXPECT_EQ(control_text("Untitled - Notes", "body"), "");
  expect_given_back();
}

TEST_F(WorkerTest, ATypeStepWhoseApplicationIsNotInFrontTypesNothingAndIsNotedAsFailed) {
  load_scene(testing_support::kNotesScene);
  ReplayJob j = job({make_step("wait", "Untitled - Notes", 700), type_text_step("lost", "Untitled - Paint"),
                     type_text_step("kept")});
  j.memory.failures.push_back(store::StepFailure{1, "click", std::string("Canvas"), "click_failed", 5, 1});
  run(std::move(j));
  EXPECT_EQ(control_text("Untitled - Notes", "body"), "kept");
  const store::ReplayMemory m = memory();
  ASSERT_EQ(m.failures.size(), 2u);
  EXPECT_EQ(m.failures[1].step_index, 1u);
  EXPECT_EQ(m.failures[1].action_type, "type");
  EXPECT_FALSE(m.failures[1].label.has_value());
  EXPECT_EQ(m.failures[1].error, "Could not bring Paint to the front");
  EXPECT_EQ(m.failures[1].retry_count, 2u);
  // A run that typed nothing for one of its steps is not complete.
  EXPECT_EQ(status_->get().current_action, "Replay finished with problems — 1 of 3 steps did not work (run #1)");
  EXPECT_EQ(status_->get().steps_not_done, (std::vector<uint32_t>{2}));
}

TEST(NamesMatch, EitherLowerCasedNameContainsTheOther) {
  EXPECT_TRUE(names_match("Notes", "notes"));
  EXPECT_TRUE(names_match("Microsoft Excel", "EXCEL"));
  EXPECT_TRUE(names_match("excel", "Microsoft Excel"));
  EXPECT_TRUE(names_match("", "Anything"));
  EXPECT_FALSE(names_match("Notes", "Bank"));
  EXPECT_TRUE(names_match("ÉDITEUR", "éditeur"));
}

}  // namespace
}  // namespace orvela::replay
