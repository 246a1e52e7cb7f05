// Where a replay ends, through the headless driver on virtual time: the window in front at the end
// of a run against the window the person's task ended in (its application, its kind and its
// title), and what the run reports when the person paused it on the way.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "replay_lines.h"

namespace orvela::testing::end_state {
namespace {

using namespace replay_lines;

constexpr const char* kNotConfirmed = "Replay finished with problems — its end state was not confirmed (run #1)";

// The editor's "Save" button lies at (20, 20, 100, 30) in its client area, which starts at
// (101, 121): its centre is (171, 156) on the screen.
constexpr double kSaveX = 171, kSaveY = 156;

// The editor, whose "Save" button does `on_save`. Unless `activatable`, the window manager leaves
// it where it is when the run asks for it.
std::string editor(const std::string& on_save, bool activatable) {
  return std::string(activatable ? "{" : R"({"activatable":false,)") +
         R"("title":"Untitled - Notes","exe":"C:\\Program Files\\Notes\\notes.exe","rect":[100,100,800,600],)"
         R"("controls":[{"type":"Button","id":"save","name":"Save","rect":[20,20,100,30],"on_click":[)" +
         on_save + "]}]}";
}

// The editor's save dialog, over its "Save" button: a window of the editor's process, transient for
// the editor. Its own "Save" does nothing (a Save that did not take).
const std::string kOpensSaveDialog =
    R"({"do":"open_window","window":{"title":"Save As","type":"dialog","transient_for":"Untitled - Notes",)"
    R"("rect":[150,120,500,300],"controls":[{"type":"Edit","id":"file","name":"File name","rect":[10,10,300,30]},)"
    R"({"type":"Button","id":"ok","name":"Save","rect":[10,60,100,30]}]}})";
const std::string kNamesDocument = R"({"do":"set_title","title":"report.txt - Notes"})";
const std::string kBringsMailForward = R"({"do":"focus_window","window":"Inbox - Mail"})";
const std::string kClosesEditor = R"({"do":"close_window"})";

constexpr const char* kMail =
    R"({"title":"Inbox - Mail","exe":"C:\\Program Files\\Mail\\mail.exe","rect":[960,100,900,700]})";

// The pattern of one click on the editor's "Save", with the End line's fields as given (none: the
// field is left out, as files of older versions have it).
std::string save_pattern(const std::optional<std::string>& end_app, const std::optional<std::string>& end_kind,
                         const std::optional<std::string>& end_title) {
  json::Value p = parse(pattern_text({left_click(kNotesTitle, "Save", kSaveX, kSaveY, "Button")}, "Notes"));
  if (end_app) p.set("end_app", json::Value(*end_app));
  if (end_kind) p.set("end_kind", json::Value(*end_kind));
  if (end_title) p.set("end_title", json::Value(*end_title));
  return json::to_compact(p);
}

struct EndCase {
  std::string name;
  std::string on_save;  // what the editor's "Save" does in the replay
  std::optional<std::string> end_app;
  std::optional<std::string> end_kind;
  std::optional<std::string> end_title;
  std::string variables;  // start_replay's variables
  bool confirmed = false;
  bool editor_stays_behind = false;  // the run cannot bring the editor back to the front
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class ReplayEndState : public ::testing::TestWithParam<EndCase> {};

// Every step of the run is done; whether the run is announced complete is the end-state check's
// alone. A run whose end state is not confirmed is never announced complete.
TEST_P(ReplayEndState, TheRunIsCompleteOnlyWhereThePersonsTaskEnded) {
  const EndCase& c = GetParam();
  Replay r;
  r.write_pattern_text(save_pattern(c.end_app, c.end_kind, c.end_title));
  r.start(scene({kMail, editor(c.on_save, !c.editor_stays_behind)}, R"("Untitled - Notes")"));
  EXPECT_EQ(r.ask(start_replay(c.variables)), kOk);
  r.ask(wait_ms(30000));

  const RunStatus s = r.status();
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.not_done, std::vector<uint64_t>{}) << "the click was done";
  EXPECT_EQ(presses(r.injected(), /*releases=*/false), Strings{});
  EXPECT_EQ(strings_of(r.ask(sim("invoked"))), Strings{"Untitled - Notes/save"}) << "the editor's Save, once";
  if (c.confirmed) {
    EXPECT_EQ(s.action, kComplete);
    EXPECT_EQ(s.error, std::nullopt);
  } else {
    EXPECT_EQ(s.action, kNotConfirmed);
    EXPECT_EQ(s.error, std::optional<std::string>(kNotConfirmed));
  }
  r.end();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplayEndState,
    ::testing::ValuesIn(std::vector<EndCase>{
        // The person saved: the editor was in front again, named after the file. The replay's Save
        // did not take, and the editor's dialog is still open in front.
        {"TheEditorsDialogStillOpen", kOpensSaveDialog, "Notes", "normal", "report.txt - Notes", "{}", false},
        {"TheDocumentNamedOtherwise", kNamesDocument, "Notes", "normal", "invoice.txt - Notes", "{}", false},
        {"TheSameDocument", kNamesDocument, "Notes", "normal", "report.txt - Notes", "{}", true},
        // The recorded title holds the file name the person replaced: another title is expected.
        {"TheDocumentNamedAfterAReplacedText", kNamesDocument, "Notes", "normal", "invoice.txt - Notes",
         R"({"invoice.txt":"report.txt"})", true},
        {"ADialogWhereTheTaskEndedInOne", kOpensSaveDialog, "Notes", "dialog", "Save As", "{}", true},
        {"AnotherProgramInFront", kBringsMailForward, "Notes", "normal", "Untitled - Notes", "{}", false, true},
        // Files of older versions know the application alone: a window of its process in front.
        {"AnOlderPatternWithTheDialogOpen", kOpensSaveDialog, "Notes", std::nullopt, std::nullopt, "{}", true},
        {"AnOlderPatternWithAnotherProgramInFront", kBringsMailForward, "Notes", std::nullopt, std::nullopt, "{}",
         false, true},
        // The task ended with no window of the editor in front.
        {"NoWindowOfTheEditorInFrontItClosed", kClosesEditor, "", std::nullopt, std::nullopt, "{}", true},
        {"NoWindowOfTheEditorInFrontItStaysBehind", kBringsMailForward, "", std::nullopt, std::nullopt, "{}", true,
         true},
        {"TheEditorStillInFront", R"({"do":"set_text","control":"save","text":""})", "", std::nullopt,
         std::nullopt, "{}", false},
        {"TheEditorsDialogInFront", kOpensSaveDialog, "", std::nullopt, std::nullopt, "{}", false},
    }),
    [](const ::testing::TestParamInfo<EndCase>& i) { return i.param.name; });

// ---------------------------------------------------------------------------------------------
// A person who pauses the run.

std::string ninety_characters() {
  std::string t;
  for (int i = 0; i < 9; ++i) t += "abcdefghij";
  return t;
}

constexpr const char* kChat =
    R"({"title":"Chat - Messenger","exe":"C:\\Program Files\\Messenger\\messenger.exe","rect":[1000,100,600,400],)"
    R"("controls":[{"type":"Edit","id":"msg","name":"Message","rect":[10,10,500,30]}]})";

struct PersonCase {
  std::string name;
  std::vector<std::string> meanwhile;  // played 200 ms into the typing
  bool stepped_in = false;
};
void PrintTo(const PersonCase& c, std::ostream* os) { *os << c.name; }

class ReplayPersonSteppedIn : public ::testing::TestWithParam<PersonCase> {};

// The run ends complete either way (the person gave the notes back); it says whether the person had
// to step in, from the pause on and after the end.
TEST_P(ReplayPersonSteppedIn, TheStatusSaysWhetherThePersonSteppedIn) {
  const PersonCase& c = GetParam();
  const std::string text = ninety_characters();
  Replay r;
  r.write_pattern({typing(kNotesTitle, text)}, "Notes");
  r.start(scene({kChat, kNotes}, R"("Untitled - Notes")"));
  EXPECT_EQ(r.ask(start_replay()), kOk);
  r.ask(wait_ms(3500));
  const json::Value running = ok_of(r.ask(cmd("get_replay_status")));
  ASSERT_TRUE(running.find("running")->as_bool());
  ASSERT_NE(running.find("person_stepped_in"), nullptr);
  EXPECT_FALSE(running.find("person_stepped_in")->as_bool()) << "not before the person's input";

  for (const std::string& line : c.meanwhile) r.ask(line);
  r.ask(wait_ms(100));
  const json::Value meanwhile = ok_of(r.ask(cmd("get_replay_status")));
  EXPECT_EQ(meanwhile.find("person_stepped_in")->as_bool(), c.stepped_in);
  r.ask(wait_ms(30000));

  const json::Value ended = ok_of(r.ask(cmd("get_replay_status")));
  EXPECT_FALSE(ended.find("running")->as_bool());
  EXPECT_EQ(ended.find("current_action")->as_string(), kComplete);
  EXPECT_EQ(r.text_of(kNotesTitle, "body"), text);
  EXPECT_EQ(ended.find("person_stepped_in")->as_bool(), c.stepped_in);

  // A new run starts untouched.
  EXPECT_EQ(r.ask(start_replay()), kOk);
  EXPECT_FALSE(ok_of(r.ask(cmd("get_replay_status"))).find("person_stepped_in")->as_bool());
  r.ask(wait_ms(30000));
  r.end();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplayPersonSteppedIn,
    ::testing::ValuesIn(std::vector<PersonCase>{
        {"LeftAlone", {}, false},
        {"PausedByThePersonsInput",
         {sim("click", R"({"window":"Chat - Messenger","control":"msg"})"), sim("type", R"({"text":"hi"})")},
         true},
    }),
    [](const ::testing::TestParamInfo<PersonCase>& i) { return i.param.name; });

}  // namespace
}  // namespace orvela::testing::end_state
