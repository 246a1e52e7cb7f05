// Scroll, drag, type and wait steps and type_text, on the simulated desktop: the input they send,
// the texts that arrive in the notes window's edit field, the clipboard, and their pauses.
#include <gtest/gtest.h>

#include "replay/takeover.h"
#include "replay/steps.h"
#include "replay_worker_fixture.h"

namespace orvela::replay {
namespace {

using testing_support::make_step;
using testing_support::type_text_step;

// An injector that refuses chosen key events and passes everything else on.
class RefusingInjector final : public platform::Injector {
 public:
  RefusingInjector(std::shared_ptr<platform::Injector> real, std::function<bool(uint32_t, bool)> refuse)
      : real_(std::move(real)), refuse_(std::move(refuse)) {}
  Status send_key(uint32_t vk, bool down) override {
    if (refuse_(vk, down)) return err("injector refused");
    return real_->send_key(vk, down);
  }
  Status send_text(std::string_view utf8) override { return real_->send_text(utf8); }
  Status move_pointer(platform::Point to) override { return real_->move_pointer(to); }
  Result<platform::Point> pointer_position() override { return real_->pointer_position(); }
  Status send_button(platform::PointerButton b, bool down) override { return real_->send_button(b, down); }
  Status send_wheel(int32_t x, int32_t y) override { return real_->send_wheel(x, y); }

 private:
  std::shared_ptr<platform::Injector> real_;
  std::function<bool(uint32_t, bool)> refuse_;
};

// A clipboard that reads back something else than what was set, after its first read.
class ForgetfulClipboard final : public platform::Clipboard {
 public:
  explicit ForgetfulClipboard(std::shared_ptr<platform::Clipboard> real) : real_(std::move(real)) {}
  Found<std::string> clipboard_text() override {
    if (++reads_ >= 2) return std::string("something else");
    return real_->clipboard_text();
  }
  Status set_clipboard_text(std::string_view utf8) override { return real_->set_clipboard_text(utf8); }
  Result<platform::ClipboardHolds> clipboard_holds() override { return real_->clipboard_holds(); }
  Result<bool> owns_clipboard() override { return real_->owns_clipboard(); }

 private:
  std::shared_ptr<platform::Clipboard> real_;
  int reads_ = 0;
};

class StepsTest : public testing_support::ReplayWorkerTest {
 protected:
  void SetUp() override {
    ReplayWorkerTest::SetUp();
    clock_line_->clear_sleeps();
    clock_line_->on_each_sleep([this](int64_t) { note_action(); });
  }

  ReplayJob five_steps() {
    ReplayJob j;
    j.total_steps = 5;
    return j;
  }

  // The injected mouse events as "move X,Y", "down left X,Y", "up left X,Y", "wheel DX,DY".
  std::vector<std::string> mouse() {
    std::vector<std::string> out;
    for (const auto& e : desktop_->injected_input()) {
      const auto* m = std::get_if<platform::MouseEvent>(&e);
      if (!m) continue;
      const std::string at = std::to_string(m->at.x) + "," + std::to_string(m->at.y);
      switch (m->kind) {
        case platform::MouseEvent::Kind::move: out.push_back("move " + at); break;
        case platform::MouseEvent::Kind::button_down:
          out.push_back(std::string("down ") + platform::pointer_button_name(m->button) + " " + at);
          break;
        case platform::MouseEvent::Kind::button_up:
          out.push_back(std::string("up ") + platform::pointer_button_name(m->button) + " " + at);
          break;
        case platform::MouseEvent::Kind::wheel:
          out.push_back("wheel " + std::to_string(m->wheel_x) + "," + std::to_string(m->wheel_y));
          break;
      }
    }
    return out;
  }

  std::string body() { return control_text("Untitled - Notes", "body"); }
};

TEST_F(StepsTest, AScrollTurnsTheWheelThreeNotchesDownAtLeastOnce) {
  struct Case {
    uint32_t count;
    size_t turns;
  };
  for (const Case c : {Case{0, 1}, Case{1, 1}, Case{4, 4}}) {
    SCOPED_TRACE(c.count);
    begin_case();
    store::BehaviorStep s = make_step("scroll", "Untitled - Notes");
    s.scroll_count = c.count;
    (void)scroll_step(run_, s, 2, "Notes", five_steps());
    EXPECT_EQ(mouse(), std::vector<std::string>(c.turns, "wheel 0,-360")) << "the pointer stays";
    EXPECT_EQ(clock_line_->sleeps(), std::vector<int64_t>(c.turns, 100));
    EXPECT_TRUE(logged("> STEP 2/5 scroll EXECUTED (unverified) - app='Notes' count=" +
                       std::to_string(c.turns)));
  }
}

TEST_F(StepsTest, ADragFollowsTheStraightLineOrTheRecordedPathScaled) {
  struct Case {
    std::string name;
    double scale;
    std::optional<double> to_x, to_y;
    std::vector<std::array<double, 2>> path;
    std::vector<std::string> moves_after_press;
    std::string drag_line;
  };
  std::vector<std::string> line24;
  for (int k = 1; k <= 24; ++k) {
    line24.push_back("move " + std::to_string(platform::round_pixel(100 + 300 * k / 24.0)) + "," +
                     std::to_string(platform::round_pixel(200 + 240 * k / 24.0)));
  }
  std::vector<std::array<double, 2>> ten;
  std::vector<std::string> ten_scaled;
  for (int k = 0; k < 10; ++k) {
    ten.push_back({150.0 + 10 * k, 250.0 + 5 * k});
    ten_scaled.push_back("move " + std::to_string(platform::round_pixel((150.0 + 10 * k) * 0.8)) + "," +
                         std::to_string(platform::round_pixel((250.0 + 5 * k) * 0.8)));
  }
  const Case cases[] = {
      {"24 points of the line", 1.0, 400.0, 440.0, {}, line24, "✍ Drag: (100,200) → (400,440) via 0 points"},
      {"the recorded path", 0.8, 400.0, 440.0, ten, ten_scaled, "✍ Drag: (80,160) → (320,352) via 10 points"},
      {"no end point", 1.0, std::nullopt, std::nullopt, {},
       std::vector<std::string>(24, "move 100,200"), "✍ Drag: (100,200) → (100,200) via 0 points"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    begin_case();
    run_.scale = c.scale;
    store::BehaviorStep s = make_step("drag", "Untitled - Paint");
    s.click_x = 100;
    s.click_y = 200;
    s.drag_to_x = c.to_x;
    s.drag_to_y = c.to_y;
    s.drag_path = c.path;
    (void)drag_step(run_, s, 3, "Paint", five_steps());

    const std::string start = "move " + std::to_string(platform::round_pixel(100 * c.scale)) + "," +
                              std::to_string(platform::round_pixel(200 * c.scale));
    std::vector<std::string> expected = {start, "down left " + start.substr(5)};
    expected.insert(expected.end(), c.moves_after_press.begin(), c.moves_after_press.end());
    expected.push_back("up left " + c.moves_after_press.back().substr(5));
    EXPECT_EQ(mouse(), expected);

    std::vector<int64_t> sleeps = {60, 40};
    sleeps.insert(sleeps.end(), c.moves_after_press.size(), 8);
    sleeps.insert(sleeps.end(), {40, 80});
    EXPECT_EQ(clock_line_->sleeps(), sleeps);
    EXPECT_TRUE(logged(c.drag_line));
    EXPECT_TRUE(logged("> STEP 3/5 drag EXECUTED (unverified) - app='Paint' points=" +
                       std::to_string(c.path.size())));
    const ReplayStatus st = status_->get();
    EXPECT_EQ(st.current_step, 3u);
    EXPECT_EQ(st.current_action, "Step 3/5: drawing in Paint...");
  }
}

TEST_F(StepsTest, NamedKeysArePressedSingleCharactersTypedAndOtherNamesIgnored) {
  store::BehaviorStep s = make_step("type", "Untitled - Notes");
  s.typed_keys = {"a", "Tab", "F5"};
  (void)type_step(run_, s, 1, "Notes", five_steps());
  EXPECT_EQ(injected_keys(), (std::vector<std::string>{"char a", "vk9 down", "vk9 up"}));
  EXPECT_EQ(clock_line_->sleeps(), (std::vector<int64_t>{20, 12, 8, 12, 12, 500}));
  EXPECT_TRUE(logged("> STEP 1/5 type EXECUTED (unverified) - app='Notes' chars=0"));

  struct Key {
    const char* name;
    uint32_t vk;
  };
  for (const Key k : {Key{"Tab", 0x09}, Key{"End", 0x23}, Key{"Home", 0x24}, Key{"Enter", 0x0D},
                      Key{"Delete", 0x2E}, Key{"Escape", 0x1B}, Key{"ArrowUp", 0x26},
                      Key{"Backspace", 0x08}, Key{"ArrowLeft", 0x25}, Key{"ArrowDown", 0x28},
                      Key{"ArrowRight", 0x27}}) {
    EXPECT_EQ(named_key(k.name), std::optional<uint32_t>(k.vk)) << k.name;
  }
  for (const char* other : {"F5", "tab", "Shift", "Space", ""}) {
    EXPECT_FALSE(named_key(other).has_value()) << other;
  }
}

// typed_keys as the person pressed them: modifiers held for the entry after them, characters in
// runs with the variables applied, named keys where they were.
TEST(PlanTypedKeys, ChordsRunsAndNamedKeys) {
  using V = std::map<std::string, std::string>;
  constexpr uint32_t kCtrl = platform::vk::kLControl, kShift = platform::vk::kLShift, kAlt = platform::vk::kLMenu;
  const auto ch = [](std::string c) { return KeyPress{std::move(c), 0, {}}; };
  const auto key = [](uint32_t vk, std::vector<uint32_t> mods = {}) { return KeyPress{std::string(), vk, std::move(mods)}; };
  struct Case {
    std::string name;
    std::vector<std::string> keys;
    V variables;
    std::vector<KeyPress> plan;
  };
  const Case cases[] = {
      {"Ctrl, s is Ctrl+S, never a typed s", {"Ctrl", "s"}, {}, {key('S', {kCtrl})}},
      {"two modifiers together", {"Ctrl", "Shift", "Tab"}, {}, {key(platform::vk::kTab, {kCtrl, kShift})}},
      {"Shift alone shifts the character", {"Shift", "m", "e", "Shift", "1"}, {}, {ch("M"), ch("e"), ch("!")}},
      {"a shifted character stays", {"Shift", "A"}, {}, {ch("A")}},
      {"punctuation names are characters", {"a", "Dot", "b", "Comma", "Slash"}, {}, {ch("a"), ch("."), ch("b"), ch(","), ch("/")}},
      {"Alt with punctuation presses its key", {"Alt", "Dot"}, {}, {key(0xBE, {kAlt})}},
      {"named keys keep their place", {"o", "k", "Enter", "Tab"}, {},
       {ch("o"), ch("k"), key(platform::vk::kReturn), key(platform::vk::kTab)}},
      {"an ignored name drops its modifiers and keeps its place", {"Ctrl", "F5", "x"}, {}, {KeyPress{}, ch("x")}},
      {"a modifier at the end presses nothing", {"x", "Ctrl"}, {}, {ch("x")}},
      {"a file name is typed as its replacement", {"r", "e", "p", "Dot", "c", "s", "v", "Enter"},
       V{{"rep.csv", "q3.csv"}}, {ch("q"), ch("3"), ch("."), ch("c"), ch("s"), ch("v"), key(platform::vk::kReturn)}},
      {"variables stay inside a run", {"a", "b", "Tab", "c"}, V{{"abc", "X"}, {"b", "Y"}},
       {ch("a"), ch("Y"), key(platform::vk::kTab), ch("c")}},
      {"a shortcut breaks the run", {"n", "Ctrl", "z", "o"}, V{{"no", "yes"}}, {ch("n"), key('Z', {kCtrl}), ch("o")}},
  };
  for (const Case& c : cases) {
    const auto plan = plan_typed_keys(c.keys, c.variables);
    ASSERT_TRUE(plan.has_value()) << c.name;
    EXPECT_EQ(*plan, c.plan) << c.name;
  }
  EXPECT_FALSE(plan_typed_keys({"a"}, V{{"a", std::string(kMaxTypedBytes + 1, 'x')}}).has_value())
      << "a run too long with its variables is not typed";
  // Runs each within the bound but together beyond it: a pattern's many short runs cannot make a
  // variable's text add up without end.
  const V half{{"a", std::string(kMaxTypedBytes / 2 + 1, 'x')}};
  EXPECT_TRUE(plan_typed_keys({"a"}, half).has_value());
  EXPECT_FALSE(plan_typed_keys({"a", "Tab", "a"}, half).has_value());
}

// Ctrl, s saves in the notes window instead of typing an s, and the keys are let go.
TEST_F(StepsTest, AShortcutIsPressedAsAChord) {
  load_scene(R"({"windows":[{"title":"Untitled - Notes","exe":"C:\\Apps\\notes.exe","rect":[100,100,800,600],
    "on_key":{"Ctrl+S":[{"do":"set_title","title":"saved - Notes"}]},
    "controls":[{"type":"Edit","id":"body","name":"Text editor","multiline":true,"rect":[10,10,760,400]}],"focus":"body"}],
    "foreground":"Untitled - Notes"})");
  store::BehaviorStep s = make_step("type", "Untitled - Notes");
  s.typed_keys = {"Shift", "h", "i", "Ctrl", "s"};
  ASSERT_TRUE(type_step(run_, s, 1, "Notes", five_steps()).ok());
  EXPECT_EQ(control_text("saved - Notes", "body"), "Hi");
  EXPECT_FALSE(desktop_->caps_lock());
  const auto keys = injected_keys();
  EXPECT_EQ(std::vector<std::string>(keys.end() - 4, keys.end()),
            (std::vector<std::string>{"vk162 down", "vk83 down", "vk83 up", "vk162 up"}));
}

TEST_F(StepsTest, KeysWinOverTheText) {
  store::BehaviorStep s = type_text_step("hello");
  s.typed_keys = {"x", "y"};
  (void)type_step(run_, s, 1, "Notes", five_steps());
  EXPECT_EQ(body(), "xy");
  EXPECT_FALSE(saw_starting_with("Typing: "));
  EXPECT_TRUE(logged("> STEP 1/5 type EXECUTED (unverified) - app='Notes' chars=5"));
}

TEST_F(StepsTest, VariablesReplaceTheRecordedTextBeforeItIsTyped) {
  const ReplayJob plain = five_steps();
  ReplayJob j = five_steps();
  j.variables = {{"C:\\in\\a.xlsx", "D:\\out\\b.xlsx"}, {"Bob", "Alice"}};
  (void)type_step(run_, type_text_step("Open C:\\in\\a.xlsx for Bob"), 2, "Notes", j);
  EXPECT_EQ(body(), "Open D:\\out\\b.xlsx for Alice");
  EXPECT_EQ(status_->get().current_action, "Typing: Open D:\\out\\b.xlsx for Alice");
  EXPECT_TRUE(logged("> STEP 2/5 type EXECUTED (unverified) - app='Notes' chars=25"))
      << "the length of the recorded text";

  // A text that would grow beyond the bound is not typed at all.
  begin_case();
  ReplayJob huge = five_steps();
  huge.variables = {{"a", std::string(20000, 'b')}};
  (void)type_step(run_, type_text_step(std::string(100, 'a')), 2, "Notes", huge);
  EXPECT_EQ(body(), "");
  EXPECT_TRUE(desktop_->injected_input().empty());
  (void)plain;
}

TEST(WithVariablesTest, ReplacesInOnePassTheLongestRecordedTextFirst) {
  using Vars = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    std::string text;
    Vars vars;
    std::optional<std::string> out;
  };
  const std::string bound(kMaxTypedBytes, 'b');
  const std::string half(kMaxTypedBytes / 2, 'b');
  const Case cases[] = {
      {"a replacement is not replaced again", "X", {{"X", "YY"}, {"YY", "ZZZ"}}, "YY"},
      {"nor one made of two", "ab", {{"a", "b"}, {"b", "c"}}, "bc"},
      {"the longest key that starts at a place wins", "abc",
       {{"a", "1"}, {"ab", "2"}, {"abc", "3"}}, "3"},
      {"a shorter key where the longer does not fit", "abx", {{"a", "1"}, {"abc", "3"}}, "1bx"},
      {"left to right, the scan going on after a replacement", "abcd", {{"bc", "Q"}, {"cd", "R"}},
       "aQd"},
      {"an earlier place wins over a longer key", "xabcd", {{"xa", "1"}, {"abcd", "2"}}, "1bcd"},
      {"every occurrence", "a.a.a", {{"a", "xy"}}, "xy.xy.xy"},
      {"a replacement may be empty", "a-b", {{"-", ""}}, "ab"},
      {"an empty key replaces nothing", "ab", {{"", "zzz"}}, "ab"},
      {"multi-byte keys", "Zoë wrote to Zoé", {{"Zoë", "Al"}, {"Zo", "?"}}, "Al wrote to ?é"},
      {"a recorded path", "Open C:\\in\\a.xlsx", {{"C:\\in\\a.xlsx", "D:\\b.xlsx"}, {"C:", "E:"}},
       "Open D:\\b.xlsx"},
      {"growing right up to the bound", "a", {{"a", bound}}, bound},
      {"two replacements right up to the bound", "aa", {{"a", half}}, bound},
      {"and one byte more", "aab", {{"a", half}}, std::nullopt},
      {"beyond the bound", "aa", {{"a", bound}}, std::nullopt},
      {"a text beyond the bound", bound + "c", {}, std::nullopt},
      {"one brought back within the bound", bound + "c", {{"c", ""}}, bound},
  };
  for (const Case& c : cases) EXPECT_EQ(with_variables(c.text, c.vars), c.out) << c.name;
}

TEST(TypeableTextTest, LeavesOutControlCharactersAndTypesOneEnterPerLineBreak) {
  struct Case {
    const char* name;
    std::string in;
    std::string typed;
    size_t left_out;
  };
  const Case cases[] = {
      {"plain", "hello", "hello", 0},
      {"nul", std::string("a\0b\0", 4), "ab", 2},
      {"escape sequence", "a\x1b[2Jb", "a[2Jb", 1},
      {"bell and backspace", "\x07" "a\x08", "a", 2},
      {"delete", "a\x7f", "a", 1},
      {"c1 controls", "\u0080a\u0085b\u009f", "ab", 3},
      {"cr lf is one enter", "l1\r\nl2", "l1\nl2", 0},
      {"two lone crs are two enters", "a\r\rb", "a\n\nb", 0},
      {"lf cr is two enters", "a\n\rb", "a\n\nb", 0},
      {"cr at the end", "a\r", "a\n", 0},
      {"tab kept", "a\tb", "a\tb", 0},
      {"emoji and other planes intact", "😀 ünï \U00010400", "😀 ünï \U00010400", 0},
      {"a broken sequence kept as it is", "a\xed\xa0\xbd" "b", "a\xed\xa0\xbd" "b", 0},
      {"only controls", "\x1b\x1b", "", 2},
      {"empty", "", "", 0},
  };
  for (const Case& c : cases) {
    const TypeableText t = typeable_text(c.in);
    EXPECT_EQ(t.text, c.typed) << c.name;
    EXPECT_EQ(t.left_out, c.left_out) << c.name;
  }
}

TEST_F(StepsTest, ControlCharactersAreNeitherTypedNorPastedAndOneLineCountsThem) {
  struct Case {
    const char* name;
    std::string text;
    std::string typed;
    std::optional<std::string> line;
    bool pasted;
  };
  const std::string long_text(120, 'p');
  const Case cases[] = {
      {"key by key", std::string("a\x1b[2Jb\x07\x00" "c", 9), "a[2Jbc",
       "Typing: left out 3 control characters", false},
      {"one", "a\u009bb", "ab", "Typing: left out 1 control character", false},
      {"none", "a\nb é", "a\nb é", std::nullopt, false},
      {"pasted", "\x1b" + long_text + "\r\nq\x7f", long_text + "\nq",
       "Typing: left out 2 control characters", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    begin_case();
    desktop_->put_clipboard_text("old text");
    const size_t lines_before = log_lines().size();
    ASSERT_TRUE(type_text(platform_, c.text).ok());
    EXPECT_EQ(body(), c.typed);
    const auto lines = log_lines();
    const std::vector<std::string> added(lines.begin() + static_cast<long>(lines_before),
                                         lines.end());
    EXPECT_EQ(added, c.line ? std::vector<std::string>{*c.line} : std::vector<std::string>{});
    for (const auto& e : desktop_->injected_input()) {
      const auto& k = std::get<platform::KeyEvent>(e);
      EXPECT_TRUE(k.vk != platform::vk::kPacket || k.unicode >= 0x20 || k.unicode == '\t')
          << "typed unit " << static_cast<unsigned>(k.unicode);
    }
    EXPECT_EQ(injected_keys().front() == "vk162 down", c.pasted);
    EXPECT_EQ(desktop_->clipboard_contents(), std::optional<std::string>("old text"));
  }
}

TEST_F(StepsTest, UpToOneHundredCharactersAreTypedKeyByKeyLongerTextsArePasted) {
  struct Case {
    size_t length;
    std::optional<std::string> clipboard_before;
    bool pasted;
  };
  for (const Case& c : {Case{100, "old text", false}, Case{101, "old text", true},
                       Case{101, std::nullopt, true}}) {
    SCOPED_TRACE(c.length);
    begin_case();
    if (c.clipboard_before) {
      desktop_->put_clipboard_text(*c.clipboard_before);
    } else {
      desktop_->clear_clipboard();
    }
    std::string text = "it's ";
    while (text.size() < c.length) text += static_cast<char>('a' + text.size() % 26);
    ASSERT_TRUE(type_text(platform_, text).ok());
    EXPECT_EQ(body(), text);
    const auto keys = injected_keys();
    if (c.pasted) {
      EXPECT_EQ(keys, (std::vector<std::string>{"vk162 down", "vk86 down", "vk86 up", "vk162 up"}));
      EXPECT_EQ(clock_line_->sleeps(), (std::vector<int64_t>{200, 50, 50, 50, 200}));
    } else {
      EXPECT_EQ(keys.size(), c.length);
      EXPECT_EQ(clock_line_->sleeps(), std::vector<int64_t>(c.length, 20));
    }
    EXPECT_EQ(desktop_->clipboard_contents(),
              std::optional<std::string>(c.clipboard_before.value_or("")))
        << "the clipboard's text is put back (emptied when it held none)";
  }
}

TEST_F(StepsTest, AClipboardThatDoesNotHoldTheTextTypesNothing) {
  desktop_->put_clipboard_text("old text");
  platform::Platform p = platform_;
  p.clipboard = std::make_shared<ForgetfulClipboard>(platform_.clipboard);
  const Status s = type_text(p, std::string(150, 'q'));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Clipboard check failed: the clipboard does not hold the text");
  EXPECT_TRUE(desktop_->injected_input().empty()) << "no paste";
  EXPECT_EQ(body(), "");
  EXPECT_EQ(desktop_->clipboard_contents(), std::optional<std::string>("old text"));

  desktop_->set_failure(platform::sim::SimDesktop::Facility::clipboard, "clipboard busy");
  const Status failed = type_text(platform_, std::string(150, 'q'));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Clipboard read failed: clipboard busy");
  EXPECT_TRUE(desktop_->injected_input().empty());
}

TEST_F(StepsTest, AFailedKeyEventOfThePasteStopsItAndLetsTheKeysGo) {
  constexpr uint32_t kCtrl = platform::vk::kLControl;
  constexpr uint32_t kV = 'V';
  struct Case {
    uint32_t vk;
    bool down;
    std::string error;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {kCtrl, true, "Ctrl press failed: injector refused", {"vk162 up"}},
      {kV, true, "V press failed: injector refused", {"vk162 down", "vk86 up", "vk162 up"}},
      {kV, false, "V release failed: injector refused", {"vk162 down", "vk86 down", "vk162 up"}},
      {kCtrl, false, "Ctrl release failed: injector refused", {"vk162 down", "vk86 down", "vk86 up"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    begin_case();
    desktop_->put_clipboard_text("old text");
    platform::Platform p = platform_;
    p.injector = std::make_shared<RefusingInjector>(
        platform_.injector, [&](uint32_t vk, bool down) { return vk == c.vk && down == c.down; });
    const Status s = type_text(p, std::string(120, 'z'));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), c.error);
    EXPECT_EQ(injected_keys(), c.keys);
    EXPECT_EQ(desktop_->clipboard_contents(), std::optional<std::string>("old text"));
  }
}

TEST_F(StepsTest, LineBreaksArePressedAsEnterAndWideCharactersAsTwoUnits) {
  ASSERT_TRUE(type_text(platform_, "a\r\n\rb😀").ok());
  EXPECT_EQ(clock_line_->sleeps(), (std::vector<int64_t>{20, 60, 60, 20, 20}));
  std::vector<std::string> units;
  for (const auto& e : desktop_->injected_input()) {
    const auto& k = std::get<platform::KeyEvent>(e);
    units.push_back((k.vk == platform::vk::kPacket ? std::to_string(k.unicode) : "vk" + std::to_string(k.vk)) +
                    (k.down ? "+" : "-"));
  }
  EXPECT_EQ(units, (std::vector<std::string>{"97+", "97-", "vk13+", "vk13-", "vk13+", "vk13-", "98+",
                                             "98-", "55357+", "55357-", "56832+", "56832-"}));
  EXPECT_EQ(body(), "a\n\nb😀");
  EXPECT_TRUE(type_text(platform_, "").ok());
}

TEST_F(StepsTest, TypingThatCannotBeInjectedAnswersTheFailure) {
  desktop_->set_failure(platform::sim::SimDesktop::Facility::injector, "input blocked");
  const Status s = type_text(platform_, "abc");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "input blocked");
  EXPECT_TRUE(clock_line_->sleeps().empty()) << "the first failure ends the typing";
  (void)type_step(run_, type_text_step("abc"), 1, "Notes", five_steps());
  EXPECT_TRUE(logged("Typing failed: input blocked"));
}

TEST_F(StepsTest, TextInASearchWindowIsFollowedByEnter) {
  struct Case {
    std::string title;
    bool enter;
  };
  for (const Case& c : {Case{"Google - Chrome", true}, Case{"Search results - Edge", true},
                        Case{"SEARCH", true}, Case{"GooGle", true}, Case{"Untitled - Notes", false},
                        Case{"Googol - Notes", false}}) {
    SCOPED_TRACE(c.title);
    begin_case();
    (void)type_step(run_, type_text_step("q", c.title), 1, "X", five_steps());
    std::vector<std::string> expected = {"char q"};
    std::vector<int64_t> sleeps = {20};
    if (c.enter) {
      expected.insert(expected.end(), {"vk13 down", "vk13 up"});
      sleeps.insert(sleeps.end(), {200, 50});
    }
    sleeps.push_back(500);
    EXPECT_EQ(injected_keys(), expected);
    EXPECT_EQ(clock_line_->sleeps(), sleeps);
  }
}

TEST_F(StepsTest, TheTypingTextShowsAtMostThirtyBytesCutAtACharacterBoundary) {
  const std::string a29(29, 'a');
  const std::string a28(28, 'a');
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"short", "short"},
      {std::string(30, 'b'), std::string(30, 'b')},
      {std::string(31, 'b'), std::string(30, 'b')},
      {a29 + "é" + "x", a29},
      {a28 + "é" + "x", a28 + "é"},
      {"😀😀😀😀😀😀😀😀", "😀😀😀😀😀😀😀"},
  };
  for (const Case& c : cases) EXPECT_EQ(typing_preview(c.text), c.shown) << c.text;

  (void)type_step(run_, type_text_step(a29 + "éx"), 1, "Notes", five_steps());
  EXPECT_TRUE(saw("Typing: " + a29));
  EXPECT_TRUE(logged("> STEP 1/5 type EXECUTED (unverified) - app='Notes' chars=32"));
}

TEST_F(StepsTest, NamesAndTextsFromThePatternAreShownWithTheirControlCharactersEscaped) {
  struct Case {
    const char* name;
    std::string app;
    std::string text;
    std::string line;
    std::string action;
  };
  const Case cases[] = {
      {"a forged step line", "Notes\n> STEP 9/9 click SUCCESS", "hi\r\nthere",
       "> STEP 1/5 type EXECUTED (unverified) - app='Notes\\n> STEP 9/9 click SUCCESS' chars=9",
       "Typing: hi\\r\\nthere"},
      {"terminal escapes", "\x1b]0;owned\x07Notes", "\x1b[2Jx\ty",
       "> STEP 1/5 type EXECUTED (unverified) - app='\\u{1b}]0;owned\\u{7}Notes' chars=7",
       "Typing: \\u{1b}[2Jx\\ty"},
      {"c1 and separators", "A\u0085B\u2028C", "x\u009by",
       "> STEP 1/5 type EXECUTED (unverified) - app='A\\u{85}B\\u{2028}C' chars=4",
       "Typing: x\\u{9b}y"},
      {"plain", "Notes", "C:\\in\\a.xlsx",
       "> STEP 1/5 type EXECUTED (unverified) - app='Notes' chars=12", "Typing: C:\\in\\a.xlsx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    begin_case();
    const size_t lines_before = log_lines().size();
    (void)type_step(run_, type_text_step(c.text), 1, c.app, five_steps());
    EXPECT_TRUE(saw(c.action));
    const auto lines = log_lines();
    const std::vector<std::string> added(lines.begin() + static_cast<long>(lines_before),
                                         lines.end());
    ASSERT_FALSE(added.empty());
    EXPECT_EQ(added.back(), c.line);
    for (const auto& l : added) {
      EXPECT_EQ(l.find_first_of("\r\n\x1b"), std::string::npos) << l;
    }
  }
  // The lines of the other steps too.
  EXPECT_TRUE(wait_step(run_, make_step("read\x1b", "Untitled - Notes", 200), 2, "A\nB", five_steps()));
  EXPECT_TRUE(logged("> STEP 2/5 read/wait - app='A\\nB' type='read\\u{1b}'"));
}

TEST_F(StepsTest, AnyOtherActionWaitsItsRecordedTimeHeldWithinBounds) {
  struct Case {
    uint64_t duration;
    int64_t slept;
  };
  for (const Case c : {Case{0, 200}, Case{50, 200}, Case{200, 200}, Case{700, 700}, Case{1500, 1500},
                       Case{10000, 1500}}) {
    SCOPED_TRACE(c.duration);
    begin_case();
    EXPECT_TRUE(wait_step(run_, make_step("read", "Untitled - Notes", c.duration), 3, "Notes", five_steps()));
    EXPECT_EQ(clock_line_->sleeps(), std::vector<int64_t>{c.slept});
  }
  EXPECT_TRUE(logged("> STEP 3/5 read/wait - app='Notes' type='read'"));
}

}  // namespace
}  // namespace orvela::replay
