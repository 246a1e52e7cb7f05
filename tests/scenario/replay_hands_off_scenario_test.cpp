// A replay while the person works beside it, through the headless driver on virtual time: the
// person acts at the worst moment between two of the run's events (time is moved on in small steps
// until the injected-input log shows that moment), and the run must hold nothing while the person
// works, leave the person's clipboard alone, press only where its step pointed and on the control it
// meant, keep its keys in the window and control they began in, and never start or go on without
// seeing the person's input.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "replay_lines.h"

namespace orvela::testing::replay_hands_off {
namespace {

using namespace replay_lines;

constexpr const char* kChatTitle = "Chat - Messenger";

// A chat window beside the notes; its message field holds a text the person may copy.
constexpr const char* kChat =
    R"({"title":"Chat - Messenger","exe":"C:\\Program Files\\Messenger\\messenger.exe","rect":[1000,100,600,400],)"
    R"("controls":[{"type":"Edit","id":"msg","name":"Message","text":"secret plan","rect":[10,10,500,30]}]})";

// The notes, with a process id of their own so that a dialog can be opened in the same process.
constexpr const char* kNotesOfProcess =
    R"({"title":"Untitled - Notes","exe":"C:\\Program Files\\Notes\\notes.exe","process":4321,)"
    R"("rect":[100,100,800,600],"focus":"body",)"
    R"("controls":[{"type":"Edit","id":"body","name":"Text editor","multiline":true,"rect":[10,10,760,400]}]})";

// The notes' own confirmation dialog, its OK focused: an Enter would press it.
constexpr const char* kNotesConfirm =
    R"({"title":"Confirm - Notes","exe":"C:\\Program Files\\Notes\\notes.exe","process":4321,)"
    R"("rect":[300,300,300,150],"focus":"ok","controls":[{"type":"Button","id":"ok","name":"OK",)"
    R"("rect":[10,10,80,30],"on_click":[{"do":"set_title","title":"Confirmed - Notes"}]}]})";

std::string long_text() {
  std::string t;
  while (t.size() < 150) t += static_cast<char>('a' + t.size() % 26);
  return t;
}

// Moves virtual time on in steps of `step_ms` until `moment` holds for the injected input (at most
// `limit_ms`); throws when it never does.
void until(Replay& r, const std::function<bool(const Strings&)>& moment, uint64_t step_ms = 2,
           uint64_t limit_ms = 20000) {
  for (uint64_t waited = 0; waited <= limit_ms; waited += step_ms) {
    if (moment(r.injected())) return;
    r.ask(wait_ms(step_ms));
  }
  throw std::runtime_error("the moment never came");
}

// The moment the last `times` injected events are all `event`.
std::function<bool(const Strings&)> last_is(std::string event, size_t times = 1) {
  return [event, times](const Strings& injected) {
    if (injected.size() < times) return false;
    return std::all_of(injected.end() - static_cast<long>(times), injected.end(),
                       [&](const std::string& e) { return e == event; });
  };
}

// Whether an injected key or button went down and was never let go.
bool something_held(const Strings& injected) {
  std::vector<std::string> held;
  for (const std::string& e : injected) {
    std::string what;
    bool down = false;
    if (starts_with(e, "key ") || starts_with(e, "char ")) {
      down = ends_with(e, " down");
      what = e.substr(0, e.rfind(' '));
    } else if (starts_with(e, "down ") || starts_with(e, "up ")) {
      down = starts_with(e, "down ");
      what = e.substr(e.find(' ') + 1);
      what = what.substr(0, what.find(' '));
    } else {
      continue;
    }
    if (down) {
      held.push_back(what);
    } else if (auto it = std::find(held.begin(), held.end(), what); it != held.end()) {
      held.erase(it);
    }
  }
  return !held.empty();
}

// ---------------------------------------------------------------------------------------------
// A long text goes in through the clipboard: Ctrl down, V down and up, Ctrl up.

// The person clicks into the chat between the paste's Ctrl and its V, and types a "v" there: the
// run's Ctrl was let go as the pause began, so the chat gets a "v", not the replay's text. Once the
// person has left the keyboard alone, the notes come back and the paste goes in whole.
TEST(ReplayHandsOff, APauseBetweenThePastesCtrlAndItsVHoldsNoKeyAndThePasteStartsAgain) {
  Replay r;
  const std::string text = long_text();
  r.write_pattern({typing(kNotesTitle, text)}, "Notes");
  r.start(scene({kChat, kNotesOfProcess}, R"("Untitled - Notes")"));
  r.ask(sim("set_clipboard", R"({"text":"old text"})"));
  EXPECT_EQ(r.ask(start_replay()), kOk);
  until(r, last_is("key Ctrl down"));
  r.ask(sim("click", R"({"window":"Chat - Messenger","control":"msg"})"));
  r.ask(wait_ms(60));  // the V waits: the pause begins
  EXPECT_FALSE(something_held(r.injected()));
  r.ask(sim("key", R"({"name":"End"})"));
  r.ask(sim("type", R"({"text":"v"})"));
  EXPECT_EQ(r.text_of(kChatTitle, "msg"), "secret planv");
  r.ask(wait_ms(30000));

  EXPECT_EQ(r.text_of(kChatTitle, "msg"), "secret planv");
  EXPECT_EQ(r.text_of(kNotesTitle, "body"), text);
  EXPECT_EQ(r.status().action, kComplete);
  EXPECT_EQ(json::to_compact(ok_of(r.ask(sim("clipboard")))), R"({"ours":true,"text":"old text"})");
  EXPECT_FALSE(something_held(r.injected()));
  r.end();
}

// The person copies a text of their own while the run's text waits on the clipboard: the run does
// not paste the person's text, does not set the clipboard again over it and does not put the old
// text back; the step did not work.
TEST(ReplayHandsOff, ThePersonsCopyMidStepIsNeitherPastedNorOverwritten) {
  Replay r;
  r.write_pattern({typing(kNotesTitle, long_text())}, "Notes");
  r.start(scene({kChat, kNotesOfProcess}, R"("Untitled - Notes")"));
  r.ask(sim("set_clipboard", R"({"text":"old text"})"));
  EXPECT_EQ(r.ask(start_replay()), kOk);
  until(r, [&](const Strings&) { return ok_of(r.ask(sim("clipboard"))).find("ours")->as_bool(); });
  r.ask(sim("click", R"({"window":"Chat - Messenger","control":"msg"})"));
  r.ask(sim("key", R"({"name":"Ctrl+A"})"));
  r.ask(sim("key", R"({"name":"Ctrl+C"})"));
  r.ask(wait_ms(30000));

  EXPECT_EQ(r.text_of(kNotesTitle, "body"), "");
  EXPECT_EQ(count_of(r.injected(), "key V down"), 0u);
  EXPECT_EQ(json::to_compact(ok_of(r.ask(sim("clipboard")))), R"({"ours":false,"text":"secret plan"})");
  const RunStatus s = r.status();
  EXPECT_EQ(s.action, problems(1, 1));
  EXPECT_EQ(s.not_done, std::vector<uint64_t>{1});
  EXPECT_FALSE(something_held(r.injected()));
  r.end();
}

// A clipboard that holds more than plain text (a picture, rich text) is never used: the text is
// typed key by key and the person's clipboard is untouched.
TEST(ReplayHandsOff, AClipboardWithMoreThanTextIsLeftAloneAndTheTextIsTypedKeyByKey) {
  Replay r;
  const std::string text = long_text();
  r.write_pattern({typing(kNotesTitle, text)}, "Notes");
  r.start(scene({kNotesOfProcess}, R"("Untitled - Notes")"));
  r.ask(sim("set_clipboard", R"({"text":"caption","other":true})"));
  EXPECT_EQ(r.ask(start_replay()), kOk);
  r.ask(wait_ms(30000));

  EXPECT_EQ(r.text_of(kNotesTitle, "body"), text);
  EXPECT_EQ(count_of(r.injected(), "key Ctrl"), 0u);
  EXPECT_EQ(count_of(r.injected(), "char ", " down"), text.size());
  EXPECT_EQ(json::to_compact(ok_of(r.ask(sim("clipboard")))), R"({"ours":false,"text":"caption"})");
  EXPECT_EQ(r.status().action, kComplete);
  r.end();
}

// ---------------------------------------------------------------------------------------------
// The person moves the mouse while the run's pointer waits at the step's point to press.

// Mail's "Archive" is a picture without an accessible element at (151, 171); "Delete all" buttons
// lie in mail itself (a picture at (351, 171)) and in a file manager beside it (centre (1111, 131)).
constexpr const char* kMailPictures =
    R"({"title":"Inbox - Mail","exe":"C:\\Program Files\\Mail\\mail.exe","rect":[100,100,800,600],)"
    R"("controls":[{"type":"Image","id":"archive","picture":11,"accessible":false,"rect":[20,20,60,60],)"
    R"("on_click":[{"do":"set_text","control":"status","text":"Archived"}]},)"
    R"({"type":"Image","id":"delete","picture":12,"accessible":false,"rect":[220,20,60,60],)"
    R"("on_click":[{"do":"set_text","control":"status","text":"All deleted"}]},)"
    R"({"type":"Text","id":"status","text":"","rect":[20,90,200,20]}]})";
constexpr const char* kFilesBeside =
    R"({"title":"Documents - Files","exe":"C:\\Program Files\\Files\\files.exe","rect":[1000,100,600,400],)"
    R"("controls":[{"type":"Button","id":"trash","name":"Delete all","rect":[20,20,180,20],)"
    R"("on_click":[{"do":"set_text","control":"status","text":"Deleted"}]},)"
    R"({"type":"Text","id":"status","text":"Ready","rect":[20,80,300,24]}]})";

struct PointerCase {
  std::string name;
  std::function<json::Value()> step;
  std::string moment;   // the injected event after which the person moves the mouse
  size_t times;         // how often in a row (a glide ends with its target twice)
  std::string person;   // where the person leaves the pointer: "x,y"
  Strings pressed;      // the run's presses and releases
  std::string archived; // mail's status at the end
};
void PrintTo(const PointerCase& c, std::ostream* os) { *os << c.name; }

class ReplayPointerAfterAPause : public ::testing::TestWithParam<PointerCase> {};

TEST_P(ReplayPointerAfterAPause, ThePressGoesBackToTheStepsPointNeverWhereThePersonLeftThePointer) {
  const PointerCase& c = GetParam();
  Replay r;
  r.write_pattern({reading(kMailTitle), c.step()}, "Mail");
  r.start(scene({kFilesBeside, kMailPictures}, R"("Inbox - Mail")"));
  EXPECT_EQ(r.ask(start_replay()), kOk);
  until(r, last_is(c.moment, c.times));
  const size_t comma = c.person.find(',');
  r.ask(sim("move", R"({"x":)" + c.person.substr(0, comma) + R"(,"y":)" + c.person.substr(comma + 1) + "}"));
  r.ask(wait_ms(30000));

  EXPECT_EQ(presses(r.injected()), c.pressed);
  EXPECT_EQ(r.text_of(kFilesTitle, "status"), "Ready");
  EXPECT_EQ(r.text_of(kMailTitle, "status"), c.archived);
  EXPECT_EQ(r.status().action, kComplete);
  EXPECT_FALSE(something_held(r.injected()));
  r.end();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplayPointerAfterAPause,
    ::testing::ValuesIn(std::vector<PointerCase>{
        {"LeftClickPersonOnAnotherProgramsButton", [] { return left_click(kMailTitle, "Archive", 151, 171); },
         "move 151,171", 2, "1111,131", {"down left 151,171", "up left 151,171"}, "Archived"},
        {"LeftClickPersonOnTheSameProgramsOtherButton", [] { return left_click(kMailTitle, "Archive", 151, 171); },
         "move 151,171", 2, "351,171", {"down left 151,171", "up left 151,171"}, "Archived"},
        {"RightClickPersonOnTheSameProgramsOtherButton", [] { return right_click(kMailTitle, "Archive", 151, 171); },
         "move 151,171", 1, "351,171", {"down right 151,171", "up right 151,171"}, ""},
        {"DragPressPersonOnAnotherProgramsButton", [] { return drag(kMailTitle, 300, 400, 340, 420); },
         "move 300,400", 1, "1111,131", {"down left 300,400", "up left 340,420"}, ""},
    }),
    [](const ::testing::TestParamInfo<PointerCase>& i) { return i.param.name; });

// The person moves the mouse while a drag's button is down: the button is let go as the pause begins
// and the drag is not taken up again (its path would start where the person left the pointer).
TEST(ReplayHandsOff, ADragWhoseButtonAPauseLetGoIsAStepNotDone) {
  Replay r;
  r.write_pattern({reading(kMailTitle), drag(kMailTitle, 300, 400, 340, 420)}, "Mail");
  r.start(scene({kFilesBeside, kMailPictures}, R"("Inbox - Mail")"));
  EXPECT_EQ(r.ask(start_replay()), kOk);
  until(r, last_is("down left 300,400"));
  r.ask(wait_ms(50));
  r.ask(sim("move", R"({"x":1111,"y":131})"));
  r.ask(wait_ms(30000));

  const Strings injected = r.injected();
  EXPECT_FALSE(something_held(injected));
  EXPECT_EQ(count_of(injected, "down "), 1u) << "the drag was not pressed again";
  EXPECT_EQ(r.text_of(kFilesTitle, "status"), "Ready");
  const RunStatus s = r.status();
  EXPECT_EQ(s.action, problems(1, 2));
  EXPECT_EQ(s.not_done, std::vector<uint64_t>{2});
  r.end();
}

// While the run waited for the person, another control took the place of the step's control: the
// press is not made.
TEST(ReplayHandsOff, APressAfterAPauseFindsAnotherControlAtItsPointAndIsNotMade) {
  // Accessible buttons, pressed with the right button: the control at the point can be asked.
  constexpr const char* kMailButtons =
      R"({"title":"Inbox - Mail","exe":"C:\\Program Files\\Mail\\mail.exe","rect":[100,100,800,600],)"
      R"("controls":[{"type":"Button","id":"archive","name":"Archive","rect":[20,20,60,60]},)"
      R"({"type":"Button","id":"delete","name":"Delete all","rect":[220,20,60,60]}]})";
  Replay r;
  r.write_pattern({reading(kMailTitle), right_click(kMailTitle, "Archive", 151, 171)}, "Mail");
  r.start(scene({kMailButtons}, R"("Inbox - Mail")"));
  EXPECT_EQ(r.ask(start_replay()), kOk);
  until(r, last_is("move 151,171"));
  r.ask(sim("move", R"({"x":600,"y":600})"));
  r.ask(wait_ms(300));
  r.ask(sim("move_control", R"({"window":"Inbox - Mail","control":"archive","to":[500,300]})"));
  r.ask(sim("move_control", R"({"window":"Inbox - Mail","control":"delete","to":[20,20]})"));
  r.ask(wait_ms(30000));

  EXPECT_EQ(presses(r.injected()), Strings{});
  const RunStatus s = r.status();
  EXPECT_EQ(s.action, problems(1, 2));
  EXPECT_EQ(s.not_done, std::vector<uint64_t>{2});
  r.end();
}

// ---------------------------------------------------------------------------------------------
// Keys stay in the window of the step's first key.

// The notes' own confirmation dialog opens in the middle of the typing: no key of the step goes to
// it (its OK, focused, would take the text's line break), and the step did not work.
TEST(ReplayHandsOff, ADialogOfTheSameProgramThatOpensMidTypingGetsNoKey) {
  Replay r;
  r.write_pattern({typing(kNotesTitle, "abc\ndef")}, "Notes");
  r.start(scene({kNotesOfProcess}, R"("Untitled - Notes")"));
  EXPECT_EQ(r.ask(start_replay()), kOk);
  until(r, last_is("char a up"));
  r.ask(sim("open_window", std::string(R"({"window":)") + kNotesConfirm + "}"));
  r.ask(wait_ms(30000));

  EXPECT_EQ(r.text_of(kNotesTitle, "body"), "a");
  EXPECT_EQ(r.foreground(), "Confirm - Notes") << "the OK was not pressed";
  EXPECT_EQ(count_of(r.injected(), "key Enter"), 0u);
  const RunStatus s = r.status();
  EXPECT_EQ(s.action, problems(1, 1));
  EXPECT_EQ(s.not_done, std::vector<uint64_t>{1});
  r.end();
}

// ---------------------------------------------------------------------------------------------
// No run without the person's input hook.

TEST(ReplayHandsOff, WithoutTheInputHookNoRunStarts) {
  Replay r;
  r.write_pattern({typing(kNotesTitle, "abc")}, "Notes");
  r.start(scene({kNotesOfProcess}, R"("Untitled - Notes")"));
  r.ask(sim("set_failure", R"({"facility":"input_hook","error":"no hooks here"})"));
  EXPECT_EQ(r.ask(start_replay()),
            R"({"err":"Replay needs to see your mouse and keyboard to pause for you, and cannot here"})");
  r.ask(wait_ms(10000));
  EXPECT_EQ(r.injected(), Strings{});
  EXPECT_FALSE(r.status().running);
  r.end();
}

TEST(ReplayHandsOff, AHookLostMidRunEndsTheRunAsFailedWithNothingHeld) {
  Replay r;
  r.write_pattern({reading(kNotesTitle), typing(kNotesTitle, "abcdefgh")}, "Notes");
  r.start(scene({kNotesOfProcess}, R"("Untitled - Notes")"));
  EXPECT_EQ(r.ask(start_replay()), kOk);
  until(r, last_is("char c up"));
  r.ask(sim("set_failure", R"({"facility":"input_hook","error":"the hook went away"})"));
  r.ask(wait_ms(30000));
  r.ask(sim("set_failure", R"({"facility":"input_hook","error":null})"));

  const Strings injected = r.injected();
  EXPECT_EQ(count_of(injected, "char ", " down"), 3u) << "nothing more after the hook was lost";
  EXPECT_FALSE(something_held(injected));
  const RunStatus s = r.status();
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.error,
            std::optional<std::string>("Replay needs to see your mouse and keyboard to pause for you, and cannot here"));
  EXPECT_EQ(r.resume_point(), "1") << "the step in progress is where a resume starts";
  EXPECT_TRUE(has_line(r.end(), "📊 run failed — sending replay_failed"));
}

}  // namespace
}  // namespace orvela::testing::replay_hands_off
