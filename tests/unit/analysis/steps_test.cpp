// Events to steps, the automatic task name and the helpers on event values.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "analysis_support.h"
#include "recording/steps.h"

namespace orvela::recording {
namespace {

using store::BehaviorStep;
using testing::events_of;

std::string key(const std::string& name, uint64_t ts) {
  return R"({"type":"Key","key":")" + name + R"(","ts":)" + std::to_string(ts) + "}";
}

std::string click(double x, double y, uint64_t ts, const std::string& button = "left",
                  const std::string& label = "null", const std::string& window = "null") {
  json::Object o{{"type", "Click"}, {"x", x}, {"y", y}, {"button", button}, {"ts", ts}};
  std::string line = json::to_compact(json::Value(std::move(o)));
  line.pop_back();
  return line + R"(,"label":)" + label + R"(,"window":)" + window + "}";
}

std::string scroll(const std::string& delta, uint64_t ts) {
  return R"({"type":"Scroll","delta":)" + delta + R"(,"ts":)" + std::to_string(ts) + "}";
}

std::string window_change(const std::string& members, uint64_t ts) {
  return R"({"type":"WindowChange",)" + members + R"(,"ts":)" + std::to_string(ts) + "}";
}

std::vector<BehaviorStep> steps_of(const std::vector<std::string>& lines) {
  return events_to_steps(events_of(lines));
}

TEST(EventsToSteps, EmptyOrMissingLogGivesNoSteps) {
  testing::TempDir dir;
  EXPECT_TRUE(events_to_steps(dir / "events.jsonl").empty());
  ASSERT_TRUE(fs::write_file_atomic(dir / "events.jsonl", "").ok());
  EXPECT_TRUE(events_to_steps(dir / "events.jsonl").empty());
  ASSERT_TRUE(fs::write_file_atomic(dir / "events.jsonl", "not json\n{\"type\":\"Nothing\"}\n").ok());
  EXPECT_TRUE(events_to_steps(dir / "events.jsonl").empty());
}

TEST(EventsToSteps, ReadsTheFileWithCarriageReturnsAndALastLineWithoutLineFeed) {
  testing::TempDir dir;
  ASSERT_TRUE(fs::write_file_atomic(dir / "events.jsonl", key("a", 1000) + "\r\n" + key("b", 1100)).ok());
  const auto steps = events_to_steps(dir / "events.jsonl");
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].typed_text, "ab");
}

TEST(EventsToSteps, TypingWithBackspaceThenAClick) {
  const auto steps = steps_of({key("a", 1000), key("b", 1100), key("Backspace", 1200), key("c", 1300),
                               click(10, 20, 1500)});
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].action_type, "type");
  EXPECT_EQ(steps[0].typed_text, "ac");
  EXPECT_EQ(steps[0].typed_keys, (std::vector<std::string>{"a", "b", "Backspace", "c"}));
  EXPECT_EQ(steps[0].ts, 1000u);
  EXPECT_EQ(steps[0].duration_ms, 500u);
  EXPECT_EQ(steps[1].action_type, "click");
  EXPECT_EQ(steps[1].click_count, 1u);
}

TEST(EventsToSteps, EnterAddsALineFeedAndLongKeyNamesOnlyJoinTheKeys) {
  const auto steps = steps_of({key("h", 1000), key("Enter", 1100), key("Tab", 1200), key("é", 1300),
                               key("i", 1400)});
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].typed_text, "h\ni");
  EXPECT_EQ(steps[0].typed_keys, (std::vector<std::string>{"h", "Enter", "Tab", "é", "i"}));
}

// Key lines that make one typing step, with the text and the keys it keeps.
struct KeysCase {
  const char* name;
  std::vector<std::string> lines;
  std::string text;
  std::vector<std::string> keys;
};

template <size_t N>
void expect_one_typing_step(const KeysCase (&cases)[N]) {
  for (const KeysCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto steps = steps_of(c.lines);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].typed_text, c.text);
    EXPECT_EQ(steps[0].typed_keys, c.keys);
  }
}

// A key line with what the press typed: `typed` is the JSON value of "char".
std::string key_typing(const std::string& name, const std::string& typed, uint64_t ts) {
  return R"({"type":"Key","key":")" + name + R"(","ts":)" + std::to_string(ts) + R"(,"char":)" + typed + "}";
}

// The character a press typed stands for it in both lists; a line without one (an older log, or
// one whose "char" is not a single printable character) goes by the key's name as it always did.
TEST(EventsToSteps, TheCharacterAKeyTypedIsWhatTheStepKeeps) {
  const KeysCase cases[] = {
      {"capitals, punctuation and shifted digits",
       {key("Shift", 1), key_typing("m", R"("M")", 2), key_typing("Dot", R"(".")", 3), key("Shift", 4),
        key_typing("1", R"("!")", 5), key_typing(" ", R"(" ")", 6)},
       "M.! ",
       {"M", ".", "!", " "}},
      // Caps Lock on: Shift and "m" typed "m". The Shift is in the character already.
      {"Shift with Caps Lock", {key("CapsLock", 1), key("Shift", 2), key_typing("m", R"("m")", 3)}, "m",
       {"CapsLock", "m"}},
      {"Shift for a key without a character stays", {key("Shift", 1), key("Tab", 2)}, "", {"Shift", "Tab"}},
      {"an older log without characters",
       {key("Shift", 1), key("m", 2), key("Dot", 3), key("Shift", 4), key("1", 5), key(" ", 6)},
       "m1 ",
       {"Shift", "m", "Dot", "Shift", "1", " "}},
      {"a character beyond ASCII", {key_typing("Unknown(231)", R"("é")", 1), key_typing("Unknown(231)", R"("😀")", 2)},
       "é😀", {"é", "😀"}},
      {"Backspace removes a typed character", {key_typing("m", R"("M")", 1), key("Backspace", 2)}, "", {"M", "Backspace"}},
      {"named keys keep their names", {key_typing("a", R"("a")", 1), key("Enter", 2), key("Tab", 3)}, "a\n",
       {"a", "Enter", "Tab"}},
      {"more than one character", {key_typing("a", R"("ab")", 1)}, "a", {"a"}},
      {"an empty character", {key_typing("a", R"("")", 1)}, "a", {"a"}},
      {"a control character", {key_typing("Enter", R"("\n")", 1), key_typing("x", R"("\u0001")", 2)}, "\nx",
       {"Enter", "x"}},
      {"not a text", {key_typing("a", "5", 1), key_typing("b", "null", 2)}, "ab", {"a", "b"}},
  };
  expect_one_typing_step(cases);
}

// A key line with more members after its name and time: `extra` is the members' JSON text.
std::string key_with(const std::string& name, uint64_t ts, const std::string& extra) {
  return R"({"type":"Key","key":")" + name + R"(","ts":)" + std::to_string(ts) + "," + extra + "}";
}

const std::string kShortcut = R"("shortcut":true)";

// A key pressed with Ctrl, the left Alt or Meta held types nothing: its key goes by its name after
// its modifiers, never into the text. AltGr picks a character and the character stands for it.
TEST(EventsToSteps, ShortcutsNeverEnterTheTypedText) {
  const KeysCase cases[] = {
      {"Ctrl+A, then a file name",
       {key("Ctrl", 1), key_with("a", 2, kShortcut), key_typing("x", R"("x")", 3), key_typing("Dot", R"(".")", 4),
        key_typing("t", R"("t")", 5)},
       "x.t",
       {"Ctrl", "a", "x", ".", "t"}},
      {"a shortcut on a digit and on punctuation",
       {key("Alt", 1), key_with("1", 2, kShortcut), key("Meta", 3), key_with("Dot", 4, kShortcut)},
       "",
       {"Alt", "1", "Meta", "Dot"}},
      // Ctrl held for Ctrl+A and then C: each shortcut is pressed with Ctrl at replay.
      {"two shortcuts with Ctrl held",
       {key("Ctrl", 1), key_with("a", 2, kShortcut), key_with("c", 3, kShortcut), key_typing("b", R"("b")", 4)},
       "b",
       {"Ctrl", "a", "Ctrl", "c", "b"}},
      {"Ctrl+Shift+Z", {key("Ctrl", 1), key_with("Shift", 2, kShortcut), key_with("z", 3, kShortcut)}, "",
       {"Ctrl", "Shift", "z"}},
      {"AltGr characters", {key("AltGr", 1), key_typing("e", R"("é")", 2), key("AltGr", 3), key_typing("5", R"("€")", 4)},
       "é€", {"é", "€"}},
      {"a shortcut flag that is not true", {key_with("a", 1, R"("shortcut":false)"), key_with("b", 2, R"("shortcut":1)")},
       "ab", {"a", "b"}},
  };
  expect_one_typing_step(cases);
}

// The "focus" member of a key line: the control that had the focus, as the recorder writes it.
std::string focus_on(const std::string& role, const std::string& name, const std::string& path) {
  return R"("focus":{"role":")" + role + R"(","name":")" + name + R"(","label":"","id":"","path":")" + path + R"("})";
}

store::ControlIdentity control(const std::string& role, const std::string& name, const std::string& path) {
  return store::ControlIdentity{role, name, "", "", path};
}

// A typing step ends after the key after which another control had the focus; each step keeps the
// control its first key went to. Keys of older logs (no focus) stay one step without one.
TEST(EventsToSteps, TypingStepsSplitWhereTheFocusMoved) {
  const std::string name = focus_on("Edit", "Name", "Pane[0/1]/Edit[0/2]");
  const std::string city = focus_on("Edit", "City", "Pane[0/1]/Edit[1/2]");
  const store::ControlIdentity name_field = control("Edit", "Name", "Pane[0/1]/Edit[0/2]");
  const store::ControlIdentity city_field = control("Edit", "City", "Pane[0/1]/Edit[1/2]");
  struct Step {
    std::string text;
    std::vector<std::string> keys;
    std::optional<store::ControlIdentity> focus;
  };
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"a Tab into the next field",
       {key_with("a", 1, R"("char":"a",)" + name), key_with("Tab", 2, name), key_with("b", 3, R"("char":"b",)" + city)},
       {{"a", {"a", "Tab"}, name_field}, {"b", {"b"}, city_field}}},
      {"a shortcut that moved the focus",
       {key_with("a", 1, R"("char":"a",)" + name), key_with("Ctrl", 2, name),
        key_with("l", 3, kShortcut + "," + name), key_with("b", 4, R"("char":"b",)" + city)},
       {{"a", {"a", "Ctrl", "l"}, name_field}, {"b", {"b"}, city_field}}},
      {"one control all along",
       {key_with("a", 1, R"("char":"a",)" + name), key_with("Enter", 2, name), key_with("b", 3, R"("char":"b",)" + name)},
       {{"a\nb", {"a", "Enter", "b"}, name_field}}},
      // A field whose name follows its text is still the field at its place.
      {"a field whose name follows its text",
       {key_with("a", 1, R"("char":"a",)" + focus_on("Edit", "", "Pane[0/1]/Edit[0/2]")),
        key_with("b", 2, R"("char":"b",)" + focus_on("Edit", "a", "Pane[0/1]/Edit[0/2]"))},
       {{"ab", {"a", "b"}, control("Edit", "", "Pane[0/1]/Edit[0/2]")}}},
      {"two unnamed fields at their places",
       {key_with("a", 1, R"("char":"a",)" + focus_on("Edit", "", "Pane[0/1]/Edit[0/2]")),
        key_with("b", 2, R"("char":"b",)" + focus_on("Edit", "", "Pane[0/1]/Edit[1/2]"))},
       {{"a", {"a"}, control("Edit", "", "Pane[0/1]/Edit[0/2]")},
        {"b", {"b"}, control("Edit", "", "Pane[0/1]/Edit[1/2]")}}},
      {"a focus that was not found, then one that was",
       {key("Ctrl", 1), key_with("a", 2, R"("char":"a",)" + name)},
       {{"", {"Ctrl"}, std::nullopt}, {"a", {"a"}, name_field}}},
      {"an older log", {key_typing("a", R"("a")", 1), key("Tab", 2), key_typing("b", R"("b")", 3)},
       {{"ab", {"a", "Tab", "b"}, std::nullopt}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto steps = steps_of(c.lines);
    ASSERT_EQ(steps.size(), c.steps.size());
    for (size_t i = 0; i < steps.size(); ++i) {
      EXPECT_EQ(steps[i].action_type, "type");
      EXPECT_EQ(steps[i].typed_text, c.steps[i].text);
      EXPECT_EQ(steps[i].typed_keys, c.steps[i].keys);
      EXPECT_EQ(steps[i].focus_target, c.steps[i].focus);
    }
  }
}

TEST(EventsToSteps, TypingStartsAtTheFirstKeyThatFoundTheTextEmpty) {
  // The modifier comes first but leaves the typed text empty, so "a" sets the start again.
  const auto steps = steps_of({key("ShiftLeft", 1000), key("a", 3000), click(1, 1, 3500)});
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].ts, 3000u);
  EXPECT_EQ(steps[0].typed_keys, (std::vector<std::string>{"ShiftLeft", "a"}));
  EXPECT_EQ(steps[0].duration_ms, 500u);
}

TEST(EventsToSteps, KeysThatTypeNothingStillMakeATypeStep) {
  const auto steps = steps_of({key("é", 1000), click(1, 1, 1200)});
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].typed_text, "");
  EXPECT_EQ(steps[0].typed_keys, (std::vector<std::string>{"é"}));
}

TEST(EventsToSteps, KeyWithoutNameOnlyMovesTheStart) {
  const auto steps = steps_of({R"({"type":"Key","ts":500})", R"({"type":"Key","key":"","ts":600})"});
  EXPECT_TRUE(steps.empty());
}

TEST(EventsToSteps, OnlyKeysGiveOneTypeStepRunningToTheLastLine) {
  const auto steps = steps_of({key("a", 1000), key("b", 1500), R"({"type":"Other","ts":4000})"});
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].ts, 1000u);
  EXPECT_EQ(steps[0].duration_ms, 3000u);
}

TEST(EventsToSteps, QuickClicksMergeFromTheFirstClickOfTheStep) {
  const auto steps = steps_of({click(100, 100, 1000), click(100, 100, 1300), click(100, 100, 1900)});
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].click_count, 2u);
  EXPECT_EQ(steps[0].duration_ms, 300u);
  EXPECT_EQ(steps[0].ts, 1000u);
  EXPECT_EQ(steps[1].click_count, 1u);
  EXPECT_EQ(steps[1].ts, 1900u);
  EXPECT_EQ(steps[1].duration_ms, 0u);
}

struct MergeCase {
  const char* name;
  double dx;
  double dy;
  uint64_t gap;
  std::string window;
  size_t steps;
};

TEST(EventsToSteps, MergeRules) {
  const MergeCase cases[] = {
      {"11.9 px to the side", 11.9, 0, 100, "null", 1},
      {"12 px to the side", 12, 0, 100, "null", 2},
      {"11.9 px down", 0, -11.9, 100, "null", 1},
      {"12 px up", 0, -12, 100, "null", 2},
      {"799 ms later", 0, 0, 799, "null", 1},
      {"800 ms later", 0, 0, 800, "null", 2},
      {"another window", 0, 0, 100, R"("Other - App")", 2},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto steps = steps_of({click(200, 200, 1000), click(200 + c.dx, 200 + c.dy, 1000 + c.gap, "left", "null", c.window)});
    EXPECT_EQ(steps.size(), c.steps);
  }
}

TEST(EventsToSteps, RightAndMiddleClicksMergeIntoTheirCounters) {
  const auto steps = steps_of({click(50, 50, 1000), click(50, 50, 1200, "right"), click(50, 50, 1300, "middle"),
                               click(50, 50, 1400, "other")});
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].click_count, 2u);
  EXPECT_EQ(steps[0].right_click_count, 1u);
  EXPECT_EQ(steps[0].middle_click_count, 1u);
  EXPECT_EQ(steps[0].duration_ms, 400u);
}

TEST(EventsToSteps, ARightClickAloneCountsAsRight) {
  const auto steps = steps_of({click(50, 50, 1000, "right"), click(500, 50, 1100, "middle")});
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].click_count, 0u);
  EXPECT_EQ(steps[0].right_click_count, 1u);
  EXPECT_EQ(steps[1].middle_click_count, 1u);
}

TEST(EventsToSteps, ClickLabelsAndWindows) {
  const auto steps = steps_of({window_change(R"("title":"Doc - Word","url":null)", 900),
                               click(10, 10, 1000, "left", R"("Save")"), click(10, 10, 1100, "left", R"("Save")"),
                               click(10, 10, 1200, "left", R"("OK")"), click(300, 10, 1300, "left", R"("")", R"("Mail - Outlook")")});
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].click_labels, (std::vector<std::string>{"Save", "OK"}));
  EXPECT_EQ(steps[0].window_title, "Doc - Word");
  EXPECT_TRUE(steps[1].click_labels.empty());
  EXPECT_EQ(steps[1].window_title, "Mail - Outlook");
  EXPECT_EQ(steps[1].click_x, 300.0);
}

TEST(EventsToSteps, ScrollDeltas) {
  struct Case {
    const char* delta;
    uint32_t counted;
  };
  const Case cases[] = {{"1", 0}, {"0", 0}, {"-1", 1}, {"-0.5", 1}, {"0.5", 1}, {"1.0", 1}, {"\"up\"", 1}, {"null", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delta);
    const auto steps = steps_of({scroll(c.delta, 1000), click(1, 1, 1500)});
    ASSERT_EQ(steps.size(), c.counted + 1);
    if (c.counted) {
      EXPECT_EQ(steps[0].action_type, "scroll");
      EXPECT_EQ(steps[0].scroll_count, 1u);
      EXPECT_EQ(steps[0].duration_ms, 500u);
    }
  }
  // A missing delta counts too.
  EXPECT_EQ(steps_of({R"({"type":"Scroll","ts":5})"}).size(), 1u);
}

TEST(EventsToSteps, TheTypeStepComesBeforeTheScrollStepOfOneFlush) {
  const auto steps = steps_of({scroll("-1", 1000), scroll("-2", 1100), key("x", 1200), click(1, 1, 1400)});
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0].action_type, "type");
  EXPECT_EQ(steps[0].ts, 1200u);
  EXPECT_EQ(steps[1].action_type, "scroll");
  EXPECT_EQ(steps[1].ts, 1000u);
  EXPECT_EQ(steps[1].scroll_count, 2u);
  EXPECT_EQ(steps[1].duration_ms, 400u);
  EXPECT_EQ(steps[2].action_type, "click");
}

TEST(EventsToSteps, FilledDurationsStopAtTenSeconds) {
  const auto steps = steps_of({click(1, 1, 1000), click(500, 500, 26000), R"({"type":"Other","ts":"late"})"});
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].duration_ms, 10000u);
  // The last line has no whole-number time stamp: the last step runs to 0, which stops at 0.
  EXPECT_EQ(steps[1].duration_ms, 0u);

  const auto short_gap = steps_of({click(1, 1, 1000), click(500, 500, 4000)});
  EXPECT_EQ(short_gap[0].duration_ms, 3000u);
}

TEST(EventsToSteps, WindowChangesSetTitleAndUrl) {
  const auto steps = steps_of({window_change(R"("title":"Search - Chrome","url":"https://a.example")", 100),
                               click(1, 1, 200), window_change(R"("url":"")", 300), click(400, 1, 400),
                               window_change(R"("title":"Sheet - Excel","url":null)", 500), click(800, 1, 600)});
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0].window_title, "Search - Chrome");
  EXPECT_EQ(steps[0].url, "https://a.example");
  EXPECT_EQ(steps[1].window_title, "");
  EXPECT_EQ(steps[1].url, std::optional<std::string>(""));
  EXPECT_EQ(steps[2].window_title, "Sheet - Excel");
  EXPECT_EQ(steps[2].url, std::nullopt);
}

TEST(EventsToSteps, DragKeepsTheNumericPathPoints) {
  const auto steps = steps_of(
      {R"({"type":"Drag","from_x":1.5,"from_y":2,"to_x":30,"to_y":40.5,"path":[[10,20],["a",1],[30,40,99],[5]],"button":"left","ts":100,"label":"Handle","window":"Board - Figma"})",
       R"({"type":"Drag","ts":300,"path":"none"})"});
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].action_type, "drag");
  EXPECT_EQ(steps[0].click_x, 1.5);
  EXPECT_EQ(steps[0].click_y, 2.0);
  EXPECT_EQ(steps[0].drag_to_x, 30.0);
  EXPECT_EQ(steps[0].drag_to_y, 40.5);
  EXPECT_EQ(steps[0].drag_path, (std::vector<std::array<double, 2>>{{10, 20}, {30, 40}}));
  EXPECT_EQ(steps[0].click_labels, (std::vector<std::string>{"Handle"}));
  EXPECT_EQ(steps[0].window_title, "Board - Figma");
  EXPECT_EQ(steps[0].click_count, 0u);
  EXPECT_EQ(steps[0].duration_ms, 200u);
  EXPECT_EQ(steps[1].click_x, 0.0);
  EXPECT_EQ(steps[1].drag_to_y, 0.0);
  EXPECT_TRUE(steps[1].drag_path.empty());
}

TEST(EventsToSteps, ADragIsNeverMergedWith) {
  const auto steps = steps_of({click(10, 10, 100), R"({"type":"Drag","from_x":10,"from_y":10,"to_x":10,"to_y":10,"ts":200})",
                               click(10, 10, 300)});
  EXPECT_EQ(steps.size(), 3u);
}

TEST(EventTs, OnlyWholeNumbersOfZeroOrMore) {
  struct Case {
    const char* event;
    std::optional<uint64_t> ts;
  };
  const Case cases[] = {
      {R"({"ts":5})", 5},
      {R"({"ts":0})", 0},
      {R"({"ts":18446744073709551615})", UINT64_MAX},
      {R"({"ts":-1})", std::nullopt},
      {R"({"ts":1.5})", std::nullopt},
      {R"({"ts":12.0})", std::nullopt},
      {R"({"ts":"5"})", std::nullopt},
      {R"({"other":5})", std::nullopt},
      {R"([5])", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    auto v = json::parse(c.event);
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(event_ts(*v), c.ts);
  }
}

TEST(ParsePoint, TwoLeadingNumbers) {
  struct Case {
    const char* value;
    std::optional<std::pair<double, double>> point;
  };
  const Case cases[] = {
      {"[1,2]", std::pair(1.0, 2.0)},   {"[1.5,-2]", std::pair(1.5, -2.0)},
      {"[3,4,\"x\"]", std::pair(3.0, 4.0)}, {"[1]", std::nullopt},
      {"[\"a\",1]", std::nullopt},     {"{\"x\":1}", std::nullopt},
      {"null", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto v = json::parse(c.value);
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(parse_point(*v), c.point);
  }
}

// ---- Naming ------------------------------------------------------------------------------------

BehaviorStep step_in(const std::string& title, uint64_t duration) {
  BehaviorStep s;
  s.action_type = "click";
  s.window_title = title;
  s.duration_ms = duration;
  return s;
}

class NamingTest : public testing::DataFolderTest {
 protected:
  // 2025-03-14 at the given UTC hour and minute.
  void at(int hour, int minute) {
    clock_->set_wall_ns((1741910400LL + hour * 3600LL + minute * 60LL) * 1000000000LL);
  }
};

TEST_F(NamingTest, TimeOfDayBoundaries) {
  struct Case {
    int h;
    int m;
    const char* label;
  };
  const Case cases[] = {{0, 0, "Night"},      {5, 59, "Night"},      {6, 0, "Morning"},  {11, 59, "Morning"},
                        {12, 0, "Afternoon"}, {16, 59, "Afternoon"}, {17, 0, "Evening"}, {20, 59, "Evening"},
                        {21, 0, "Night"},     {23, 59, "Night"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.h) + ":" + std::to_string(c.m));
    at(c.h, c.m);
    EXPECT_EQ(time_of_day_label(), c.label);
  }
}

TEST_F(NamingTest, GeneratedNameFromCategoryTimeAndClock) {
  struct Case {
    const char* title;
    int h;
    int m;
    const char* name;
  };
  const Case cases[] = {
      {"main.cpp - Visual Studio Code", 9, 5, "Morning Coding Session \u00B7 09:05 AM"},
      {"Start - Microsoft Edge", 13, 30, "Afternoon Research Session \u00B7 01:30 PM"},
      {"Meeting - Zoom Workplace", 0, 15, "Night Communication Session \u00B7 12:15 AM"},
      {"Files - Archive Utility", 12, 0, "Afternoon Research Session \u00B7 12:00 PM"},
      {"Budget - Excel", 18, 45, "Evening Data Analysis Session \u00B7 06:45 PM"},
      {"Cut - DaVinci Resolve", 22, 1, "Night Video Editing Session \u00B7 10:01 PM"},
      {"Something - Calculator", 7, 0, "Morning General Task Session \u00B7 07:00 AM"},
      {"Program Manager", 7, 0, "Morning General Task Session \u00B7 07:00 AM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    at(c.h, c.m);
    const SessionName n = name_session({step_in(c.title, 100)}, std::nullopt);
    EXPECT_EQ(n.auto_name, c.name);
    EXPECT_EQ(n.task_type, c.name);
  }
}

TEST_F(NamingTest, HintKeepsItsBlanksInTheNameOnly) {
  const SessionName n = name_session({step_in("Sheet - Excel", 100)}, std::string("  Monthly report "));
  EXPECT_EQ(n.auto_name, "  Monthly report ");
  EXPECT_EQ(n.task_type, "Monthly report");
  EXPECT_EQ(n.dominant_app, "Excel");

  at(9, 5);
  const SessionName blank = name_session({step_in("Sheet - Excel", 100)}, std::string(" \t "));
  EXPECT_EQ(blank.auto_name, "Morning Data Analysis Session \u00B7 09:05 AM");
  EXPECT_EQ(blank.task_type, blank.auto_name);
}

TEST(DominantApp, MostTimeWinsAndTheDesktopAndThisProgramDoNotCount) {
  EXPECT_EQ(compute_dominant_app({step_in("Inbox - Google Chrome", 3000), step_in("Q1 - Excel", 5000),
                                  step_in("News - Google Chrome", 5000)}),
            "Google Chrome");
  EXPECT_EQ(compute_dominant_app({step_in("Program Manager", 9000)}), "Unknown");
  EXPECT_EQ(compute_dominant_app({step_in("Orvela", 9000), step_in("Q1 - Excel", 1)}), "Excel");
}

TEST(StepApps, LeavesOutTheDesktopAndThisProgram) {
  EXPECT_EQ(step_apps({step_in("a - Excel", 1), step_in("Program Manager", 1), step_in("Orvela", 1),
                       step_in("b - Excel", 1), step_in("Outlook", 1)}),
            (std::vector<std::string>{"Excel", "Excel", "Outlook"}));
}

// ---- Programs ------------------------------------------------------------------------------

// A step recorded with its program, in a window of that title.
BehaviorStep step_of(const std::string& title, const std::string& app, uint64_t duration_ms) {
  BehaviorStep s = step_in(title, duration_ms);
  s.app = app;
  return s;
}

// The program noted with a window change, a click or a drag goes on the steps made in that window;
// a press noted without its window (an untitled pop-up) takes the program in front; a log without
// programs gives steps without one.
TEST(EventsToSteps, StepsKeepTheProgramOfTheirWindow) {
  const auto steps = steps_of({
      window_change(R"j("title":"(Untitled)","app":"Mousepad")j", 1000),
      click(10, 20, 1100, "left", "null", R"j("(Untitled)","app":"Mousepad")j"),
      key("h", 1200),
      window_change(R"j("title":"*(Untitled)","app":"Mousepad")j", 1300),
      key("i", 1400),
      click(50, 60, 1500),
      window_change(R"j("title":"Save As","app":"Mousepad")j", 1600),
      click(300, 300, 1700, "left", "null", R"j("Save As","app":"Mousepad")j"),
      window_change(R"j("title":"Inbox - Mail")j", 1800),
      click(400, 400, 1900, "left", "null", R"j("Inbox - Mail")j"),
  });
  std::vector<std::pair<std::string, std::optional<std::string>>> got;
  for (const BehaviorStep& s : steps) got.emplace_back(s.window_title, s.app);
  using P = std::pair<std::string, std::optional<std::string>>;
  EXPECT_EQ(got, (std::vector<P>{{"(Untitled)", "Mousepad"},
                                 {"(Untitled)", "Mousepad"},
                                 {"*(Untitled)", "Mousepad"},
                                 {"*(Untitled)", "Mousepad"},
                                 {"Save As", "Mousepad"},
                                 {"Inbox - Mail", std::nullopt}}));
  // A pop-up's click, noted without its window but with its program, takes that program.
  const auto popup = steps_of({window_change(R"j("title":"Inbox - Mail")j", 1000),
                               click(10, 20, 1100, "left", "null", R"j(null,"app":"Thunderbird")j")});
  ASSERT_EQ(popup.size(), 1u);
  EXPECT_EQ(popup[0].window_title, "Inbox - Mail");
  EXPECT_EQ(popup[0].app, std::optional<std::string>("Thunderbird"));
}

// Two quick clicks at one point in windows of one title but of other programs are two steps.
TEST(EventsToSteps, ClicksOfAnotherProgramDoNotMerge) {
  const auto steps = steps_of({click(10, 20, 1000, "left", "null", R"j("Save As","app":"Mousepad")j"),
                               click(10, 20, 1100, "left", "null", R"j("Save As","app":"Inkpad")j")});
  ASSERT_EQ(steps.size(), 2u);
}

// Steps recorded with their program are counted by it: the editor whose title is its document's
// name and its "Save As" dialog are one application; steps without one go by their title.
TEST(DominantApp, StepsWithAProgramCountByIt) {
  EXPECT_EQ(compute_dominant_app({step_of("(Untitled)", "Mousepad", 2000), step_of("Save As", "Mousepad", 3000),
                                  step_in("Inbox - Mail", 4000)}),
            "Mousepad");
  EXPECT_EQ(step_apps({step_of("(Untitled)", "Mousepad", 1), step_of("*(Untitled)", "Mousepad", 1),
                       step_of("Save As", "Mousepad", 1), step_in("Inbox - Mail", 1)}),
            (std::vector<std::string>{"Mousepad", "Mousepad", "Mousepad", "Mail"}));
}

}  // namespace
}  // namespace orvela::recording
