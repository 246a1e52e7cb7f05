// Typing and the control it goes to, through the headless driver on the simulated desktop: a
// shortcut is no typed text (Ctrl+A then a file name records the file name, offers it as the file
// variable and replays the person's replacement); AltGr characters are typed text; a typing run
// across a Tab or a shortcut that moved the focus becomes one step per control, each keeping the
// control its first key went to. At replay the keys go only into that control: a search field or a
// menu item that has the focus instead gets no key, and neither does a field the person clicked
// into in the middle of the typing.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "replay_lines.h"

namespace orvela::testing::typing_focus {
namespace {

using namespace replay_lines;

constexpr const char* kEditorTitle = "Save file - Editor";

// An editor's save form: a search field, the file name field (which holds the old name), a menu
// item "Undo" whose click empties the name, and a Save button that writes what it saved. `focus` is
// the control focused at the start.
std::string editor(const std::string& focus) {
  return R"({"title":"Save file - Editor","exe":"/usr/bin/editor","rect":[200,150,700,400],"focus":")" + focus +
         R"(","controls":[)"
         R"({"type":"Edit","id":"search","name":"Search","rect":[10,10,300,28]},)"
         R"({"type":"Edit","id":"name","name":"File name","text":"invoice-41.txt","rect":[10,60,300,28]},)"
         R"({"type":"MenuItem","id":"undo","name":"Undo","rect":[400,10,120,24],)"
         R"("on_click":[{"do":"set_text","control":"name","text":""},{"do":"set_text","control":"status","text":"Undone"}]},)"
         R"({"type":"Button","id":"save","name":"Save","rect":[10,120,100,30],)"
         R"("on_click":[{"do":"set_text","control":"status","from":"name"}]},)"
         R"({"type":"Text","id":"status","text":"","rect":[10,170,400,24]}]})";
}

// A form of two named fields; Ctrl+L moves the focus to the second one.
constexpr const char* kForm =
    R"({"title":"Visitor - Forms","exe":"/usr/bin/forms","rect":[200,150,700,400],"focus":"first",)"
    R"("on_key":{"Ctrl+L":[{"do":"set_focus","control":"last"}]},)"
    R"("controls":[{"type":"Edit","id":"first","name":"First name","rect":[10,10,300,28]},)"
    R"({"type":"Edit","id":"last","name":"Last name","rect":[10,60,300,28]}]})";

// The notes window with a title field beside its text.
constexpr const char* kNotesWithTitle =
    R"({"title":"Untitled - Notes","exe":"/usr/bin/notes","rect":[100,100,800,600],"focus":"body",)"
    R"("controls":[{"type":"Edit","id":"body","name":"Text editor","multiline":true,"rect":[10,60,760,400]},)"
    R"({"type":"Edit","id":"title","name":"Title","rect":[10,10,400,28]}]})";

// The pattern that the one recording of the test made, as its file holds it.
json::Value recorded_pattern(Replay& r) {
  const json::Value groups = ok_of(r.ask(cmd("get_task_groups")));
  if (groups.as_array().size() != 1) throw std::runtime_error("not one task group: " + json::to_compact(groups));
  const std::string id = groups.as_array()[0].find("pattern_id")->as_string();
  return parse(read_file(r.data() / "patterns" / (id + ".json")));
}

std::string pattern_id(const json::Value& pattern) { return pattern.find("id")->as_string(); }

// The type steps of a pattern: their text, their keys and the name of the control they keep.
struct TypeStep {
  std::string text;
  Strings keys;
  std::optional<std::string> focus;  // the focus_target's name; none without one
  bool operator==(const TypeStep&) const = default;
};
void PrintTo(const TypeStep& s, std::ostream* os) {
  *os << "{" << s.text << " | " << ::testing::PrintToString(s.keys) << " | " << s.focus.value_or("(none)") << "}";
}

std::vector<TypeStep> type_steps(const json::Value& pattern) {
  std::vector<TypeStep> out;
  for (const json::Value& step : pattern.find("steps")->as_array()) {
    if (step.find("action_type")->as_string() != "type") continue;
    TypeStep t;
    const json::Value* text = step.find("typed_text");
    t.text = text && text->is_string() ? text->as_string() : "";
    for (const json::Value& k : step.find("typed_keys")->as_array()) t.keys.push_back(k.as_string());
    if (const json::Value* f = step.find("focus_target")) t.focus = f->find("name")->as_string();
    out.push_back(std::move(t));
  }
  return out;
}

// Starts the replay of a recorded pattern and lets it end (at most ten minutes of virtual time).
RunStatus replay_to_end(Replay& r, const std::string& id, const std::string& variables = "{}") {
  r.ask(cmd("start_replay", R"({"patternId":")" + id + R"(","variables":)" + variables + "}"));
  for (int i = 0; i < 120; ++i) {
    r.ask(wait_ms(5000));
    const RunStatus s = r.status();
    if (!s.running) return s;
  }
  throw std::runtime_error("the replay did not end");
}

void stop_recording(Replay& r) {
  r.ask(wait_ms(800));
  r.ask(cmd("stop_session", R"({"title":null})"));
  r.ask(sim("settle"));
}

// ---------------------------------------------------------------------------------------------
// Ctrl+A then a new file name: the step's text is the name alone, which is the variable offered,
// and a replay types the person's replacement over the old name.

TEST(TypingFocus, CtrlAThenAFileNameRecordsTheNameAndReplaysItsReplacement) {
  Replay r;
  r.start(scene({editor("search")}, R"("Save file - Editor")"));
  r.ask(cmd("start_session", R"({"taskHint":"Save the invoice"})"));
  r.ask(wait_ms(1000));
  r.ask(sim("click", R"({"window":"Save file - Editor","control":"name"})"));
  r.ask(sim("key", R"({"name":"Ctrl+A"})"));
  r.ask(sim("type", R"({"text":"invoice-42.txt"})"));
  r.ask(wait_ms(800));
  r.ask(sim("click", R"({"window":"Save file - Editor","control":"save"})"));
  stop_recording(r);
  ASSERT_EQ(r.text_of(kEditorTitle, "status"), "invoice-42.txt");

  const json::Value pattern = recorded_pattern(r);
  Strings keys = {"Ctrl", "a"};
  for (const char c : std::string("invoice-42.txt")) keys.push_back(std::string(1, c));
  EXPECT_EQ(type_steps(pattern), (std::vector<TypeStep>{{"invoice-42.txt", keys, "File name"}}))
      << json::to_compact(pattern);
  EXPECT_EQ(strings_of(r.ask(cmd("get_file_variables", R"({"patternId":")" + pattern_id(pattern) + R"("})"))),
            Strings{"invoice-42.txt"});

  r.ask(sim("load_scene", scene({editor("search")}, R"("Save file - Editor")")));
  const RunStatus s = replay_to_end(r, pattern_id(pattern), R"({"invoice-42.txt":"report-7.txt"})");
  EXPECT_EQ(s.error, std::nullopt) << s.action;
  EXPECT_EQ(r.text_of(kEditorTitle, "name"), "report-7.txt");
  EXPECT_EQ(r.text_of(kEditorTitle, "status"), "report-7.txt");
  EXPECT_EQ(r.text_of(kEditorTitle, "search"), "");
  r.end();
}

// AltGr picks characters: what it typed is the step's text, and a replay types it again.
TEST(TypingFocus, AltGrCharactersAreTypedText) {
  Replay r;
  r.start(scene({kNotesWithTitle}, R"("Untitled - Notes")"));
  r.ask(cmd("start_session", R"({"taskHint":"Price note"})"));
  r.ask(wait_ms(1000));
  r.ask(sim("click", R"({"window":"Untitled - Notes","control":"body"})"));
  r.ask(sim("type", R"({"text":"Caf"})"));
  r.ask(sim("key", R"({"name":"AltGr+E"})"));
  r.ask(sim("type", R"({"text":" 5"})"));
  r.ask(sim("key", R"({"name":"AltGr+5"})"));
  r.ask(sim("key", R"({"name":"AltGr+Shift+E"})"));
  stop_recording(r);
  const std::string typed = "Caf\u00E9 5\u20AC\u00C9";
  ASSERT_EQ(r.text_of(kNotesTitle, "body"), typed);

  const json::Value pattern = recorded_pattern(r);
  EXPECT_EQ(type_steps(pattern),
            (std::vector<TypeStep>{{typed, {"C", "a", "f", "\u00E9", " ", "5", "\u20AC", "\u00C9"}, "Text editor"}}))
      << json::to_compact(pattern);

  r.ask(sim("load_scene", scene({kNotesWithTitle}, R"("Untitled - Notes")")));
  const RunStatus s = replay_to_end(r, pattern_id(pattern));
  EXPECT_EQ(s.error, std::nullopt) << s.action;
  EXPECT_EQ(r.text_of(kNotesTitle, "body"), typed);
  r.end();
}

// ---------------------------------------------------------------------------------------------
// A typing run that moved the focus to another field on its way is one step per field, each keeping
// its own field; the replay fills both.

struct SplitCase {
  std::string name;
  Strings gestures;  // after a click into the first field
  std::vector<TypeStep> steps;
};
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class TypingAcrossFields : public ::testing::TestWithParam<SplitCase> {};

TEST_P(TypingAcrossFields, BecomesAStepPerFieldWithItsOwnControl) {
  const SplitCase& c = GetParam();
  Replay r;
  r.start(scene({kForm}, R"("Visitor - Forms")"));
  r.ask(cmd("start_session", R"({"taskHint":"Visitor"})"));
  r.ask(wait_ms(1000));
  // A click on the field that has the focus already announces no focus: the keys wait until the
  // focus is asked for.
  r.ask(sim("click", R"({"window":"Visitor - Forms","control":"first"})"));
  r.ask(wait_ms(300));
  for (const std::string& g : c.gestures) r.ask(g);
  stop_recording(r);
  ASSERT_EQ(r.text_of("Visitor - Forms", "first"), "Ada");
  ASSERT_EQ(r.text_of("Visitor - Forms", "last"), "Lovelace");

  const json::Value pattern = recorded_pattern(r);
  EXPECT_EQ(type_steps(pattern), c.steps) << json::to_compact(pattern);

  r.ask(sim("load_scene", scene({kForm}, R"("Visitor - Forms")")));
  const RunStatus s = replay_to_end(r, pattern_id(pattern));
  EXPECT_EQ(s.error, std::nullopt) << s.action;
  EXPECT_EQ(r.text_of("Visitor - Forms", "first"), "Ada");
  EXPECT_EQ(r.text_of("Visitor - Forms", "last"), "Lovelace");
  r.end();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TypingAcrossFields,
    ::testing::ValuesIn(std::vector<SplitCase>{
        {"ATab",
         {sim("type", R"({"text":"Ada\tLovelace"})")},
         {{"Ada", {"A", "d", "a", "Tab"}, "First name"},
          {"Lovelace", {"L", "o", "v", "e", "l", "a", "c", "e"}, "Last name"}}},
        {"AShortcutThatMovedTheFocus",
         {sim("type", R"({"text":"Ada"})"), sim("key", R"({"name":"Ctrl+L"})"), sim("type", R"({"text":"Lovelace"})")},
         {{"Ada", {"A", "d", "a", "Ctrl", "l"}, "First name"},
          {"Lovelace", {"L", "o", "v", "e", "l", "a", "c", "e"}, "Last name"}}},
    }),
    [](const ::testing::TestParamInfo<SplitCase>& i) { return i.param.name; });

// ---------------------------------------------------------------------------------------------
// A typing step recorded into the file name field, replayed while another control of the editor
// has the focus: that control gets no key and the step is not done. A step of an older file, which
// names no control, types where the focus is, as it always did.

json::Value typing_into(const Strings& keys, bool with_target) {
  json::Value s = typing_keys(kEditorTitle, keys);
  std::string text;
  for (const std::string& k : keys) text += k == "Enter" ? std::string("\n") : k;
  s.set("typed_text", json::Value(text));
  if (with_target) s.set("focus_target", control_target("Edit", "File name", "Edit[1/5]"));
  return s;
}

struct TargetCase {
  std::string name;
  std::string focused;  // the editor's control that has the focus
  bool with_target = true;
  // What the fields and the status hold at the end, and whether the step was done.
  std::string name_field;
  std::string search_field;
  std::string status;
  bool done = true;
};
void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }

class ReplayTypingTarget : public ::testing::TestWithParam<TargetCase> {};

TEST_P(ReplayTypingTarget, KeysGoOnlyIntoTheRecordedControl) {
  const TargetCase& c = GetParam();
  Replay r;
  r.write_pattern({typing_into({"r", "e", "p", "Enter"}, c.with_target)}, "Editor");
  r.start(scene({editor(c.focused)}, R"("Save file - Editor")"));
  EXPECT_EQ(r.ask(start_replay()), kOk);
  r.ask(wait_ms(30000));

  const RunStatus s = r.status();
  EXPECT_FALSE(s.running);
  EXPECT_EQ(r.text_of(kEditorTitle, "name"), c.name_field);
  EXPECT_EQ(r.text_of(kEditorTitle, "search"), c.search_field);
  EXPECT_EQ(r.text_of(kEditorTitle, "status"), c.status);
  if (c.done) {
    EXPECT_EQ(s.not_done, std::vector<uint64_t>{});
  } else {
    EXPECT_EQ(s.not_done, std::vector<uint64_t>{1});
    EXPECT_EQ(s.error, std::optional<std::string>(problems(1, 1)));
    // Not one key went out.
    EXPECT_EQ(count_of(r.injected(), "char "), 0u);
    EXPECT_EQ(count_of(r.injected(), "key "), 0u);
  }
  const std::string log = r.end_text();
  if (!c.done) {
    EXPECT_NE(log.find("The focus is not in the control the typing went to"), std::string::npos) << log;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplayTypingTarget,
    ::testing::ValuesIn(std::vector<TargetCase>{
        {"IntoTheRecordedField", "name", true, "invoice-41.txtrep", "", ""},
        {"NotIntoTheSearchField", "search", true, "invoice-41.txt", "", "", false},
        // Enter would run the menu's Undo.
        {"NotIntoAMenuLeftOpen", "undo", true, "invoice-41.txt", "", "", false},
        {"AnOlderStepTypesWhereTheFocusIs", "search", false, "invoice-41.txt", "rep", ""},
    }),
    [](const ::testing::TestParamInfo<TargetCase>& i) { return i.param.name; });

// The person clicks into the title field while the step types line breaks into the notes' text:
// after the pause the focus is not in the step's control, and nothing more is typed anywhere.
TEST(TypingFocus, ThePersonMovingTheFocusMidStepEndsTheStep) {
  Replay r;
  json::Value step = typing(kNotesTitle, std::string(40, '\n') + "abc");
  step.set("focus_target", control_target("Edit", "Text editor", "Edit[0/2]"));
  r.write_pattern({step}, "Notes");
  r.start(scene({kNotesWithTitle}, R"("Untitled - Notes")"));
  EXPECT_EQ(r.ask(start_replay()), kOk);
  r.ask(wait_ms(4000));
  const std::string before = r.text_of(kNotesTitle, "body");
  ASSERT_FALSE(before.empty()) << "the typing has begun";
  ASSERT_LT(before.size(), 40u) << "and has not ended";
  r.ask(sim("click", R"({"window":"Untitled - Notes","control":"title"})"));
  r.ask(wait_ms(30000));

  const RunStatus s = r.status();
  EXPECT_FALSE(s.running);
  EXPECT_EQ(r.text_of(kNotesTitle, "title"), "");
  EXPECT_EQ(r.text_of(kNotesTitle, "body"), before);
  EXPECT_EQ(s.not_done, std::vector<uint64_t>{1});
  EXPECT_EQ(s.error, std::optional<std::string>(problems(1, 1)));
  r.end();
}

}  // namespace
}  // namespace orvela::testing::typing_focus
