#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <thread>

#include "base/json/value.h"
#include "recording/event_log.h"
#include "recording/listener.h"
#include "recording/steps.h"
#include "platform/sim/sim_keys.h"
#include "recording/tracker.h"
#include "recording_fixture.h"

namespace orvela::recording {
namespace {

using platform::KeyEvent;
using platform::MouseEvent;
using platform::PointerButton;

constexpr uint64_t kT0 = 1741944600000;  // the fixture's start, in Unix milliseconds
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---- Lines ----------------------------------------------------------------------------------------

struct LineCase {
  RecordedEvent event;
  const char* line;
  const char* read_back = nullptr;  // the line of the event read from `line`, when not `line`
};

// The line of the event that a log line reads as; "-" for a line that is no recorded event.
std::string line_read_from(std::string_view line) {
  Result<json::Value> v = json::parse(line);
  if (!v.ok()) return "unparsable";
  const std::optional<RecordedEvent> e = read_recorded_event(*v);
  return e ? event_line(*e) : "-";
}

TEST(EventLine, EachKindHasItsKeysInOrderInOneCompactObject) {
  const LineCase cases[] = {
      {RecordedClick{512, 300, "left", kT0, std::nullopt, "Report - Excel"},
       R"({"type":"Click","x":512.0,"y":300.0,"button":"left","ts":1741944600000,"label":null,"window":"Report - Excel"})"},
      {RecordedClick{kNaN, -kInf, "right", 1, "Save \"now\"", std::nullopt},
       R"({"type":"Click","x":null,"y":null,"button":"right","ts":1,"label":"Save \"now\"","window":null})",
       R"({"type":"Click","x":0.0,"y":0.0,"button":"right","ts":1,"label":"Save \"now\"","window":null})"},
      {RecordedDrag{10, 20, 30.5, 40, {{12, 20}, {14.25, 21}}, "left", 5, "Slider", std::nullopt},
       R"({"type":"Drag","from_x":10.0,"from_y":20.0,"to_x":30.5,"to_y":40.0,"path":[[12.0,20.0],[14.25,21.0]],"button":"left","ts":5,"label":"Slider","window":null})"},
      {RecordedDrag{0, 0, 9, 0, {}, "left", 6, std::nullopt, "W"},
       R"({"type":"Drag","from_x":0.0,"from_y":0.0,"to_x":9.0,"to_y":0.0,"path":[],"button":"left","ts":6,"label":null,"window":"W"})"},
      {RecordedKey{" ", 7}, R"({"type":"Key","key":" ","ts":7})"},
      {RecordedKey{"Unknown(92)", 7}, R"j({"type":"Key","key":"Unknown(92)","ts":7})j"},
      {RecordedKey{"m", 7, "M"}, R"({"type":"Key","key":"m","ts":7,"char":"M"})"},
      {RecordedKey{"Unknown(231)", 7, "\""}, R"j({"type":"Key","key":"Unknown(231)","ts":7,"char":"\""})j"},
      {RecordedScroll{-3, 8}, R"({"type":"Scroll","delta":-3,"ts":8})"},
      {RecordedScroll{1, 8}, R"({"type":"Scroll","delta":1,"ts":8})"},
      {RecordedWindowChange{"https://a.example/x - Browser", "https://a.example/x", 9},
       R"({"type":"WindowChange","title":"https://a.example/x - Browser","url":"https://a.example/x","ts":9})"},
      {RecordedWindowChange{"Tab\there", std::nullopt, 10},
       R"({"type":"WindowChange","title":"Tab\there","url":null,"ts":10})"},
  };
  for (const LineCase& c : cases) {
    EXPECT_EQ(event_line(c.event), c.line);
    EXPECT_EQ(line_read_from(c.line), c.read_back != nullptr ? c.read_back : c.line);
  }
}

// Lines written by hand or by older versions: what is missing or of another kind reads as empty
// (a number as 0, a text as "", a time stamp as 0, a label, window or address as none; a scroll's
// delta as -1), points that are no pair of numbers are left out, and a line without a known
// "type" is no recorded event.
TEST(EventLine, AnyLineReadsLeniently) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"type":"Click","x":150,"y":150,"button":"left","ts":1005})",
       R"({"type":"Click","x":150.0,"y":150.0,"button":"left","ts":1005,"label":null,"window":null})"},
      {R"({"ts":12.5,"label":7,"x":"a","type":"Click","window":"W","extra":[{}]})",
       R"({"type":"Click","x":0.0,"y":0.0,"button":"","ts":0,"label":null,"window":"W"})"},
      {R"({"type":"Drag","path":[[1,2,3],[1],"x",[4.5,-5]],"to_x":-1,"button":null,"ts":-2})",
       R"({"type":"Drag","from_x":0.0,"from_y":0.0,"to_x":-1.0,"to_y":0.0,"path":[[1.0,2.0],[4.5,-5.0]],"button":"","ts":0,"label":null,"window":null})"},
      {R"({"type":"Drag","path":{"a":1},"ts":1})",
       R"({"type":"Drag","from_x":0.0,"from_y":0.0,"to_x":0.0,"to_y":0.0,"path":[],"button":"","ts":1,"label":null,"window":null})"},
      {R"({"type":"Key","ts":2})", R"({"type":"Key","key":"","ts":2})"},
      {R"({"type":"Key","key":"a","ts":2,"char":5})", R"({"type":"Key","key":"a","ts":2})"},
      {R"({"char":"A","type":"Key","key":"a","ts":2})", R"({"type":"Key","key":"a","ts":2,"char":"A"})"},
      {R"({"type":"Scroll","ts":3})", R"({"type":"Scroll","delta":-1,"ts":3})"},
      {R"({"type":"Scroll","delta":1.5,"ts":3})", R"({"type":"Scroll","delta":-1,"ts":3})"},
      {R"({"type":"Scroll","delta":"2","ts":3})", R"({"type":"Scroll","delta":-1,"ts":3})"},
      {R"({"type":"Scroll","delta":-7,"ts":3})", R"({"type":"Scroll","delta":-7,"ts":3})"},
      {R"({"type":"Scroll","delta":0,"ts":3})", R"({"type":"Scroll","delta":0,"ts":3})"},
      {R"({"type":"Scroll","delta":18446744073709551615,"ts":18446744073709551615})",
       R"({"type":"Scroll","delta":9223372036854775807,"ts":18446744073709551615})"},
      {R"({"type":"WindowChange","title":5,"url":"u","ts":2})",
       R"({"type":"WindowChange","title":"","url":"u","ts":2})"},
      {R"({"type":"WindowChange"})", R"({"type":"WindowChange","title":"","url":null,"ts":0})"},
      {R"({"type":"Paste","ts":1})", "-"},
      {R"({"type":"click","ts":1})", "-"},
      {R"({"type":7})", "-"},
      {R"({"ts":1})", "-"},
      {R"(["Click",1,2])", "-"},
      {R"("Click")", "-"},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(line_read_from(line), want) << line;
}

TEST(EventLine, NothingIsWrittenWithoutARecordingOrALog) {
  testing::TempDir dir;
  RecorderState s;
  write_event(s, RecordedKey{"a", 1});  // no log, not recording
  Result<EventsFile> file = EventsFile::open(dir / "events.jsonl");
  ASSERT_TRUE(file.ok());
  s.events_file.emplace(std::move(file.value()));
  write_event(s, RecordedKey{"a", 1});  // not recording
  s.recording = true;
  write_event(s, RecordedKey{"b", 2});
  s.events_file.reset();
  write_event(s, RecordedKey{"c", 3});  // log closed
  EXPECT_EQ(fs::read_file(dir / "events.jsonl").value(), "{\"type\":\"Key\",\"key\":\"b\",\"ts\":2}\n");
}

// ---- Names ----------------------------------------------------------------------------------------

TEST(KeyName, EveryCodeHasTheNameOfTheTableOrUnknown) {
  std::map<uint32_t, std::string> table = {
      {8, "Backspace"},  {9, "Tab"},          {13, "Enter"},       {19, "Pause"},
      {20, "CapsLock"},  {27, "Escape"},      {32, " "},           {33, "PageUp"},
      {34, "PageDown"},  {35, "End"},         {36, "Home"},        {37, "ArrowLeft"},
      {38, "ArrowUp"},   {39, "ArrowRight"},  {40, "ArrowDown"},   {44, "PrintScreen"},
      {45, "Insert"},    {46, "Delete"},      {91, "Meta"},        {106, "KpMultiply"},
      {107, "KpPlus"},   {109, "KpMinus"},    {110, "KpDelete"},   {111, "KpDivide"},
      {144, "NumLock"},  {145, "ScrollLock"}, {160, "Shift"},      {161, "Shift"},
      {162, "Ctrl"},     {163, "Ctrl"},       {164, "Alt"},        {165, "AltGr"},
      {186, "SemiColon"}, {187, "Equal"},     {188, "Comma"},      {189, "Minus"},
      {190, "Dot"},      {191, "Slash"},      {192, "BackQuote"},  {219, "LeftBracket"},
      {220, "BackSlash"}, {221, "RightBracket"}, {222, "Quote"},   {226, "IntlBackslash"},
  };
  for (uint32_t d = 0; d <= 9; ++d) table[48 + d] = std::to_string(d);
  for (uint32_t l = 0; l < 26; ++l) table['A' + l] = std::string(1, static_cast<char>('a' + l));
  for (uint32_t d = 0; d <= 9; ++d) table[96 + d] = "Kp" + std::to_string(d);
  for (uint32_t f = 1; f <= 12; ++f) table[111 + f] = "F" + std::to_string(f);

  for (uint32_t vk = 0; vk <= 300; ++vk) {
    const auto it = table.find(vk);
    const std::string expected =
        it != table.end() ? it->second : "Unknown(" + std::to_string(vk) + ")";
    EXPECT_EQ(key_name(vk), expected) << vk;
  }
  EXPECT_EQ(key_name(92), "Unknown(92)") << "the right Windows key has no name of its own";
  EXPECT_EQ(key_name(124), "Unknown(124)") << "F13";
}

TEST(ButtonName, SideButtonsAreOther) {
  EXPECT_EQ(button_name(PointerButton::left), "left");
  EXPECT_EQ(button_name(PointerButton::right), "right");
  EXPECT_EQ(button_name(PointerButton::middle), "middle");
  EXPECT_EQ(button_name(PointerButton::x1), "other");
  EXPECT_EQ(button_name(PointerButton::x2), "other");
}

// ---- The hook -------------------------------------------------------------------------------------

class ListenerTest : public RecordingTest {
 protected:
  void SetUp() override {
    RecordingTest::SetUp();
    // The person types into a text field of an editor in a corner of the screen.
    platform::sim::WindowSpec editor;
    editor.info.title = "Notes - Editor";
    editor.info.process_id = 4242;
    editor.info.visible = true;
    editor.info.rect = {1500, 900, 1900, 1060};
    platform::sim::Control field;
    field.control_type = platform::control_type::kEdit;
    field.automation_id = "text";
    field.rect = {10, 10, 300, 40};
    editor.controls.push_back(field);
    desktop_->focus(desktop_->open_window(editor));
    dir_ = start();
    points_ = std::make_shared<rt::Channel<ClickPoint>>();
    resolved_ = make_shared_guarded<std::optional<ResolvedPress>>();
    auto hook = install_input_hook(HookShared{points_, services_.recorder_state, resolved_, nullptr, &installed_platform});
    ASSERT_TRUE(hook.ok());
    hook_ = hook.value();
  }

  void TearDown() override {
    (void)desktop_->uninstall_hook(hook_);
    // The press points still waiting count as background work until they are let go.
    points_->close();
    while (points_->try_recv()) {
    }
    RecordingTest::TearDown();
  }

  void move(int32_t x, int32_t y) {
    desktop_->play(MouseEvent{.kind = MouseEvent::Kind::move, .at = {x, y}});
  }
  void press(PointerButton b = PointerButton::left) {
    desktop_->play(MouseEvent{.kind = MouseEvent::Kind::button_down, .button = b, .at = desktop_->pointer()});
  }
  // A release; unless told otherwise, then what a resolver without an answer does with the press
  // points waiting: the lines held for them are written without an identity.
  void release(PointerButton b = PointerButton::left) {
    desktop_->play(MouseEvent{.kind = MouseEvent::Kind::button_up, .button = b, .at = desktop_->pointer()});
    if (!answer_presses_) return;
    while (std::optional<ClickPoint> p = points_->try_recv()) {
      services_.recorder_state->with([&](RecorderState& s) { complete_press(s, p->press_ts, std::nullopt, std::nullopt); });
    }
  }
  // A key press; then the hook's focus hold judges what it holds (bounded: a failure, not a hang).
  void key_down(uint32_t vk) {
    desktop_->play(KeyEvent{.vk = vk, .down = true});
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (services_.recorder_state->with([](RecorderState& s) { return !s.held.empty(); }) &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  void key_up(uint32_t vk) { desktop_->play(KeyEvent{.vk = vk, .down = false}); }
  void type(uint32_t vk) {
    key_down(vk);
    key_up(vk);
  }
  void wheel(int32_t vertical, int32_t horizontal = 0) {
    desktop_->play(MouseEvent{.kind = MouseEvent::Kind::wheel,
                              .at = desktop_->pointer(),
                              .wheel_x = horizontal,
                              .wheel_y = vertical});
  }

  std::vector<std::string> lines() const { return lines_of(dir_); }

  // The parsed lines.
  std::vector<json::Value> events() const {
    std::vector<json::Value> out;
    for (const std::string& l : lines()) out.push_back(json::parse(l).value());
    return out;
  }

  std::filesystem::path dir_;
  ClickPoints points_;
  ResolvedLabel resolved_;
  platform::HookId hook_ = 0;
  bool answer_presses_ = true;
};

TEST_F(ListenerTest, APressBeforeAnyMoveIsAClickAtTheOrigin) {
  press();
  release();
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         R"({"type":"Click","x":0.0,"y":0.0,"button":"left","ts":1741944600000,"label":null,"window":null})"}));
}

TEST_F(ListenerTest, TheDragDistanceIsMoreThanSixPixels) {
  struct Case {
    double to_x;
    double to_y;
    const char* type;
  };
  const Case cases[] = {{106.0, 100.0, "Click"}, {106.1, 100.0, "Drag"}, {100.0, 94.0, "Click"},
                        {104.0, 105.0, "Drag"},  {100.0, 100.0, "Click"}};
  for (const Case& c : cases) {
    move(100, 100);
    press();
    // The hook reports whole pixels; the distance rule itself is checked on any position.
    services_.recorder_state->with([&](RecorderState& s) {
      s.mouse_x = c.to_x;
      s.mouse_y = c.to_y;
    });
    release();
    const json::Value last = events().back();
    EXPECT_EQ(last.find("type")->as_string(), c.type) << c.to_x << "," << c.to_y;
  }
  const std::vector<std::string> l = lines();
  EXPECT_EQ(l[0],
            R"({"type":"Click","x":100.0,"y":100.0,"button":"left","ts":1741944600000,"label":null,"window":null})");
  EXPECT_EQ(l[1],
            R"({"type":"Drag","from_x":100.0,"from_y":100.0,"to_x":106.1,"to_y":100.0,"path":[],"button":"left","ts":1741944600000,"label":null,"window":null})");
}

TEST_F(ListenerTest, RightAndMiddleDragsAreClicksAtThePressPoint) {
  for (PointerButton b : {PointerButton::right, PointerButton::middle, PointerButton::x1}) {
    move(300, 200);
    press(b);
    move(500, 400);
    release(b);
  }
  const auto e = events();
  ASSERT_EQ(e.size(), 3u);
  const char* names[] = {"right", "middle", "other"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(e[i].find("type")->as_string(), "Click");
    EXPECT_EQ(e[i].find("button")->as_string(), names[i]);
    EXPECT_EQ(e[i].find("x")->as_double(), 300.0);
    EXPECT_EQ(e[i].find("y")->as_double(), 200.0);
  }
}

TEST_F(ListenerTest, TheDragPathSamplesMovesOfTwoPixelsAndKeepsAtMost600Points) {
  move(0, 0);
  press();
  move(1, 0);  // closer than 2 pixels to the press point on both axes: not taken
  move(1, 1);
  move(2, 1);  // 2 pixels on one axis: taken
  move(3, 2);  // 1 pixel from (2, 1) on both axes: not taken
  move(3, 3);  // 2 pixels down from (2, 1): taken
  move(10, 3);
  release();
  EXPECT_EQ(lines().back(),
            R"({"type":"Drag","from_x":0.0,"from_y":0.0,"to_x":10.0,"to_y":3.0,"path":[[2.0,1.0],[3.0,3.0],[10.0,3.0]],"button":"left","ts":1741944600000,"label":null,"window":null})");

  move(0, 0);
  press();
  for (int i = 1; i <= 1000; ++i) move(3 * i, 0);
  release();
  const json::Value drag = events().back();
  const json::Array& path = drag.find("path")->as_array();
  ASSERT_EQ(path.size(), 600u);
  EXPECT_EQ(path[0].as_array()[0].as_double(), 3.0);
  EXPECT_EQ(path[599].as_array()[0].as_double(), 1800.0);
  EXPECT_EQ(drag.find("to_x")->as_double(), 3000.0) << "the release point is the last position";
}

TEST_F(ListenerTest, WheelNotchesAreWholeTurnsOf120UnitsOfTheVerticalWheel) {
  move(10, 10);
  services_.recorder_state->set_last_activity_ms(5);
  clock_->advance(std::chrono::milliseconds(3));
  wheel(120);
  wheel(-120);
  wheel(40);    // less than a notch: nothing
  wheel(-119);  // less than a notch: nothing
  wheel(360);
  wheel(0, 120);  // the horizontal wheel: nothing
  EXPECT_EQ(lines(), (std::vector<std::string>{R"({"type":"Scroll","delta":1,"ts":1741944600003})",
                                               R"({"type":"Scroll","delta":-1,"ts":1741944600003})",
                                               R"({"type":"Scroll","delta":3,"ts":1741944600003})"}));
  EXPECT_EQ(services_.recorder_state->last_activity_ms(), 5u) << "wheel turns are no activity";
}

TEST_F(ListenerTest, KeysAreLoggedInOrderAndReleasesAreNot) {
  key_down(platform::vk::kLShift);
  key_down('A');
  key_up('A');
  key_up(platform::vk::kLShift);
  type(0x5C);  // the right Windows key
  type(' ');
  key_down('B');
  key_down('B');  // a held key repeats its press
  key_up('B');
  std::vector<std::string> keys;
  for (const json::Value& e : events()) keys.push_back(e.find("key")->as_string());
  EXPECT_EQ(keys, (std::vector<std::string>{"Shift", "a", "Unknown(92)", " ", "b", "b"}));
  EXPECT_EQ(services_.recorder_state->last_activity_ms(), kT0);
}

// The character each press typed goes on its line beside the key's name, and the steps of the
// log keep what the person typed.
TEST_F(ListenerTest, KeyLinesCarryTheCharacterTypedAndTheStepsKeepIt) {
  using platform::vk::kLControl;
  using platform::vk::kLShift;
  constexpr uint32_t kCaps = 0x14;
  // What the person does: text typed key by key (Shift where a US keyboard needs it), or keys.
  struct Action {
    std::u32string text;
    std::vector<std::pair<uint32_t, bool>> keys;
  };
  struct Case {
    const char* name;
    std::vector<Action> actions;
    // Each line's key name and character ("" for none).
    std::vector<std::pair<std::string, std::string>> lines;
    std::string typed_text;
  };
  const Case cases[] = {
      {"shift",
       {{U"Meeting notes. Ok!", {}}},
       {{"Shift", ""}, {"m", "M"}, {"e", "e"}, {"e", "e"}, {"t", "t"}, {"i", "i"}, {"n", "n"}, {"g", "g"},
        {" ", " "}, {"n", "n"}, {"o", "o"}, {"t", "t"}, {"e", "e"}, {"s", "s"}, {"Dot", "."}, {" ", " "},
        {"Shift", ""}, {"o", "O"}, {"k", "k"}, {"Shift", ""}, {"1", "!"}},
       "Meeting notes. Ok!"},
      {"caps lock",
       {{U"", {{kCaps, true}, {kCaps, false}, {'M', true}, {'1', true}, {kCaps, true}, {kCaps, false}}},
        {U"m", {}}},
       {{"CapsLock", ""}, {"m", "M"}, {"1", "1"}, {"CapsLock", ""}, {"m", "m"}},
       "M1m"},
      {"a shortcut types nothing",
       {{U"", {{kLControl, true}, {'S', true}, {'S', false}, {kLControl, false}}}, {U"a", {}}},
       {{"Ctrl", ""}, {"s", ""}, {"a", "a"}},
       // The line says the key was a shortcut: it never joins the text.
       "a"},
      {"named keys",
       {{U"a", {{platform::vk::kBack, true}, {platform::vk::kBack, false}}},
        {U"b", {{platform::vk::kReturn, true}, {platform::vk::kReturn, false}}}},
       {{"a", "a"}, {"Backspace", ""}, {"b", "b"}, {"Enter", ""}},
       "b\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock_->advance(std::chrono::seconds(1));  // a session folder of its own
    dir_ = start();
    for (const Action& a : c.actions) {
      for (const char32_t ch : a.text) {
        const std::optional<platform::sim::KeyStroke> k = platform::sim::key_for_char(ch);
        ASSERT_TRUE(k.has_value());
        if (k->shift) key_down(kLShift);
        type(k->vk);
        if (k->shift) key_up(kLShift);
      }
      for (const auto& [vk, down] : a.keys) down ? key_down(vk) : key_up(vk);
    }
    std::vector<std::pair<std::string, std::string>> lines;
    const std::vector<json::Value> log = events();
    for (const json::Value& e : log) {
      const json::Value* typed = e.find("char");
      lines.emplace_back(e.find("key")->as_string(), typed != nullptr ? typed->as_string() : "");
    }
    EXPECT_EQ(lines, c.lines);
    const std::vector<store::BehaviorStep> steps = events_to_steps(log);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].typed_text, c.typed_text);
  }
}

TEST_F(ListenerTest, PointerMovesAreActivityWhileRecording) {
  services_.recorder_state->set_last_activity_ms(1);
  move(5, 5);
  EXPECT_EQ(services_.recorder_state->last_activity_ms(), kT0);
}

TEST_F(ListenerTest, AHookOnAnotherRecorderStateIgnoresThisRecording) {
  const SharedRecorderState other = make_recorder_state();
  other->set_last_activity_ms(1);
  auto hook = install_input_hook(HookShared{nullptr, other, nullptr, nullptr, &installed_platform});
  ASSERT_TRUE(hook.ok());
  move(5, 5);
  type('A');
  (void)desktop_->uninstall_hook(hook.value());
  EXPECT_EQ(other->with([](RecorderState& s) { return s.mouse_x; }), 0.0) << "no recording there: nothing done";
  EXPECT_EQ(other->last_activity_ms(), 1u);
  EXPECT_EQ(services_.recorder_state->last_activity_ms(), kT0);
  EXPECT_EQ(lines().size(), 1u);
}

TEST_F(ListenerTest, EveryKeyPressInAPasswordFieldIsDroppedAndNoLineNamesAKey) {
  desktop_->set_focused_password(false);
  type('H');
  // The focus moves to a password field within the same typing burst: the very next key is checked.
  clock_->advance(std::chrono::milliseconds(40));
  desktop_->set_focused_password(true);
  for (uint32_t vk : {'S', 'E', 'C', 'R', 'E', 'T'}) {
    type(vk);
    clock_->advance(std::chrono::milliseconds(30));
  }
  // Back in a normal field, still typing fast: logged again at once.
  desktop_->set_focused_password(false);
  type('K');

  std::vector<std::string> keys;
  std::vector<std::string> typed;
  for (const json::Value& e : events()) {
    keys.push_back(e.find("key")->as_string());
    typed.push_back(e.find("char")->as_string());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"h", "k"}));
  EXPECT_EQ(typed, (std::vector<std::string>{"h", "k"}));
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "🔒 Password field focused — keystrokes will NOT be recorded"}))
      << "one line when the password field gets the focus, none per key";
  EXPECT_EQ(services_.recorder_state->with([](RecorderState& s) { return s.password_check_ms; }), kT0 + 40 + 6 * 30);
}

// A key press is logged only when the check answers that the focus is not in a password field:
// a normal field, or no focused element at all (the key is typed into no field). A check that
// fails, or a desktop without the facility, cannot tell: the key is held back like a password's.
TEST_F(ListenerTest, AKeyIsLoggedOnlyWhenTheCheckKnowsItIsNotTypedIntoAPasswordField) {
  enum class Focus { normal_field, password_field, nothing_focused, check_fails, no_facility };
  struct Case {
    const char* name;
    Focus focus;
    bool logged;
  };
  const Case cases[] = {
      {"a normal field", Focus::normal_field, true},
      {"a password field", Focus::password_field, false},
      {"no element has the focus", Focus::nothing_focused, true},
      {"the check fails", Focus::check_fails, false},
      {"no accessibility facility", Focus::no_facility, false},
  };
  const std::shared_ptr<platform::Accessibility> facility = platform_.accessibility;
  for (const Case& c : cases) {
    // The failing case keeps a password field focused underneath: the failure alone decides.
    desktop_->set_focused_password(c.focus == Focus::normal_field     ? std::optional<bool>(false)
                                   : c.focus == Focus::nothing_focused ? std::nullopt
                                                                       : std::optional<bool>(true));
    if (c.focus == Focus::check_fails) {
      desktop_->set_failure(platform::sim::SimDesktop::Facility::accessibility,
                            "no accessibility bus");
    }
    if (c.focus == Focus::no_facility) {
      platform_.accessibility = nullptr;
      platform::install(platform_);
    }
    const size_t before = events().size();
    type('Q');
    EXPECT_EQ(events().size() - before, c.logged ? 1u : 0u) << c.name;
    EXPECT_EQ(services_.recorder_state->with([](RecorderState& s) { return s.password_field_focused; }), !c.logged) << c.name;
    desktop_->set_failure(platform::sim::SimDesktop::Facility::accessibility, std::nullopt);
    platform_.accessibility = facility;
    platform::install(platform_);
  }
}

TEST_F(ListenerTest, AFailingCheckSaysSoOnceAndNamesNoKey) {
  using Facility = platform::sim::SimDesktop::Facility;
  const std::string held = "🔒 Password field check failed (no accessibility bus) — keystrokes will NOT be recorded";
  const std::string focused = "🔒 Password field focused — keystrokes will NOT be recorded";
  desktop_->set_focused_password(false);
  desktop_->set_failure(Facility::accessibility, "no accessibility bus");
  type('A');
  type('B');
  // The check works again and finds a password field: that is said too.
  desktop_->set_failure(Facility::accessibility, std::nullopt);
  desktop_->set_focused_password(true);
  type('C');
  desktop_->set_failure(Facility::accessibility, "no accessibility bus");
  type('D');
  // A normal field: logged, and a later failure is said again.
  desktop_->set_failure(Facility::accessibility, std::nullopt);
  desktop_->set_focused_password(false);
  type('E');
  desktop_->set_failure(Facility::accessibility, "no accessibility bus");
  type('F');

  std::vector<std::string> keys;
  for (const json::Value& e : events()) keys.push_back(e.find("key")->as_string());
  EXPECT_EQ(keys, (std::vector<std::string>{"e"}));
  EXPECT_EQ(log_lines(), (std::vector<std::string>{held, "Typing in Editor was not recorded: no accessibility bus",
                                                   focused, held, held}));
}

// An accessibility facility whose password check takes 120 ms of the process clock.
class SlowPasswordCheck final : public platform::Accessibility {
 public:
  explicit SlowPasswordCheck(std::shared_ptr<VirtualClock> clock) : clock_(std::move(clock)) {}
  Found<bool> focused_is_password() override {
    clock_->advance(std::chrono::milliseconds(120));
    return password;
  }
  Found<platform::Element> element_at(platform::Point) override { return kNone; }
  // The editor's text field.
  Found<platform::Element> focused_element() override {
    return platform::Element{.ref = 1, .rect = {1510, 940, 1800, 970}, .process_id = 4242};
  }
  bool password = false;

 private:
  std::shared_ptr<VirtualClock> clock_;
};

TEST_F(ListenerTest, SlowCallbacksAreReportedWithoutNamingTheKey) {
  auto slow = std::make_shared<SlowPasswordCheck>(clock_);
  platform_.accessibility = slow;
  platform::install(platform_);
  // The first key in the window waits for its focus off the hook's thread.
  type('Y');
  ASSERT_EQ(log_lines(), std::vector<std::string>{});
  type('Z');
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"⏱ PW-field UIA check took 120ms (hook thread!)",
                                                   "⏱ hook callback total 120ms (key)"}));
  for (const std::string& line : log_lines()) {
    EXPECT_EQ(line.find('z'), std::string::npos) << line;
    EXPECT_EQ(line.find('Z'), std::string::npos) << line;
  }
  // A key dropped for a password field reports the slow check, but no total.
  slow->password = true;
  type('Z');
  const auto l = log_lines();
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[2], "⏱ PW-field UIA check took 120ms (hook thread!)");
  EXPECT_EQ(l[3], "🔒 Password field focused — keystrokes will NOT be recorded");
}

TEST_F(ListenerTest, PressesOnTheProgramsOwnWindowsAreIgnored) {
  open_app_window("Orvela", {0, 0, 400, 100}, platform::sim::SimDesktop::kOwnProcessId);
  move(50, 50);
  press();
  EXPECT_EQ(points_->size(), 0u) << "no lookup for a press on our own window";
  release();
  EXPECT_TRUE(lines().empty());
  EXPECT_FALSE(services_.recorder_state->with([](RecorderState& s) { return s.button_down; }));
}

TEST_F(ListenerTest, ThePressCarriesTheTitleOfTheWindowUnderIt) {
  open_app_window("Budget.xlsx - Excel", {0, 0, 800, 600});
  open_app_window("", {800, 0, 1600, 600});  // untitled
  move(100, 100);
  press();
  release();
  move(900, 100);
  press();
  release();
  const auto e = events();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].find("window")->as_string(), "Budget.xlsx - Excel");
  EXPECT_TRUE(e[1].find("window")->is_null());
}

TEST_F(ListenerTest, TheResolversAnswerIsTakenOnlyForThePendingPress) {
  move(40, 60);
  press();
  const std::optional<ClickPoint> point = points_->try_recv();
  ASSERT_TRUE(point);
  EXPECT_EQ(point->x, 40.0);
  EXPECT_EQ(point->y, 60.0);
  EXPECT_EQ(point->press_ts, kT0);
  resolved_->set(ResolvedPress{point->press_ts, "btnSave"});
  release();
  EXPECT_EQ(events().back().find("label")->as_string(), "btnSave");
  EXPECT_FALSE(resolved_->get().has_value()) << "a used answer is taken out of the slot";

  // The resolver is late: the release logs no label, and the late answer stays in the slot.
  clock_->advance(std::chrono::milliseconds(10));
  press();
  release();
  EXPECT_TRUE(events().back().find("label")->is_null());
  resolved_->set(ResolvedPress{kT0 + 10, "Late"});
  clock_->advance(std::chrono::milliseconds(10));
  press();
  release();
  EXPECT_TRUE(events().back().find("label")->is_null()) << "the answer of another press";
  ASSERT_TRUE(resolved_->get().has_value());
  EXPECT_EQ(resolved_->get()->name, std::optional<std::string>("Late"));
}

// A quick click is released before the resolver has named its control: its line waits for the
// answer, the lines of what comes after wait behind it, and the hook's thread never waits.
TEST_F(ListenerTest, AClickReleasedBeforeItsControlIsNamedWaitsForTheName) {
  desktop_->add_element(platform::Element{.automation_id = "btnOk", .control_type = platform::control_type::kButton,
                                          .rect = {0, 0, 100, 100}});
  answer_presses_ = false;
  move(40, 60);
  press();
  release();
  wheel(-120);
  EXPECT_TRUE(lines().empty()) << "the click waits for its control's name, the scroll behind it";
  std::thread resolver([&] {
    resolve_click_labels(installed_platform, services_.desktop_memory, services_.accessibility_workers,
                         points_, resolved_);
  });
  points_->close();
  resolver.join();
  const std::vector<json::Value> e = events();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].find("label")->as_string(), "btnOk");
  EXPECT_EQ(e[0].find("target")->find("role")->as_string(), "Button");
  EXPECT_EQ(e[1].find("type")->as_string(), "Scroll");

}

// A stop writes a click still waiting for its control's name without it, in its place.
TEST_F(ListenerTest, AStopWritesAClickStillWaitingForItsNameWithoutIt) {
  answer_presses_ = false;
  services_.accessibility_workers = workers_with_point_timeout(std::chrono::milliseconds(5));
  move(40, 60);
  press();
  release();
  ASSERT_TRUE(lines().empty());
  ASSERT_TRUE(finish_session(services_, std::string("t")).ok());
  const std::vector<json::Value> e = events();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].find("type")->as_string(), "Click");
  EXPECT_TRUE(e[0].find("label")->is_null());
  EXPECT_EQ(e[1].find("type")->as_string(), "End");
}

TEST_F(ListenerTest, EachPressCountsAsBackgroundWorkUntilTheResolverAnswered) {
  desktop_->add_element(platform::Element{.automation_id = "btnOk", .rect = {0, 0, 100, 100}});
  const auto workers = workers_with_point_timeout(std::chrono::seconds(30));
  move(10, 10);
  press();
  EXPECT_EQ(rt::background_work().in_progress(), 1u);
  std::thread resolver([&] {
    resolve_click_labels(installed_platform, services_.desktop_memory, workers, points_, resolved_);
  });
  points_->close();
  resolver.join();
  EXPECT_EQ(rt::background_work().in_progress(), 0u);
  release();
  EXPECT_EQ(events().back().find("label")->as_string(), "btnOk");
}

// The program's own input (the injector's, flagged as injected) is never the person's: a replay
// beside a recording, or any other synthetic input, leaves no line, no activity and no pointer
// position in the recorder; the person's own input around it is recorded as ever.
TEST_F(ListenerTest, InjectedInputIsNeverRecorded) {
  move(40, 50);
  // A drag in the editor's text field, where the person types afterwards.
  ASSERT_TRUE(desktop_->move_pointer({1600, 925}).ok());
  ASSERT_TRUE(desktop_->send_button(PointerButton::left, true).ok());
  ASSERT_TRUE(desktop_->move_pointer({1620, 925}).ok());
  ASSERT_TRUE(desktop_->send_button(PointerButton::left, false).ok());
  ASSERT_TRUE(desktop_->send_button(PointerButton::right, true).ok());
  ASSERT_TRUE(desktop_->send_button(PointerButton::right, false).ok());
  ASSERT_TRUE(desktop_->send_key('A', true).ok());
  ASSERT_TRUE(desktop_->send_key('A', false).ok());
  ASSERT_TRUE(desktop_->send_text("typed by the program").ok());
  ASSERT_TRUE(desktop_->send_wheel(0, -240).ok());
  EXPECT_EQ(lines(), std::vector<std::string>{});
  EXPECT_EQ(services_.recorder_state->with([](RecorderState& s) { return std::pair(s.mouse_x, s.mouse_y); }),
            std::pair(40.0, 50.0));
  EXPECT_FALSE(services_.recorder_state->with([](RecorderState& s) { return s.button_down; }));

  type('B');
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         R"({"type":"Key","key":"b","ts":1741944600000,"char":"b",)"
                         R"("focus":{"role":"Edit","name":"","label":"","id":"text","path":"Edit[0/1]"}})"}));
}

TEST_F(ListenerTest, NothingIsLoggedOutsideARecording) {
  move(10, 10);
  press();
  ASSERT_TRUE(finish_session(services_, std::string("t")).ok());
  release();  // after the stop: nothing, and the press stays pending
  EXPECT_TRUE(services_.recorder_state->with([](RecorderState& s) { return s.button_down; }));
  type('A');
  wheel(120);
  // The stop's own line alone: the window in front then.
  EXPECT_EQ(lines(), (std::vector<std::string>{R"({"type":"End","window":null})"}));

  // The hook itself does nothing while no recording is active.
  services_.recorder_state->with([](RecorderState& s) { s.mouse_x = 1; });
  move(500, 500);
  EXPECT_EQ(services_.recorder_state->with([](RecorderState& s) { return s.mouse_x; }), 1.0);
}

}  // namespace
}  // namespace orvela::recording
