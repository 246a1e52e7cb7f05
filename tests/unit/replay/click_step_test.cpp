// The click step on the simulated desktop and a timeline clock, driven directly and through the
// worker: the brain rule it follows, the skip after earlier failures, failed clicks (a destructive
// one ends the run), middle and right clicks, and the checks after a click.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/image/image.h"
#include "store/brain.h"
#include "replay/click.h"
#include "replay_worker_fixture.h"
#include "store/replay_memory.h"
#include "support/post_endpoint.h"

namespace orvela::replay {
namespace {

using testing_support::make_step;
using testing_support::type_text_step;

store::BrainRule rule(std::string trigger_app, float confidence,
                         std::optional<std::string> target = std::nullopt) {
  store::BrainRule r;
  r.trigger_app = std::move(trigger_app);
  r.action_type = "click";
  r.action_target = std::move(target);
  r.confidence = confidence;
  return r;
}

// The brain holds these rules and nothing else.
void save_rules(std::vector<store::BrainRule> rules) {
  store::BrainKnowledge brain;
  brain.rules = std::move(rules);
  store::save_brain(brain);
}

TEST(BrainRuleScore, ConfidenceApplicationScreenWordsAndTaskType) {
  struct Case {
    const char* name;
    store::BrainRule rule;
    std::string app;
    std::vector<std::string> words;
    std::string task_type;
    std::optional<float> score;
  };
  const Case cases[] = {
      {"below 0.3", rule("Notes", 0.25f), "Notes", {}, "", std::nullopt},
      {"0.3 itself", rule("Notes", 0.3f), "Notes", {}, "", 0.3f},
      {"the application in another case", rule("NOTES", 0.5f), "Notes", {}, "", 0.5f},
      {"the trigger inside the application", rule("excel", 0.5f), "Microsoft Excel", {}, "", 0.5f},
      {"the application inside the trigger", rule("Notes Pro", 0.5f), "Notes", {}, "", std::nullopt},
      {"another application", rule("Bank", 0.9f), "Notes", {}, "", std::nullopt},
      {"the target on the screen", rule("Notes", 0.5f, "Save"), "Notes", {"File", "save"}, "", 0.75f},
      {"a word holding the target", rule("Notes", 0.5f, "Save"), "Notes", {"Save As"}, "", 0.75f},
      {"a word inside the target", rule("Notes", 0.5f, "Save file"), "Notes", {"FILE"}, "", 0.75f},
      {"the target not on the screen", rule("Notes", 0.5f, "Save"), "Notes", {"Open"}, "", 0.5f},
      {"no target", rule("Notes", 0.5f), "Notes", {"Save"}, "", 0.5f},
      {"the task type in the trigger", rule("email client", 0.5f), "Email Client", {}, "email", 0.6f},
      {"the task type compared as stored", rule("email client", 0.5f), "Email Client", {}, "Email", 0.5f},
      {"both bonuses", rule("email client", 0.5f, "Send"), "Email Client", {"Send"}, "email", 0.9f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<float> got = brain_rule_score(c.rule, c.app, c.words, c.task_type);
    ASSERT_EQ(got.has_value(), c.score.has_value());
    if (got) {
      EXPECT_FLOAT_EQ(*got, *c.score);
    }
  }
}

TEST(BestBrainRule, TheHighestScoreWinsAndTheFirstOfEqualScores) {
  struct Case {
    const char* name;
    std::vector<store::BrainRule> rules;
    std::optional<size_t> best;
  };
  const Case cases[] = {
      {"none", {}, std::nullopt},
      {"0.25 is never chosen", {rule("Notes", 0.25f, "Save")}, std::nullopt},
      {"0.3 can be", {rule("Notes", 0.25f, "Save"), rule("Notes", 0.3f, "Open")}, 1},
      {"0.5 × 1.5 beats 0.6", {rule("Notes", 0.5f, "Save"), rule("Notes", 0.6f, "Open")}, 0},
      {"in either order", {rule("Notes", 0.6f, "Open"), rule("Notes", 0.5f, "Save")}, 1},
      {"equal scores keep the first", {rule("Notes", 0.6f, "Open"), rule("Notes", 0.6f, "Close")}, 0},
      {"another application's rule is left out", {rule("Bank", 0.9f), rule("Notes", 0.4f)}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(best_brain_rule(c.rules, "Notes", {"Save"}, ""), c.best);
  }
}

TEST(IsDestructiveLabel, AnyDestructiveWordInAnyCase) {
  EXPECT_FALSE(is_destructive_label(std::nullopt));
  EXPECT_FALSE(is_destructive_label(std::string("")));
  EXPECT_FALSE(is_destructive_label(std::string("Save")));
  for (const char* label : {"Delete file", "REMOVE", "Clear all", "Reset", "Format disk", "Uninstall",
                            "Drop table", "Erase", "Wipe", "Terminate process", "Undelete"}) {
    EXPECT_TRUE(is_destructive_label(std::string(label))) << label;
  }
}

// The notes window with controls to click: a caption that does nothing when clicked, a button that
// takes the focus, a decoy button that does nothing, the OK button that has the focus far from the
// others, and an Export button showing a picture that opens a window where the button stands once
// it has moved 150 pixels to the right.
constexpr const char* kClickScene = R"({
  "screen": {"width": 1920, "height": 1080},
  "windows": [
    {"title": "Untitled - Notes", "exe": "C:\\Program Files\\Notes\\notes.exe", "rect": [100, 100, 800, 600],
     "focus": "ok",
     "controls": [
       {"type": "Text", "id": "logo", "name": "Logo", "text": "Logo", "rect": [20, 20, 100, 30]},
       {"type": "Button", "id": "apply", "name": "Apply", "rect": [300, 20, 100, 30],
        "on_click": [{"do": "set_focus", "control": "apply"}]},
       {"type": "Button", "id": "export", "name": "Export", "picture": 7, "rect": [300, 250, 100, 40],
        "on_click": [{"do": "open_window", "window": {"title": "Exported - Notes", "rect": [540, 350, 120, 80]}}]},
       {"type": "Button", "id": "go", "name": "Go", "rect": [20, 500, 60, 30]},
       {"type": "Button", "id": "ok", "name": "OK", "rect": [700, 500, 60, 30]}
     ]}
  ],
  "foreground": "Untitled - Notes"
})";

// Centres of the controls on the screen (the client area starts at (101, 121)).
constexpr double kLogoX = 171, kLogoY = 156;
constexpr double kApplyX = 451, kApplyY = 156;
constexpr double kExportX = 451, kExportY = 391;

class ClickStepTest : public testing_support::ReplayWorkerTest {
 protected:
  // A left click in the notes window's text editor.
  static store::BehaviorStep click_at(double x, double y, std::vector<std::string> labels = {},
                                      std::string title = "Untitled - Notes") {
    store::BehaviorStep s = make_step("click", std::move(title), 100);
    s.click_x = x;
    s.click_y = y;
    s.click_count = 1;
    s.click_labels = std::move(labels);
    return s;
  }

  // The buttons the injector pressed and released, as "down middle", "up middle", ...
  std::vector<std::string> injected_buttons() {
    std::vector<std::string> out;
    for (const auto& e : desktop_->injected_input()) {
      const auto* m = std::get_if<platform::MouseEvent>(&e);
      if (!m) continue;
      if (m->kind == platform::MouseEvent::Kind::button_down) {
        out.push_back(std::string("down ") + platform::pointer_button_name(m->button));
      } else if (m->kind == platform::MouseEvent::Kind::button_up) {
        out.push_back(std::string("up ") + platform::pointer_button_name(m->button));
      }
    }
    return out;
  }

  // The lines logged since the mark.
  std::vector<std::string> lines_since(size_t mark) {
    const std::vector<std::string> all = log_lines();
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())), all.end());
  }

  bool any_line_starting(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }

  // Saves the anchor image of a click at (x, y) as the analysis of the pattern's session would: an
  // 80 × 80 cut of the screen shrunk to the recorded frames' 1280 × 720, centred on the click.
  void save_anchor(double x, double y) {
    Found<platform::Bitmap> shot = desktop_->capture_first_display();
    ASSERT_TRUE(shot.found());
    image::Image screen;
    screen.width = shot->width;
    screen.height = shot->height;
    screen.pixels = shot->pixels;
    Result<image::Image> frame = image::resize_triangle(screen, 1280, 720);
    ASSERT_TRUE(frame.ok());
    const double fx = x * 1280.0 / screen.width;
    const double fy = y * 720.0 / screen.height;
    const image::Image cut = image::crop(
        frame.value(), image::Rect{static_cast<int64_t>(fx - 40), static_cast<int64_t>(fy - 40), 80, 80});
    Result<std::vector<uint8_t>> png = image::encode_png(cut);
    ASSERT_TRUE(png.ok());
    const std::string name = "anchor_" + std::to_string(static_cast<int>(x)) + "_" +
                             std::to_string(static_cast<int>(y)) + ".png";
    put("sessions/20250314_093000/" + name, std::string(png->begin(), png->end()));
  }

  std::vector<std::string> experience_lines() {
    const std::string text = get("brain1/experience/notes.jsonl");
    std::vector<std::string> out;
    for (const std::string& l : text::split(text, "\n")) {
      if (!l.empty()) out.push_back(l);
    }
    return out;
  }

  static store::StepFailure failure_of(uint64_t step, std::string action, std::string error) {
    store::StepFailure f;
    f.step_index = step;
    f.action_type = std::move(action);
    f.error = std::move(error);
    f.ts = 1000;
    f.retry_count = 1;
    return f;
  }
};

TEST_F(ClickStepTest, AStepThatFailedThreeTimesBeforeIsSkippedWithoutClickingAndTheRunGoesOn) {
  ReplayJob j = job({click_at(300, 200, {"Save"}), type_text_step("after")});
  // Every kind of entry counts, the diagnostic actions' skip marker too.
  j.memory.failures = {failure_of(0, "click", "click_failed"), failure_of(1, "click", "click_failed"),
                       failure_of(0, "skip", "skipped by the user"),
                       failure_of(0, "click", "Click had no effect even after self-correction")};
  run(std::move(j));

  EXPECT_TRUE(logged("F1: Step 0 failed 3 times before — skipping"));
  EXPECT_TRUE(saw("⚡ Skipping step 1 (failed 3 times before) — learning"));
  EXPECT_TRUE(logged("↩ Skipping verification for step 1 — no click was performed"));
  EXPECT_TRUE(logged("▶ STEP 1/2 NOT DONE (no action performed) — app='Notes'"));
  EXPECT_TRUE(injected_buttons().empty()) << "nothing clicked";
  EXPECT_EQ(control_text("Untitled - Notes", "body"), "after") << "the run went on";
  EXPECT_EQ(memory().failures.size(), 4u) << "nothing recorded";
  EXPECT_EQ(status_->get().current_action, "Replay complete ✓ (run #1, 4 failures learned)");
}

TEST_F(ClickStepTest, TheStepLineShowsTheWindowAndLabelsOnlyWithDebugOutput) {
  for (const bool debug : {false, true}) {
    SCOPED_TRACE(debug);
    begin_case();
    if (debug) platform::sim::sim_system(platform_)->set_env("ORVELA_DEBUG", "");
    ReplayJob j = job({click_at(300, 200, {"Save", "Say \"hi\""})});
    j.memory.failures.assign(3, failure_of(0, "click", "click_failed"));
    const size_t log_from = log_lines().size();
    bool no_effect = false;
    EXPECT_EQ(click_step(run_, j, 0, "Notes", no_effect), ClickResult::not_done);
    const std::vector<std::string> all = log_lines();
    const std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(log_from), all.end());
    std::vector<std::string> expected = {"F1: Step 0 failed 3 times before — skipping",
                                         "↩ Skipping verification for step 1 — no click was performed",
                                         "▶ STEP 1/1 NOT DONE (no action performed) — app='Notes'"};
    if (debug) expected.push_back(R"(   ↳ window='Untitled - Notes' labels=["Save", "Say \"hi\""])");
    EXPECT_EQ(lines, expected);
  }
}

TEST_F(ClickStepTest, TwoEarlierFailuresDoNotSkipTheStep) {
  ReplayJob j = job({click_at(300, 200, {"Save"})});
  j.memory.failures = {failure_of(0, "click", "click_failed"), failure_of(0, "skip", "skipped")};
  bool no_effect = false;
  (void)click_step(run_, j, 0, "Notes", no_effect);
  EXPECT_FALSE(logged_containing("times before — skipping"));
  ASSERT_EQ(j.memory.failures.size(), 3u) << "the click was tried and failed";
  EXPECT_EQ(j.memory.failures[2].retry_count, 3u) << "two earlier failures + 1";
}

TEST_F(ClickStepTest, AFailedClickOnADestructiveLabelEndsTheRunAsFailedAndKeepsItsResumePoint) {
  struct Case {
    const char* label;
    bool destructive;
  };
  for (const Case& c : {Case{"Delete file", true}, Case{"Save", false}}) {
    SCOPED_TRACE(c.label);
    begin_case();
    // The label names no control of the window and the point holds the text editor: the click is
    // refused.
    run(job({click_at(300, 200, {c.label}), type_text_step("after")}));

    const ReplayStatus s = status_->get();
    EXPECT_FALSE(s.running);
    const store::ReplayMemory m = memory();
    // A run that goes on does not type what was meant for the control not clicked.
    ASSERT_EQ(m.failures.size(), c.destructive ? 1u : 2u) << "the failure is saved";
    if (!c.destructive) {
      EXPECT_EQ(m.failures[1].error, "Not typed: the control it was typed into was not clicked");
    }
    EXPECT_EQ(m.failures[0].step_index, 0u);
    EXPECT_EQ(m.failures[0].action_type, "click");
    EXPECT_EQ(m.failures[0].error, "click_failed");
    EXPECT_EQ(m.failures[0].label, std::optional<std::string>(c.label));
    EXPECT_EQ(m.failures[0].retry_count, 1u);
    EXPECT_TRUE(logged("▶ STEP 1/2 NOT DONE (no action performed) — app='Notes'"));
    const std::string warning = std::string("⚠️ Dangerous action '") + c.label + "' failed — paused for safety";
    if (c.destructive) {
      EXPECT_EQ(s.error, std::optional<std::string>(warning));
      EXPECT_EQ(s.current_action, warning);
      EXPECT_EQ(control_text("Untitled - Notes", "body"), "") << "no step after it";
      EXPECT_EQ(m.last_incomplete_step, std::optional<uint64_t>(0));
      EXPECT_TRUE(logged("📊 run failed — sending replay_failed"));
      EXPECT_FALSE(logged_containing("replay_success"));
      expect_given_back();
    } else {
      // The run went on to its end, which says which steps did not work: the click, and the
      // typing meant for the control it did not click.
      const std::string problems = "Replay finished with problems — 2 of 2 steps did not work (run #1)";
      EXPECT_EQ(s.error, std::optional<std::string>(problems));
      EXPECT_FALSE(saw(warning));
      EXPECT_EQ(control_text("Untitled - Notes", "body"), "") << "nothing typed into the editor";
      EXPECT_FALSE(m.last_incomplete_step.has_value());
      EXPECT_EQ(s.current_action, problems);
      EXPECT_EQ(s.steps_not_done, (std::vector<uint32_t>{1, 2}));
    }
  }
}

// A middle or right click that did not go out is a failure entry in the memory, as a left click's
// is, unless a stop cut it short: a stopped step writes nothing.
TEST_F(ClickStepTest, AMiddleClickWinsOverARightClickAtTheLabelledElementElseAtThePoint) {
  struct Case {
    const char* name;
    uint32_t middle, right;
    double x, y;
    std::vector<std::string> labels;
    std::vector<std::string> buttons;
    std::string line;
    platform::Point pointer;
    std::optional<store::ControlIdentity> target = std::nullopt;
    bool stopped = false;
    std::vector<int64_t> sleeps = {120, 60, 400, 150};
  };
  const store::ControlIdentity archive{.role = "Button", .name = "Archive"};
  const Case cases[] = {
      {"both counts", 1, 1, 300.4, 200.6, {}, {"down middle", "up middle"},
       "> STEP 1/1 middle-click at (300,201) via coords - app='Notes'", {300, 201}},
      {"right only", 0, 2, 300, 200, {}, {"down right", "up right"},
       "> STEP 1/1 right-click at (300,200) via coords - app='Notes'", {300, 200}},
      {"a label the window has", 0, 1, 300, 200, {"Apply"}, {"down right", "up right"},
       "> STEP 1/1 right-click at (451,156) via UIA - app='Notes'", {451, 156}},
      {"a label the window lacks", 1, 0, 300, 200, {"Nowhere"}, {"down middle", "up middle"},
       "> STEP 1/1 middle-click at (300,200) via coords - app='Notes'", {300, 200}},
      {"no x", 1, 0, 0, 200, {}, {}, "", {}, std::nullopt, false, {150}},
      // A step that knows its control clicks that control or nothing.
      {"a recorded control the window lacks", 0, 1, 300, 200, {"Archive"}, {}, "", {}, archive, false, {}},
      {"a recorded control the window lacks, stopped", 1, 0, 300, 200, {"Archive"}, {}, "", {}, archive, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    begin_case();
    load_scene(kClickScene);
    ReplayJob j = job({click_at(c.x, c.y, c.labels)});
    j.steps[0].middle_click_count = c.middle;
    j.steps[0].right_click_count = c.right;
    j.steps[0].click_target = c.target;
    run_.control = std::make_shared<RunControl>();
    if (c.stopped) run_.control->request_stop();
    const size_t mark = log_lines().size();
    bool no_effect = true;
    const ClickResult r = click_step(run_, j, 0, "Notes", no_effect);
    run_.control.reset();
    EXPECT_EQ(injected_buttons(), c.buttons);
    EXPECT_EQ(r, c.buttons.empty() ? ClickResult::not_done : ClickResult::done);
    std::vector<std::string> lines = lines_since(mark);
    // Only the step's own line, not the element search's.
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const std::string& l) { return l.rfind("> STEP", 0) != 0; }),
                lines.end());
    if (c.line.empty()) {
      EXPECT_TRUE(lines.empty());
    } else {
      EXPECT_EQ(lines, (std::vector<std::string>{c.line}));
      EXPECT_EQ(desktop_->pointer(), c.pointer);
    }
    EXPECT_EQ(clock_line_->sleeps(), c.sleeps);
    EXPECT_TRUE(no_effect) << "the mark is left alone";
    if (c.buttons.empty() && !c.stopped) {
      ASSERT_EQ(j.memory.failures.size(), 1u);
      const store::StepFailure& f = j.memory.failures[0];
      EXPECT_EQ(f.step_index, 0u);
      EXPECT_EQ(f.action_type, "click");
      EXPECT_EQ(f.error, "click_failed");
      EXPECT_EQ(f.label, c.labels.empty() ? std::nullopt : std::optional<std::string>(c.labels[0]));
      EXPECT_EQ(f.retry_count, 1u);
    } else {
      EXPECT_TRUE(j.memory.failures.empty());
    }
    EXPECT_TRUE(j.memory.successes.empty());
  }
}

TEST_F(ClickStepTest, TheTitleSettlesAfter200MsWithoutChangeOrAfter500Ms) {
  struct Case {
    const char* name;
    std::vector<int64_t> changes_at;  // ms after the start when the title in front changes
    std::vector<int64_t> sleeps;
  };
  const Case cases[] = {
      {"a steady title", {}, {40, 50, 50, 50, 50}},
      {"one change", {100}, {40, 50, 50, 50, 50, 50, 50}},
      {"no window in front stays the same", {-1}, {40, 50, 50, 50, 50}},
      {"a title that keeps changing", {40, 90, 140, 190, 240, 290, 340, 390, 440, 490},
       {40, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    begin_case();
    const int64_t start = clock_line_->elapsed_ms();
    const platform::WindowHandle notes = *window("Untitled - Notes");
    int k = 0;
    for (const int64_t at : c.changes_at) {
      if (at < 0) {
        desktop_->clear_foreground();
        continue;
      }
      clock_line_->at(start + at, [this, notes, k] {
        desktop_->set_title(notes, "Draft " + std::to_string(k) + " - Notes");
      });
      ++k;
    }
    wait_for_title_settle(platform_, desktop_memory());
    EXPECT_EQ(clock_line_->sleeps(), c.sleeps);
  }
}


// The screen is read only where its words can choose the rule a click follows: a step that takes
// its label from a rule, with a rule of its application that has a target. Any other click reads
// nothing of the screen.
TEST_F(ClickStepTest, AClickReadsNoScreenWhereNoRuleOfItsApplicationNeedsTheWords) {
  store::ControlIdentity apply_button;
  apply_button.role = "Button";
  apply_button.name = "Apply";
  struct Case {
    const char* name;
    std::vector<store::BrainRule> rules;
    std::vector<std::string> labels;
    std::optional<store::ControlIdentity> target;
    size_t reads;
  };
  const std::vector<Case> cases = {
      {"no rules", {}, {}, std::nullopt, 0},
      {"a rule of another application", {rule("Mail", 0.9f, "Apply")}, {}, std::nullopt, 0},
      {"a rule without a target", {rule("Notes", 0.9f)}, {}, std::nullopt, 0},
      {"a rule too little trusted", {rule("Notes", 0.2f, "Apply")}, {}, std::nullopt, 0},
      {"a step with a label of its own", {rule("Notes", 0.9f, "Apply")}, {"Apply"}, std::nullopt, 0},
      {"a step that knows its control", {rule("Notes", 0.9f, "Apply")}, {}, apply_button, 0},
      {"a rule of the application with a target", {rule("Mail", 0.9f, "Go"), rule("Notes", 0.9f, "Apply")}, {},
       std::nullopt, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    load_scene(kClickScene);
    save_rules(c.rules);
    store::BehaviorStep step = click_at(kApplyX, kApplyY, c.labels);
    step.click_target = c.target;
    ReplayJob j = job({step});
    RunContext run = run_;
    run.screen_words = std::make_shared<ScreenWords>();
    bool no_effect = false;
    const size_t before = desktop_->ocr_calls();
    (void)click_step(run, j, 0, "Notes", no_effect);
    EXPECT_EQ(desktop_->ocr_calls() - before, c.reads);
  }
}

// A run reads a screen once: a click on a screen it has read already takes the words read then, and
// a screen that changed is read again.
TEST_F(ClickStepTest, AScreenThatDidNotChangeIsReadOnceInARun) {
  load_scene(kClickScene);
  save_rules({rule("Notes", 0.9f, "Apply")});
  ReplayJob j = job({click_at(kApplyX, kApplyY)});
  clock_line_->on_each_sleep([this](int64_t) { note_action(); });
  const auto click = [&] {
    bool no_effect = false;
    EXPECT_EQ(click_step(run_, j, 0, "Notes", no_effect), ClickResult::done);
    return desktop_->ocr_calls();
  };
  std::vector<size_t> reads;
  reads.push_back(click());  // the first screen
  reads.push_back(click());  // the focus moved to Apply with the first click: another screen
  reads.push_back(click());  // nothing changed
  ASSERT_TRUE(desktop_->set_control_text(*desktop_->find_window("Untitled - Notes"), "logo", "Logo 2"));
  reads.push_back(click());  // a text changed
  EXPECT_EQ(reads, (std::vector<size_t>{1, 2, 2, 3}));
  EXPECT_TRUE(saw("Clicking 'Apply' in Notes")) << "the rule was followed";
}

TEST_F(ClickStepTest, AClickByARuleThatInvokesItsTargetSkipsThePixelAndFocusChecksAndClearsTheMark) {
  load_scene(kClickScene);
  save_rules({rule("Notes", 0.9f, "Apply")});
  ReplayJob j = job({click_at(kApplyX, kApplyY)});
  const size_t mark = log_lines().size();
  bool no_effect = true;
  clock_line_->on_each_sleep([this](int64_t) { note_action(); });
  EXPECT_EQ(click_step(run_, j, 0, "Notes", no_effect), ClickResult::done);

  EXPECT_FALSE(no_effect);
  EXPECT_TRUE(saw("Clicking 'Apply' in Notes"));
  const std::vector<std::string> lines = lines_since(mark);
  EXPECT_TRUE(std::count(lines.begin(), lines.end(), "(verify) native invoke confirmed - skipping pixel check, step 1"));
  EXPECT_FALSE(any_line_starting(lines, "✓ Action Verification"));
  EXPECT_FALSE(any_line_starting(lines, "⚠️ Action Verification"));
  EXPECT_FALSE(any_line_starting(lines, "✓ State check"));
  EXPECT_FALSE(any_line_starting(lines, "🔄 Self-correct"));
  EXPECT_EQ(j.memory.successes, (std::vector<uint64_t>{0}));
  const store::BrainKnowledge after = store::load_brain();
  ASSERT_EQ(after.rules.size(), 1u);
  EXPECT_EQ(after.rules[0].success_count, 1u) << "the rule learned the success";
}

// A control that answered its invocation in time is its own proof, whether the step's label or a
// rule's found it: no pixel or focus check follows, which could not see a change made away from the
// click (here a status line far from the button, while an edit field elsewhere has the focus).
TEST_F(ClickStepTest, AClickThatTheControlAnsweredByInvocationNeedsNoCheck) {
  constexpr const char* scene = R"({"windows":[{"title":"Untitled - Notes","exe":"C:\\Program Files\\Notes\\notes.exe",
    "rect":[100,100,800,600],"focus":"body","controls":[
      {"type":"Edit","id":"body","name":"Text editor","multiline":true,"rect":[10,10,760,380]},
      {"type":"Button","id":"save","name":"Save","rect":[10,420,100,30],
       "on_click":[{"do":"set_text","control":"status","text":"Saved"}]},
      {"type":"Text","id":"status","text":"Ready","rect":[460,420,300,30]}]}],"foreground":"Untitled - Notes"})";
  load_scene(scene);
  ReplayJob j = job({click_at(161, 556, {"Save"})});
  const size_t mark = log_lines().size();
  bool no_effect = true;
  EXPECT_EQ(click_step(run_, j, 0, "Notes", no_effect), ClickResult::done);
  EXPECT_FALSE(no_effect);
  EXPECT_EQ(control_text("Untitled - Notes", "status"), "Saved");
  const std::vector<std::string> lines = lines_since(mark);
  EXPECT_TRUE(
      std::count(lines.begin(), lines.end(), "(verify) native invoke confirmed - skipping pixel check, step 1"));
  EXPECT_FALSE(any_line_starting(lines, "⚠️ Action Verification"));
  EXPECT_FALSE(any_line_starting(lines, "✓ State check"));
  EXPECT_TRUE(j.memory.failures.empty());
}

// A click on the control of the step's identity is confirmed by the focus only when the focus is
// on that control (or around the point): a click on a disabled field leaves the focus in another
// edit field, which confirms nothing, and the click is one without effect.
TEST_F(ClickStepTest, AClickByIdentityIsConfirmedOnlyByTheFocusOnItsOwnControl) {
  constexpr const char* scene = R"({"windows":[{"title":"Untitled - Notes","exe":"C:\\Program Files\\Notes\\notes.exe",
    "rect":[100,100,800,600],"focus":"name","controls":[
      {"type":"Edit","id":"name","name":"Name","rect":[20,20,300,30]},
      {"type":"Edit","id":"code","name":"Code","enabled":false,"rect":[20,80,300,30]},
      {"type":"Edit","id":"note","name":"Note","rect":[20,140,300,30]}]}],"foreground":"Untitled - Notes"})";
  struct Case {
    const char* field;
    double y;  // the field's centre (the client area starts at (101, 121))
    ClickResult result;
    const char* focused;
  };
  for (const Case& c :
       {Case{"Code", 216, ClickResult::no_effect, "name"}, Case{"Note", 276, ClickResult::done, "note"}}) {
    SCOPED_TRACE(c.field);
    begin_case();
    load_scene(scene);
    ReplayJob j = job({click_at(271, c.y, {c.field})});
    j.steps[0].click_target = store::ControlIdentity{.role = "Edit", .name = c.field};
    const size_t mark = log_lines().size();
    bool no_effect = false;
    EXPECT_EQ(click_step(run_, j, 0, "Notes", no_effect), c.result);
    EXPECT_EQ(injected_buttons(), (std::vector<std::string>{"down left", "up left"})) << "the field was clicked";
    const auto focus = desktop_->focused_control();
    ASSERT_TRUE(focus && focus->second);
    EXPECT_EQ(focus->second->automation_id, c.focused);
    const std::vector<std::string> lines = lines_since(mark);
    if (c.result == ClickResult::done) {
      EXPECT_FALSE(no_effect);
      EXPECT_TRUE(j.memory.failures.empty());
    } else {
      EXPECT_TRUE(no_effect) << "the mark is set";
      EXPECT_FALSE(any_line_starting(lines, "✓ State check"));
      ASSERT_EQ(j.memory.failures.size(), 1u);
      EXPECT_EQ(j.memory.failures[0].error, "Click had no effect even after self-correction");
    }
  }
}

// On the Wild level a rule's click that failed is tried once more by the step's own identity: a
// click that this retry sends is the step's outcome, checked on the screen like any click, never
// "no action performed", and it leaves no failure entry. Without the Wild level the step fails, and
// a destructive one ends the run.
TEST_F(ClickStepTest, AWildRetryThatClicksIsTheStepsOutcome) {
  // A picture-only Delete button: no element names it, so the rule's verified click (which needs
  // the name at the point) is refused, while the plain click by the step's point may go.
  const char* const scene = R"({"windows":[{"title":"Inbox - Mail","exe":"C:\\Apps\\mail.exe","rect":[100,100,800,600],
    "controls":[{"type":"Button","id":"del","name":"Delete","picture":5,"accessible":false,"rect":[300,250,100,40],
      "on_click":[{"do":"set_title","title":"Deleted - Mail"}]}]}],"foreground":"Inbox - Mail"})";
  struct Case {
    std::string risk;
    ClickResult result;
    std::string title;
  };
  for (const Case& c : {Case{"Wild", ClickResult::done, "Deleted - Mail"},
                        Case{"Standard", ClickResult::failed, "Inbox - Mail"}}) {
    SCOPED_TRACE(c.risk);
    begin_case();
    load_scene(scene);
    save_rules({rule("Mail", 0.9f, "Delete")});
    ReplayJob j = job({click_at(451, 391, {"Delete"}, "Inbox - Mail")}, "Mail");
    j.memory.risk_level = c.risk;
    const size_t mark = log_lines().size();
    bool no_effect = false;
    EXPECT_EQ(click_step(run_, j, 0, "Mail", no_effect), c.result);
    EXPECT_EQ(desktop_->focused_control()->first, *window(c.title)) << "the window's title tells";
    const std::vector<std::string> lines = lines_since(mark);
    if (c.result == ClickResult::done) {
      EXPECT_FALSE(any_line_starting(lines, "▶ STEP 1/1 NOT DONE"));
      EXPECT_TRUE(j.memory.failures.empty()) << "no failure entry for a step that was done";
      EXPECT_EQ(j.memory.successes, (std::vector<uint64_t>{0}));
      EXPECT_FALSE(any_line_starting(lines, "(verify) native invoke confirmed")) << "checked on the screen";
    } else {
      EXPECT_TRUE(any_line_starting(lines, "▶ STEP 1/1 NOT DONE"));
      ASSERT_EQ(j.memory.failures.size(), 1u);
    }
  }
}

TEST_F(ClickStepTest, AClickAtTheRecordedPointZeroIsDoneWithoutChecksOnlyWhenSomethingWasClicked) {
  struct Case {
    const char* label;
    ClickResult result;
  };
  // The caption is clicked with the pointer (it has nothing to invoke, which would be its own proof).
  for (const Case& c : {Case{"Logo", ClickResult::done}, Case{"Nowhere", ClickResult::not_done}}) {
    SCOPED_TRACE(c.label);
    begin_case();
    load_scene(kClickScene);
    const size_t experience_before = experience_lines().size();
    ReplayJob j = job({click_at(0, 0, {c.label})});
    const size_t mark = log_lines().size();
    bool no_effect = true;
    EXPECT_EQ(click_step(run_, j, 0, "Notes", no_effect), c.result);
    EXPECT_TRUE(no_effect) << "the mark stays as it was";
    const std::vector<std::string> lines = lines_since(mark);
    EXPECT_FALSE(any_line_starting(lines, "✓ Action Verification"));
    EXPECT_FALSE(any_line_starting(lines, "⚠️ Action Verification"));
    EXPECT_FALSE(any_line_starting(lines, "✓ State check"));
    EXPECT_FALSE(any_line_starting(lines, "🔄 Self-correct"));
    if (c.result == ClickResult::done) {
      EXPECT_EQ(j.memory.successes, (std::vector<uint64_t>{0}));
      EXPECT_TRUE(j.memory.failures.empty());
    } else {
      // Nothing found and nothing at the point: the performer pressed nothing, which is no success.
      EXPECT_TRUE(j.memory.successes.empty());
      ASSERT_EQ(j.memory.failures.size(), 1u);
      EXPECT_EQ(j.memory.failures[0].error, "click_failed");
      EXPECT_TRUE(injected_buttons().empty());
      EXPECT_EQ(experience_lines().size(), experience_before);
    }
  }
}

TEST_F(ClickStepTest, TwoClicksWithoutEffectStopTheRunUnlessAVerifiedClickComesBetween) {
  struct Case {
    const char* name;
    store::BehaviorStep between;
    bool stops;
    std::vector<uint64_t> not_typed;  // the type steps held back after a click without effect
  };
  store::BehaviorStep scroll = make_step("scroll", "Untitled - Notes", 100);
  scroll.scroll_count = 1;
  const Case cases[] = {
      {"a type step", type_text_step("x"), true, {1}},
      {"a scroll step", scroll, true, {}},
      {"a verified click", click_at(kApplyX, kApplyY, {"Apply"}), false, {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    begin_case();
    load_scene(kClickScene);
    const size_t mark = log_lines().size();
    run(job({click_at(kLogoX, kLogoY, {"Logo"}), c.between, click_at(kLogoX, kLogoY, {"Logo"}),
             type_text_step("never")}));
    const std::vector<std::string> lines = lines_since(mark);
    const auto logged_here = [&](const std::string& line) {
      return std::find(lines.begin(), lines.end(), line) != lines.end();
    };

    EXPECT_TRUE(saw("⚠️ Step 1 couldn't be recovered — noted for learning"));
    EXPECT_TRUE(logged_here("⚠️ Self-correct: no anchor image saved for this step"));
    const ReplayStatus s = status_->get();
    EXPECT_FALSE(s.running);
    const store::ReplayMemory m = memory();
    ASSERT_EQ(m.failures.size(), 2u + c.not_typed.size());
    std::vector<uint64_t> not_typed;
    for (const store::StepFailure& f : m.failures) {
      if (f.action_type == "type") {
        EXPECT_EQ(f.error, "Not typed: the control it was typed into was not clicked");
        not_typed.push_back(f.step_index);
        continue;
      }
      EXPECT_EQ(f.error, "Click had no effect even after self-correction");
      EXPECT_EQ(f.label, std::optional<std::string>("Logo"));
      EXPECT_EQ(f.retry_count, 1u);
    }
    EXPECT_EQ(not_typed, c.not_typed);
    if (c.stops) {
      EXPECT_TRUE(logged_here("⛔ Replay stopped: 2 steps in a row had no effect — screen doesn't match recording"));
      EXPECT_EQ(s.error, std::optional<std::string>("Replay stopped at step 3 — the screen didn't match the "
                                                    "recording. Try re-recording this task."));
      EXPECT_EQ(s.current_action, "⛔ Stopped at step 3 — screen didn't match");
      EXPECT_EQ(m.last_incomplete_step, std::optional<uint64_t>(2)) << "the resume point stays";
      EXPECT_TRUE(any_line_starting(lines, "📊 run stopped — sending replay_failed"));
      EXPECT_FALSE(any_line_starting(lines, "📊 run completed — sending replay_success"));
      EXPECT_FALSE(saw("Typing: never"));
    } else {
      // Two clicks had no effect, and the typing after the second one was not typed: the run
      // reached its end, but not as a success.
      EXPECT_EQ(s.error, std::optional<std::string>(
                             "Replay finished with problems — 3 of 4 steps did not work (run #1)"));
      EXPECT_EQ(s.steps_not_done, (std::vector<uint32_t>{1, 3, 4}));
      EXPECT_FALSE(any_line_starting(lines, "⛔ Replay stopped"));
      EXPECT_FALSE(m.last_incomplete_step.has_value());
      EXPECT_TRUE(any_line_starting(lines, "📊 run finished with 3 steps not done — sending replay_failed"));
      EXPECT_FALSE(saw("Typing: never"));
    }
    expect_given_back();
  }
}

TEST_F(ClickStepTest, TheFirstSuccessOfAStepWritesOneExperienceLineAndALaterRunNone) {
  load_scene(kClickScene);
  const std::vector<store::BehaviorStep> steps = {click_at(kApplyX, kApplyY, {"Apply"})};
  run(job(steps));
  ASSERT_EQ(experience_lines().size(), 1u);
  const std::string line = experience_lines()[0];
  EXPECT_TRUE(text::contains(line, R"("action":"Apply")")) << line;
  EXPECT_TRUE(text::contains(line, R"("notes":"UIA click worked at step 0")")) << line;
  EXPECT_EQ(memory().successes, (std::vector<uint64_t>{0}));

  load_scene(kClickScene);
  run(job(steps));
  EXPECT_EQ(experience_lines().size(), 1u) << "the step had succeeded before";
  EXPECT_EQ(memory().successes, (std::vector<uint64_t>{0}));
}

TEST_F(ClickStepTest, ASelfCorrectionFindsTheMovedTargetByItsAnchorImageAndClicksIt) {
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "the injector refuses the press" : "the press is sent");
    begin_case();
    load_scene(kClickScene);
    const platform::WindowHandle notes = *window("Untitled - Notes");
    save_anchor(kExportX, kExportY);
    // The picture moves to the right; the step's label names a caption that does nothing when
    // clicked (and that has nothing to invoke, which would be its own proof).
    ASSERT_TRUE(desktop_->move_control(notes, "export", platform::Point{450, 250}));
    if (refused) {
      // The corrective press is refused, and the screen changes by itself meanwhile.
      clock_line_->on_each_sleep([this, notes](int64_t) {
        note_action();
        if (clock_line_->sleeps().back() != 120) return;
        sim("set_failure", R"({"facility": "injector", "error": "input refused"})");
        desktop_->move_control(notes, "export", platform::Point{480, 250});
      });
    } else {
      clock_line_->on_each_sleep([this](int64_t) { note_action(); });
    }
    ReplayJob j = job({click_at(kExportX, kExportY, {"Logo"})});
    const size_t mark = log_lines().size();
    bool no_effect = false;
    EXPECT_EQ(click_step(run_, j, 0, "Notes", no_effect), refused ? ClickResult::no_effect : ClickResult::done);
    sim("set_failure", R"({"facility": "injector", "error": null})");

    const std::vector<std::string> lines = lines_since(mark);
    const auto logged_here = [&](const std::string& line) {
      return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(logged_here("🔄 Self-correct: click at (451,391) had no effect — searching for target by image"));
    EXPECT_TRUE(saw("🔄 Step 1 missed — looking for the target..."));
    EXPECT_TRUE(any_line_starting(lines, "🎯 Self-correct: found target by image at ("));
    if (!refused) {
      EXPECT_TRUE(logged_here("✅ Self-correct SUCCEEDED — target found and clicked"));
      EXPECT_EQ(status_->get().current_action, "✅ Step 1 recovered — found the moved target!");
      EXPECT_TRUE(window("Exported - Notes").has_value()) << "the moved Export button was clicked";
      EXPECT_FALSE(no_effect);
      EXPECT_EQ(j.memory.successes, (std::vector<uint64_t>{0}));
      EXPECT_TRUE(j.memory.failures.empty());
    } else {
      // Nothing was clicked, whatever changed on the screen meanwhile.
      EXPECT_TRUE(logged_here("⚠️ Self-correct: clicked found location but still no effect"));
      EXPECT_EQ(status_->get().current_action, "⚠️ Step 1 couldn't be recovered — noted for learning");
      EXPECT_FALSE(window("Exported - Notes").has_value());
      EXPECT_TRUE(no_effect);
      ASSERT_EQ(j.memory.failures.size(), 1u);
      EXPECT_EQ(j.memory.failures[0].error, "Click had no effect even after self-correction");
    }
  }
}

TEST_F(ClickStepTest, TheScreenIsDescribedOnlyWithAVisionModelAndShownOnlyWithDebugOutput) {
  struct Case {
    const char* name;
    bool model;
    bool debug;
  };
  const Case cases[] = {{"no model", false, true}, {"a model", true, false}, {"a model, debug", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    begin_case();
    if (c.debug) {
      platform::sim::sim_system(platform_)->set_env("ORVELA_DEBUG", "1");
    } else {
      platform::sim::sim_system(platform_)->unset_env("ORVELA_DEBUG");
    }
    std::vector<std::string> asked;
    run_.services.vision_model = [&]() -> std::optional<std::string> {
      if (!c.model) return std::nullopt;
      return std::string("moondream");
    };
    run_.services.describe_screen = [&](const std::filesystem::path&, const std::string& model) {
      asked.push_back(model);
      // 120 characters, the first 100 of them in two bytes each.
      std::string d;
      for (int k = 0; k < 100; ++k) d += "é";
      return std::optional<std::string>(d + std::string(20, 'x'));
    };
    ReplayJob j = job({click_at(300, 200, {"Save"})});
    j.memory.failures.assign(3, failure_of(0, "click", "click_failed"));
    const size_t mark = log_lines().size();
    bool no_effect = false;
    (void)click_step(run_, j, 0, "Notes", no_effect);
    EXPECT_EQ(asked, c.model ? std::vector<std::string>{"moondream"} : std::vector<std::string>{});
    std::string shown;
    for (int k = 0; k < 100; ++k) shown += "é";
    const std::vector<std::string> lines = lines_since(mark);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Vision context: " + shown), c.model && c.debug ? 1 : 0);
    EXPECT_FALSE(any_line_starting(lines, "Vision context: ") && !(c.model && c.debug));
  }
}


TEST_F(ClickStepTest, AFailedClickIsReportedWithItsKind) {
  struct Case {
    const char* name;
    std::vector<std::string> labels;
    double x, y;
    bool rule;
    const char* kind;
  };
  const Case cases[] = {
      {"refused: the point shows another control", {"Nowhere"}, kLogoX, kLogoY, false, "click_refused_unknown"},
      {"refused: nothing recorded", {}, 300, 200, false, "click_refused_unknown"},
      {"nothing found and no point", {"Nowhere"}, 0, 0, false, "click_input_failed"},
      {"the rule's label is not at the point", {}, kLogoX, kLogoY, true, "click_found_but_failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    begin_case();
    load_scene(kClickScene);
    save_rules(c.rule ? std::vector<store::BrainRule>{rule("Notes", 0.9f, "Nowhere")}
                      : std::vector<store::BrainRule>{});
    testing::PostEndpoint endpoint;
    run_.services.analytics_url = [url = endpoint.url()] { return url; };
    ReplayJob j = job({click_at(c.x, c.y, c.labels)});
    bool no_effect = false;
    EXPECT_EQ(click_step(run_, j, 0, "Notes", no_effect), ClickResult::not_done);
    run_.services.reports->wait_idle();
    const auto posts = endpoint.posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].path, "/crash");
    EXPECT_TRUE(text::contains(posts[0].body, std::string(R"("error":")") + c.kind + "\"")) << posts[0].body;
    EXPECT_TRUE(text::contains(posts[0].body, R"("event":"replay_error")")) << posts[0].body;
    ASSERT_EQ(j.memory.failures.size(), 1u);
    EXPECT_EQ(j.memory.failures[0].error, "click_failed");
    if (c.rule) {
      const store::BrainKnowledge after = store::load_brain();
      ASSERT_EQ(after.rules.size(), 1u);
      EXPECT_EQ(after.rules[0].fail_count, 1u) << "the rule learned the failure";
    }
  }
}


// A successful Save starts no program afterwards, whatever the application (an office suite's name,
// or one that merely contains "word"): the click itself is the step.
TEST_F(ClickStepTest, ASuccessfulSaveStartsNoProgramInAnyApplication) {
  struct Case {
    const char* title;
    const char* exe;
    const char* app;
  };
  const Case cases[] = {
      {"Book1 - Excel", R"(C:\\Office\\EXCEL.EXE)", "Excel"},
      {"Letter - Word", R"(C:\\Office\\WINWORD.EXE)", "Word"},
      {"Vault - Password Manager", R"(C:\\Apps\\vault.exe)", "Password Manager"},
  };
  const auto processes = platform::sim::sim_processes(platform_);
  processes->set_every_program_exists(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.app);
    load_scene(std::string(R"({"windows": [{"title": ")") + c.title + R"(", "exe": ")" + c.exe +
               R"(", "rect": [100, 100, 800, 600],
      "controls": [{"type": "Button", "id": "save", "name": "Save", "rect": [10, 20, 100, 30]}]}]})");
    // The button's centre: the client area starts at (101, 121).
    ReplayJob j = job({click_at(161, 156, {"Save"}, c.title)});
    bool no_effect = false;
    EXPECT_EQ(click_step(run_, j, 0, c.app, no_effect), ClickResult::done);
    EXPECT_TRUE(processes->started().empty());
    EXPECT_EQ(j.memory.successes, (std::vector<uint64_t>{0}));
  }
}

}  // namespace
}  // namespace orvela::replay
