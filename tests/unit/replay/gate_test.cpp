// The run's input gate: a step's input reaches only its own application, never this program, never
// after a stop, and waits while the person uses the mouse or keyboard. The runs here type into the
// notes window while something happens between two of its keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/time.h"
#include "replay/gate.h"
#include "replay/worker.h"
#include "replay_worker_fixture.h"

namespace orvela::replay {
namespace {

using testing_support::make_step;
using testing_support::ReplayWorkerTest;
using testing_support::type_text_step;

// The first key of the step goes at 3.3 s (3 s of countdown, 300 ms after the focus); each
// character takes 20 ms.
constexpr int64_t kTypingStarts = 3300;
const std::string kText = "abcdefghijklmnopqrstuvwxyz0123456789";

class GateTest : public ReplayWorkerTest {
 public:
  // The window of this program with a search field that has the focus.
  void open_own_search_window() {
    sim("open_window", R"({"window":{"title":"Orvela","own":true,"rect":[150,150,500,300],
      "controls":[{"type":"Edit","id":"search","name":"Search","rect":[10,10,300,30]}],"focus":"search"}})");
  }
  void open_chat_window() {
    sim("open_window", R"({"window":{"title":"Team - Chat","exe":"C:\\Apps\\chat.exe","rect":[300,300,500,300],
      "controls":[{"type":"Edit","id":"message","name":"Message","rect":[10,10,400,30]}],"focus":"message"}})");
  }
  void switch_to(const std::string& title) { sim("switch_window", R"({"window":")" + title + R"("})"); }
  // How many events the injector sent so far.
  size_t injected() { return desktop_->injected_input().size(); }

  // A new case with a run control of its own, as start_replay gives each run.
  void begin_run_case() {
    begin_case();
    run_.control = std::make_shared<RunControl>();
  }
  // What stop_replay does.
  void stop_replay_now() {
    run_.control->request_stop();
    status_->with([](ReplayStatus& s) {
      s.running = false;
      s.current_action = kStoppedText;
    });
  }
};

// Whatever comes to the front between two keys, none of the remaining keys reach it: the notes
// window is brought forward again and the typing goes on there, or the step ends as not done.
TEST_F(GateTest, KeysNeverReachAWindowThatCameToTheFrontMidStep) {
  struct Case {
    std::string name;
    std::function<void(GateTest&)> happen;
    std::string window;   // the window that must get nothing
    std::string control;  // its field
  };
  const Case cases[] = {
      {"this program's window", [](GateTest& t) { t.open_own_search_window(); }, "Orvela", "search"},
      {"another application's window", [](GateTest& t) { t.open_chat_window(); }, "Team - Chat", "message"},
      {"the person switched to another window",
       [](GateTest& t) { t.switch_to("Sign in - Bank"); }, "Sign in - Bank", "user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    begin_case();
    clock_line_->at(clock_line_->elapsed_ms() + kTypingStarts + 100, [&] { c.happen(*this); });
    run(job({type_text_step(kText)}));
    EXPECT_EQ(control_text(c.window, c.control), "") << "nothing of the step reached it";
    const std::string typed = control_text("Untitled - Notes", "body");
    EXPECT_EQ(kText.rfind(typed, 0), 0u) << "the notes got a prefix of the text, in order: " << typed;
    const ReplayStatus s = status_->get();
    if (typed == kText) {
      EXPECT_TRUE(s.steps_not_done.empty());
    } else {
      EXPECT_EQ(s.steps_not_done, (std::vector<uint32_t>{1})) << "typing cut short is not done";
      EXPECT_FALSE(text::starts_with(s.current_action, "Replay complete"));
    }
  }
}

// A typing step's keys go only into the control its first key went to: a key of the step may move
// the focus on (Tab), but a focus that the application moved on its own, after a key that moves
// nothing, ends the step before the next key.
TEST_F(GateTest, KeysStayInTheControlOfTheFirstKeyUnlessTheStepsOwnTabMovesThem) {
  struct Case {
    std::string name;
    std::vector<std::string> keys;
    std::string first;   // what the first field holds at the end
    std::string second;  // and the second
    bool done;
  };
  const Case cases[] = {
      {"the step's own Tab", {"a", "Tab", "b"}, "a", "b", true},
      {"the application moves the focus at End", {"a", "End", "b"}, "a", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    begin_case();
    sim("open_window", R"({"window":{"title":"Form - Notes","exe":"C:\\Program Files\\Notes\\notes.exe",
      "rect":[200,200,400,300],"focus":"first","controls":[
      {"type":"Edit","id":"first","name":"First","rect":[10,10,200,30],
       "on_key":{"End":[{"do":"set_focus","control":"second"}]}},
      {"type":"Edit","id":"second","name":"Second","rect":[10,60,200,30]}]}})");
    store::BehaviorStep keys = make_step("type", "Form - Notes");
    keys.typed_keys = c.keys;
    run(job({keys}));
    EXPECT_EQ(control_text("Form - Notes", "first"), c.first);
    EXPECT_EQ(control_text("Form - Notes", "second"), c.second);
    EXPECT_EQ(status_->get().steps_not_done, c.done ? std::vector<uint32_t>{} : std::vector<uint32_t>{1});
  }
}

// A typing step that keeps the control its first key went to types only while that control has the
// focus: not at all when another field has it (also once the step's window was brought back in
// front before its first key), and not on past its own Tab.
TEST_F(GateTest, AStepWithItsRecordedControlTypesOnlyIntoIt) {
  struct Case {
    std::string name;
    std::string focused;  // the form's field focused at the start
    std::vector<std::string> keys;
    bool chat_comes_first = false;  // a chat window comes in front just before the first key
    std::string first;              // what the fields hold at the end
    std::string second;
    bool done;
  };
  const Case cases[] = {
      {"its field has the focus", "first", {"a", "b"}, false, "ab", "", true},
      {"another field has the focus", "second", {"a", "b"}, false, "", "", false},
      {"another field, after the window was brought back", "second", {"a", "b"}, true, "", "", false},
      {"its own Tab moves the focus on", "first", {"a", "Tab", "b"}, false, "a", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    begin_case();
    sim("open_window", R"({"window":{"title":"Form - Notes","exe":"C:\\Program Files\\Notes\\notes.exe",
      "rect":[200,200,400,300],"focus":")" + c.focused + R"(","controls":[
      {"type":"Edit","id":"first","name":"First","rect":[10,10,200,30]},
      {"type":"Edit","id":"second","name":"Second","rect":[10,60,200,30]}]}})");
    if (c.chat_comes_first) {
      clock_line_->at(clock_line_->elapsed_ms() + kTypingStarts - 100, [&] { open_chat_window(); });
    }
    store::BehaviorStep keys = make_step("type", "Form - Notes");
    keys.typed_keys = c.keys;
    keys.focus_target = store::ControlIdentity{"Edit", "First", "", "", "Edit[0/2]"};
    run(job({keys}));
    EXPECT_EQ(control_text("Form - Notes", "first"), c.first);
    EXPECT_EQ(control_text("Form - Notes", "second"), c.second);
    if (c.chat_comes_first) {
      EXPECT_EQ(control_text("Team - Chat", "message"), "");
    }
    EXPECT_EQ(status_->get().steps_not_done, c.done ? std::vector<uint32_t>{} : std::vector<uint32_t>{1});
  }
}

// A stop ends the input at once: nothing more is injected after the stop, whatever kind of step
// runs, the drag's button is let go, and the run ends cancelled with the step it was in.
TEST_F(GateTest, AStopEndsTheInputOfEveryKindOfStepAtOnce) {
  store::BehaviorStep scroll = make_step("scroll", "Untitled - Notes");
  scroll.scroll_count = 1000;
  store::BehaviorStep drag = make_step("drag", "Untitled - Notes");
  drag.click_x = 200;
  drag.click_y = 200;
  for (int k = 0; k < 500; ++k) drag.drag_path.push_back({200.0 + k % 300, 200.0 + k % 200});
  store::BehaviorStep keys = make_step("type", "Untitled - Notes");
  for (int k = 0; k < 3000; ++k) keys.typed_keys.push_back(std::string(1, static_cast<char>('a' + k % 26)));
  struct Case {
    std::string name;
    store::BehaviorStep step;
  };
  for (const Case& c : {Case{"typing key by key", type_text_step(kText)}, Case{"3,000 keys", keys},
                        Case{"1,000 wheel turns", scroll}, Case{"a drag", drag}}) {
    SCOPED_TRACE(c.name);
    begin_run_case();
    // The wheel turns where the pointer is: over the notes.
    ASSERT_TRUE(desktop_->move_pointer(platform::Point{400, 300}).ok());
    desktop_->clear_injected_input();
    size_t at_stop = 0;
    const int64_t start = clock_line_->elapsed_ms();
    clock_line_->at(start + kTypingStarts + 150, [&] {
      stop_replay_now();
      at_stop = injected();
    });
    run(job({c.step}));
    const std::vector<platform::InputEvent> all = desktop_->injected_input();
    ASSERT_GE(all.size(), at_stop);
    const std::vector<platform::InputEvent> after(all.begin() + static_cast<long>(at_stop), all.end());
    for (const platform::InputEvent& e : after) {
      const auto* m = std::get_if<platform::MouseEvent>(&e);
      ASSERT_TRUE(m && m->kind == platform::MouseEvent::Kind::button_up)
          << "only a release of what the run held goes after the stop";
    }
    const ReplayStatus s = status_->get();
    EXPECT_FALSE(s.running);
    EXPECT_EQ(s.current_action, kStoppedText);
    EXPECT_TRUE(logged("📊 run cancelled — sending replay_cancelled"));
    EXPECT_EQ(store::load_resume_point(testing_support::kPatternId), std::optional<uint64_t>(0))
        << "the step was not done: a resume starts there";
    EXPECT_LT(clock_line_->elapsed_ms() - start, kTypingStarts + 1000) << "the run ends at once";
    expect_given_back();
  }
}

// The person's click pauses the typing between two keys; after they leave mouse and keyboard alone
// for 3 s the typing goes on in the notes window (brought forward again, its focus where it was),
// and nothing reached the window the person clicked into.
TEST_F(GateTest, ThePersonsInputPausesAStepBetweenTwoKeys) {
  const std::string text(90, 'x');
  clock_line_->at(kTypingStarts + 200, [&] {
    sim("click", R"({"window":"Sign in - Bank","control":"user"})");
    // As the hooks see it (their thread may still be installing them on this fast clock).
    human().last_human_input_ms.store(now_ms());
  });
  run(job({type_text_step(text)}));
  EXPECT_TRUE(saw("⏸ Paused — you're in control. Resuming when you stop…"));
  EXPECT_EQ(control_text("Sign in - Bank", "user"), "");
  const std::string typed = control_text("Untitled - Notes", "body");
  EXPECT_EQ(text.rfind(typed, 0), 0u);
  EXPECT_GT(clock_line_->elapsed_ms(), kTypingStarts + 3000) << "the typing waited for the person";
  if (typed != text) {
    EXPECT_EQ(status_->get().steps_not_done, (std::vector<uint32_t>{1}));
  }
}

// The secure desktop coming up mid-step holds the rest of the typing back: the step is not done.
TEST_F(GateTest, TheSecureDesktopCuttingTheTypingShortLeavesTheStepNotDone) {
  clock_line_->at(kTypingStarts + 200, [&] { sim("set_input_desktop", R"({"name":"Winlogon"})"); });
  clock_line_->at(kTypingStarts + 2000, [&] { sim("set_input_desktop", R"({"name":"Default"})"); });
  run(job({type_text_step(kText), make_step("read", "Untitled - Notes", 300)}));
  const ReplayStatus s = status_->get();
  EXPECT_LT(control_text("Untitled - Notes", "body").size(), kText.size());
  EXPECT_EQ(s.steps_not_done, (std::vector<uint32_t>{1}));
  EXPECT_EQ(s.current_action, "Replay finished with problems — 1 of 2 steps did not work (run #1)");
  EXPECT_EQ(s.error, std::optional<std::string>(s.current_action));
  EXPECT_TRUE(logged("📊 run finished with 1 steps not done — sending replay_failed (end_state_ok=true)"));
  EXPECT_FALSE(store::load_resume_point(testing_support::kPatternId).has_value())
      << "a run that reached its end keeps no resume point";
  const store::ReplayMemory m = memory();
  ASSERT_EQ(m.failures.size(), 1u) << "the step not done is in the memory";
  EXPECT_EQ(m.failures[0].step_index, 0u);
  EXPECT_EQ(m.failures[0].action_type, "type");
}

// A pointer's point was chosen on the screen as it was: a press that would land on another
// application's window, or on this program's, is refused and the step is not done.
TEST_F(GateTest, APressOverAnotherApplicationOrThisProgramIsRefused) {
  struct Case {
    std::string name;
    std::function<void(GateTest&)> cover;
  };
  const Case cases[] = {
      {"another application", [](GateTest& t) { t.open_chat_window(); }},
      {"this program", [](GateTest& t) { t.open_own_search_window(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    begin_case();
    store::BehaviorStep drag = make_step("drag", "Untitled - Notes");
    drag.click_x = 400;  // inside both covering windows
    drag.click_y = 400;
    drag.drag_to_x = 450;
    drag.drag_to_y = 420;
    clock_line_->at(clock_line_->elapsed_ms() + 3100, [&] { c.cover(*this); });
    run(job({drag}));
    for (const platform::InputEvent& e : desktop_->injected_input()) {
      const auto* m = std::get_if<platform::MouseEvent>(&e);
      EXPECT_FALSE(m && m->kind == platform::MouseEvent::Kind::button_down) << "no press";
    }
    EXPECT_EQ(status_->get().steps_not_done, (std::vector<uint32_t>{1}));
  }
}

// Which windows belong to an application: its own titled windows and the dialogs they own in the
// same process; never this program's, never another process's, never for an empty name.
TEST_F(GateTest, WhichWindowsBelongToAnApplication) {
  load_scene(R"({"windows":[
    {"title":"Untitled - Notes","exe":"C:\\Apps\\notes.exe","process":4100},
    {"title":"Save As","exe":"C:\\Apps\\notes.exe","process":4100},
    {"title":"Untitled - NOTES","exe":"C:\\Apps\\other.exe","process":4200},
    {"title":"Orvela","own":true},
    {"title":"","exe":"C:\\Apps\\notes.exe","process":4100}]})");
  const platform::WindowHandle notes = *window("Untitled - Notes");
  const platform::WindowHandle save_as = *window("Save As");
  const platform::WindowHandle other = *window("Untitled - NOTES");
  const platform::WindowHandle own = *window("Orvela");
  // The dialog: owned by the notes window (the scene format has no owner, so it is set here).
  platform::WindowInfo dialog = *desktop_->window(save_as);
  dialog.owner = notes;
  desktop_->open_window(dialog);
  platform::WindowInfo foreign_dialog = *desktop_->window(save_as);
  foreign_dialog.handle = 0;
  foreign_dialog.title = "Print";
  foreign_dialog.process_id = 4200;
  foreign_dialog.owner = notes;
  const platform::WindowHandle print = desktop_->open_window(foreign_dialog);
  struct Case {
    platform::WindowHandle window;
    store::AppName app;
    bool belongs;
  };
  // Names by the title rule (steps recorded without their program), then programs: the notes
  // windows and its dialog whatever their titles, never a window of another program titled like it.
  const auto program = store::AppName::of_program;
  const Case cases[] = {
      {notes, "Notes", true},   {notes, "notes", true},  {notes, "Note", false},  {notes, "", false},
      {save_as, "Notes", true}, {other, "Notes", true},  {own, "Orvela", false}, {print, "Notes", false},
      {0, "Notes", false},      {123456, "Notes", false},
      {notes, program("notes"), true},     {notes, program("NOTES"), true},  {notes, program("Notes -"), false},
      {save_as, program("notes"), true},   {other, program("notes"), false}, {other, program("other"), true},
      {print, program("other"), false},    {own, program(""), false},        {notes, program(""), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(belongs_to_app(platform_, c.window, c.app), c.belongs)
        << c.window << " " << c.app.name << (c.app.program ? " (program)" : "");
  }
}

// A menu or pop-up (untitled, owned by nothing) of the process of a window of the step's
// application belongs to the step, also before any of the step's input reached that window; one
// of another process does not, nor does one of the step's process in a scope of no step.
TEST_F(GateTest, AnUntitledPopUpOfTheApplicationsProcessBelongsToTheStep) {
  const json::Value handles = sim("load_scene", R"({"windows":[
    {"title":"notes.txt","class":"Notes","exe":"/usr/bin/notes","process":4100},
    {"title":"","process":4100,"rect":[150,150,200,100]},
    {"title":"","process":4200,"rect":[400,150,200,100]},
    {"title":"Menu","process":4100,"rect":[650,150,200,100]}]})");
  const auto handle = [&](size_t i) {
    return static_cast<platform::WindowHandle>(handles.as_array()[i].find("handle")->as_u64());
  };
  struct Case {
    size_t window;
    store::AppName app;
    bool belongs;
  };
  const Case cases[] = {
      {0, store::AppName::of_program("notes"), true},  {1, store::AppName::of_program("notes"), true},
      {2, store::AppName::of_program("notes"), false}, {3, store::AppName::of_program("notes"), false},
      {1, store::AppName::of_program("other"), false}, {1, store::AppName("notes.txt"), true},
  };
  for (const Case& c : cases) {
    auto gate = std::make_shared<InputGate>(platform_, std::make_shared<RunControl>(), status_,
                                            run_.human_input, InputGate::Hooks{});
    EXPECT_FALSE(gate->belongs_to_step(handle(c.window))) << "no step: " << c.window;
    gate->begin_step(c.app, "notes.txt");
    EXPECT_EQ(gate->belongs_to_step(handle(c.window)), c.belongs) << c.window << " " << c.app.name;
  }
}

}  // namespace
}  // namespace orvela::replay
