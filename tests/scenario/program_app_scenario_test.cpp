// An application is the program behind its windows, not what their titles say: through the
// headless driver on virtual time, an editor whose title is its document's name (and changes at
// the first key) is recorded and replayed as one application, its "Save As" dialog is the
// editor's own (in the pattern, the task group and the run's texts), a "Save As" window of another
// program gets none of the editor's input, a task group is deleted by its task type alone, and a
// pattern file of an older version, whose steps carry no program, replays by its window titles as
// before.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "replay_lines.h"

namespace orvela::testing::program_app {
namespace {

using namespace replay_lines;

// An editor (class "Mousepad") whose title is its document's name: "(Untitled)" until a key
// changes the text, then "*(Untitled)". Its Save button opens a "Save As" dialog of its own process
// (the dialog takes the editor's executable and class); the dialog's Save writes the file name into
// the editor's "saved" caption, names the editor after the file and closes.
constexpr const char* kEditor =
    R"j({"title":"(Untitled)","class":"Mousepad","exe":"/usr/bin/mousepad","rect":[100,100,800,600],)j"
    R"("controls":[)"
    R"({"type":"Document","id":"body","name":"Text","rect":[10,10,760,400],)"
    R"j("on_change":[{"do":"set_title","title":"*(Untitled)"}]},)j"
    R"({"type":"Button","id":"save","name":"Save","rect":[10,420,100,30],)"
    R"("on_click":[{"do":"open_window","window":{"title":"Save As","rect":[300,250,400,200],"focus":"file",)"
    R"("controls":[{"type":"Edit","id":"file","name":"File name","rect":[10,10,370,30]},)"
    R"({"type":"Button","id":"confirm","name":"Confirm","rect":[10,60,100,30],)"
    R"j("on_click":[{"do":"set_text","window":"*(Untitled)","control":"saved","from":"file"},)j"
    R"j({"do":"set_title","window":"*(Untitled)","title":"notes.txt"},{"do":"close_window"}]}]}}]},)j"
    R"({"type":"Text","id":"saved","text":"","rect":[120,420,300,30]}]})";

std::string editor_scene() { return scene({kEditor}, R"j("(Untitled)")j"); }

// The pattern file of a pattern id.
std::filesystem::path pattern_path(const Replay& r, const std::string& id) {
  return r.data() / "patterns" / (id + ".json");
}

// The current_action texts of a run, polled every 100 ms of virtual time until it ends; the last
// reply's status in `end`.
Strings run_texts(Replay& r, const std::string& id, RunStatus& end) {
  EXPECT_EQ(r.ask(cmd("start_replay", R"({"patternId":")" + id + R"(","variables":{}})")), kOk);
  Strings seen;
  for (int i = 0; i < 3000; ++i) {
    r.ask(wait_ms(100));
    end = r.status();
    if (seen.empty() || seen.back() != end.action) seen.push_back(end.action);
    if (!end.running) return seen;
  }
  ADD_FAILURE() << "the replay did not end";
  return seen;
}

// A person writes "hello world" into the untitled editor (its title changes at the first key) and
// saves it as "notes.txt" through the editor's dialog, spending most of the task in the dialog.
// The analysis names every step after the editor's program; the replay on the desktop as it was
// types the whole text and the file name, and never calls the dialog an application.
TEST(ProgramApplications, AnEditorRenamedByItsDocumentAndItsSaveDialogAreOneApplication) {
  Replay r;
  r.start(editor_scene());
  EXPECT_EQ(r.ask(cmd("start_session", "{}")), kOk);
  r.ask(wait_ms(1000));
  r.ask(sim("click", R"j({"window":"(Untitled)","control":"body"})j"));
  r.ask(sim("type", R"({"text":"hello world"})"));
  r.ask(wait_ms(1000));
  r.ask(sim("click", R"j({"window":"*(Untitled)","control":"save"})j"));
  r.ask(wait_ms(800));
  r.ask(sim("click", R"({"window":"Save As","control":"file"})"));
  r.ask(sim("type", R"({"text":"notes.txt"})"));
  r.ask(wait_ms(5000));
  r.ask(sim("click", R"({"window":"Save As","control":"confirm"})"));
  r.ask(wait_ms(1000));
  r.ask(cmd("stop_session", R"({"title":null})"));
  r.ask(sim("settle"));
  ASSERT_EQ(r.text_of("notes.txt", "saved"), "notes.txt");

  const json::Value groups = ok_of(r.ask(cmd("get_task_groups")));
  ASSERT_EQ(groups.as_array().size(), 1u) << json::to_compact(groups);
  const json::Value& group = groups.as_array()[0];
  EXPECT_EQ(group.find("dominant_app")->as_string(), "Mousepad");
  EXPECT_EQ(group.find("task_name")->as_string().find("Save As"), std::string::npos);
  const std::string id = group.find("pattern_id")->as_string();
  const json::Value pattern = parse(read_file(pattern_path(r, id)));
  EXPECT_EQ(json::to_compact(*pattern.find("app_sequence")), R"(["Mousepad"])");
  EXPECT_EQ(pattern.find("auto_name")->as_string().find("Save As"), std::string::npos);
  std::set<std::string> titles;
  for (const json::Value& step : pattern.find("steps")->as_array()) {
    titles.insert(step.find("window_title")->as_string());
    const json::Value* app = step.find("app");
    EXPECT_EQ(app ? app->as_string() : "(none)", "Mousepad") << json::to_compact(step);
  }
  // The steps were recorded in the editor before and after its rename, and in its dialog.
  EXPECT_TRUE(titles.count("(Untitled)") == 1 && titles.count("Save As") == 1) << json::to_compact(pattern);

  r.ask(sim("load_scene", editor_scene()));
  r.ask(sim("injected", R"({"clear":true})"));
  RunStatus end;
  const Strings texts = run_texts(r, id, end);
  EXPECT_EQ(end.action, kComplete) << ::testing::PrintToString(texts);
  EXPECT_EQ(end.not_done, std::vector<uint64_t>{});
  EXPECT_EQ(r.text_of("notes.txt", "body"), "hello world");
  EXPECT_EQ(r.text_of("notes.txt", "saved"), "notes.txt");
  // The pill names the editor's program at every step, the dialog's too.
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
    return starts_with(t, "Step 1/") && ends_with(t, ": Opening Mousepad...");
  })) << ::testing::PrintToString(texts);
  for (const std::string& t : texts) {
    EXPECT_EQ(t.find("Save As"), std::string::npos) << t;
    EXPECT_EQ(t.find("(Untitled)"), std::string::npos) << t;
  }
  const Strings log = r.end();
  EXPECT_FALSE(has_line(log, "Could not bring")) << ::testing::PrintToString(log);
}

// ---------------------------------------------------------------------------------------------
// A step typed into the editor's "Save As" dialog, and a "Save As" window in front: the editor's
// own (its process and program), or another program's while the editor cannot be brought forward.

struct DialogCase {
  std::string name;
  std::string dialog;  // the "Save As" window in front
  bool typed;          // whether the file name reaches its field
};
void PrintTo(const DialogCase& c, std::ostream* os) { *os << c.name; }

class ASaveAsWindowInFront : public ::testing::TestWithParam<DialogCase> {};

constexpr const char* kStuckEditor =
    R"j({"title":"*(Untitled)","class":"Mousepad","exe":"/usr/bin/mousepad","process":4100,"activatable":false,)j"
    R"("rect":[100,100,800,600],"controls":[{"type":"Document","id":"body","name":"Text","rect":[10,10,760,400]}]})";

std::string save_as(const std::string& owner) {
  return R"({"title":"Save As",)" + owner + R"(,"rect":[300,250,400,200],"focus":"file",)"
         R"("controls":[{"type":"Edit","id":"file","name":"File name","rect":[10,10,370,30]}]})";
}

TEST_P(ASaveAsWindowInFront, GetsTheEditorsTypingOnlyWhenItIsTheEditorsDialog) {
  const DialogCase& c = GetParam();
  Replay r;
  json::Value step = typing("Save As", "notes.txt");
  step.set("app", json::Value("Mousepad"));
  r.write_pattern({step}, "Mousepad");
  r.start(scene({kStuckEditor, c.dialog}, R"("Save As")"));
  EXPECT_EQ(r.ask(start_replay()), kOk);
  r.ask(wait_ms(30000));
  const RunStatus s = r.status();
  EXPECT_FALSE(s.running);
  if (c.typed) {
    EXPECT_EQ(s.action, kComplete);
    EXPECT_EQ(r.text_of("Save As", "file"), "notes.txt");
  } else {
    EXPECT_TRUE(s.error.has_value()) << s.action;
    EXPECT_NE(s.action, kComplete);
    EXPECT_EQ(r.text_of("Save As", "file"), "");
    EXPECT_EQ(count_of(r.injected(), "char "), 0u);
    EXPECT_EQ(count_of(r.injected(), "key "), 0u);
  }
  EXPECT_EQ(r.text_of("*(Untitled)", "body"), "");
  r.end();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ASaveAsWindowInFront,
    ::testing::ValuesIn(std::vector<DialogCase>{
        {"TheEditorsOwnDialog", save_as(R"("class":"Mousepad","exe":"/usr/bin/mousepad","process":4100)"), true},
        {"AnotherProgramsDialog", save_as(R"("class":"Inkpad","exe":"/usr/bin/inkpad","process":4200)"), false},
        {"AnotherProgramsDialogWithoutClass", save_as(R"("exe":"/usr/bin/inkpad","process":4200)"), false},
    }),
    [](const ::testing::TestParamInfo<DialogCase>& i) { return i.param.name; });

// ---------------------------------------------------------------------------------------------
// A task group holds every recording of its task type, whichever application each was mostly in.

TEST(ProgramApplications, DeletingAGroupDeletesEveryPatternOfItsTaskType) {
  Replay r;
  const std::string first = pattern_text({typing("(Untitled)", "a")}, "(Untitled)", "Write a note");
  std::string second = pattern_text({typing("(Untitled)", "b")}, "Mousepad", "Write a note");
  second.replace(second.find(kId), std::string(kId).size(), "20250314093100000");
  std::string other = pattern_text({typing("(Untitled)", "c")}, "Mousepad", "Pay invoices");
  other.replace(other.find(kId), std::string(kId).size(), "20250314093200000");
  r.write_pattern_text(first);
  write(pattern_path(r, "20250314093100000"), second);
  write(pattern_path(r, "20250314093200000"), other);
  r.start(editor_scene());
  EXPECT_EQ(r.ask(cmd("delete_pattern_group", R"j({"taskType":"Write a note","dominantApp":"(Untitled)"})j")), kOk);
  EXPECT_FALSE(std::filesystem::exists(pattern_path(r, kId)));
  EXPECT_FALSE(std::filesystem::exists(pattern_path(r, "20250314093100000")));
  EXPECT_TRUE(std::filesystem::exists(pattern_path(r, "20250314093200000")));
  r.end();
}

// ---------------------------------------------------------------------------------------------
// A pattern file as an older version wrote it (no program on its steps): its steps are compared
// with windows by their titles, as before. The notes program's window under its recorded title gets
// the typing; the same program's window under another title is no window of the step.

struct OlderFileCase {
  std::string name;
  std::string notes;  // the notes window
  std::string title;  // its title
  bool done;
};
void PrintTo(const OlderFileCase& c, std::ostream* os) { *os << c.name; }

class APatternFileWithoutPrograms : public ::testing::TestWithParam<OlderFileCase> {};

std::string notes_window(const std::string& title) {
  return R"({"title":")" + title + R"(","class":"Notes","exe":"C:\\Program Files\\Notes\\notes.exe",)"
         R"("rect":[100,100,800,600],"activatable":false,)"
         R"("controls":[{"type":"Edit","id":"body","name":"Text editor","multiline":true,"rect":[10,10,760,400]}]})";
}

TEST_P(APatternFileWithoutPrograms, ReplaysByItsWindowTitlesAsBefore) {
  const OlderFileCase& c = GetParam();
  Replay r;
  r.write_pattern_text(read_file(std::filesystem::path(ORVELA_SCENARIO_DATA) / "pattern_before_programs.json"));
  r.start(scene({c.notes}, "\"" + c.title + "\""));
  EXPECT_EQ(r.ask(start_replay()), kOk);
  r.ask(wait_ms(30000));
  const RunStatus s = r.status();
  EXPECT_FALSE(s.running);
  if (c.done) {
    EXPECT_EQ(s.action, kComplete);
    EXPECT_EQ(r.text_of(c.title, "body"), "milk and eggs");
  } else {
    EXPECT_NE(s.action, kComplete);
    EXPECT_EQ(r.text_of(c.title, "body"), "");
    EXPECT_EQ(presses(r.injected()), Strings{});
    EXPECT_EQ(count_of(r.injected(), "char "), 0u);
  }
  // The file is left as it was: nothing was added to its steps.
  EXPECT_EQ(read_file(r.pattern_file()).find("\"app\""), std::string::npos);
  r.end();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, APatternFileWithoutPrograms,
    ::testing::ValuesIn(std::vector<OlderFileCase>{
        {"UnderItsRecordedTitle", notes_window("Untitled - Notes"), "Untitled - Notes", true},
        {"UnderAnotherTitle", notes_window("Untitled - Editor"), "Untitled - Editor", false},
    }),
    [](const ::testing::TestParamInfo<OlderFileCase>& i) { return i.param.name; });

}  // namespace
}  // namespace orvela::testing::program_app
