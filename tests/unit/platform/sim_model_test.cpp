// The simulated desktop as a model: controls and their reactions, the keyboard rules of edit
// fields, focus and foreground changes, the accessibility answers, and launches.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "platform/sim/sim_desktop.h"
#include "platform/sim/sim_keys.h"
#include "platform/sim/sim_scene.h"
#include "platform/sim/sim_system.h"

namespace orvela::platform::sim {
namespace {

// Two applications: a notes window with an edit field, buttons with reactions, a password field
// and a document, and a mail window beside it. The notes window's client area starts at
// (101, 121): one pixel of frame and a 20-pixel title bar.
constexpr const char* kModelScene = R"({
  "applications": [
    {"exe": "C:\\Apps\\calc.exe", "aliases": ["calculator"], "windows": [
      {"title": "Calculator", "rect": [1000, 700, 400, 300],
       "controls": [{"type": "Text", "id": "display", "text": "0", "rect": [10, 10, 300, 30]}]}]}
  ],
  "windows": [
    {"title": "Inbox - Mail", "exe": "C:\\Apps\\mail.exe", "rect": [1000, 100, 800, 500],
     "controls": [{"type": "ListItem", "name": "Meeting at 10", "rect": [10, 10, 400, 24]}]},
    {"title": "Untitled - Notes", "exe": "C:\\Apps\\notes.exe", "rect": [100, 100, 800, 600],
     "controls": [
       {"type": "Edit", "id": "body", "name": "Text editor", "rect": [10, 10, 500, 30]},
       {"type": "Button", "id": "save", "name": "Save", "rect": [10, 50, 100, 30],
        "on_click": [{"do": "set_title", "title": "notes.txt - Notes"},
                     {"do": "set_text", "control": "status", "from": "body"}]},
       {"type": "Text", "id": "status", "text": "Ready", "rect": [10, 90, 300, 24]},
       {"type": "Edit", "id": "pw", "name": "Password", "password": true, "rect": [10, 120, 300, 30],
        "on_key": {"Enter": [{"do": "open_window", "window": {
          "title": "Signed in", "rect": [300, 300, 300, 200],
          "controls": [{"type": "Button", "name": "OK", "rect": [10, 10, 80, 30],
                        "on_click": [{"do": "close_window"}]}]}}]}},
       {"type": "CheckBox", "name": "Remember me", "rect": [10, 160, 200, 24]},
       {"type": "Button", "name": "Calculator", "rect": [10, 190, 120, 30],
        "on_click": [{"do": "launch", "program": "calculator", "args": ["--basic"]}]},
       {"type": "Button", "name": "Copy", "rect": [140, 190, 120, 30],
        "on_click": [{"do": "copy_to_clipboard", "from": "body"}]},
       {"type": "Button", "name": "Leak", "rect": [270, 190, 120, 30],
        "on_click": [{"do": "copy_to_clipboard", "from": "pw"}]},
       {"type": "Button", "name": "Off", "enabled": false, "rect": [400, 190, 120, 30],
        "on_click": [{"do": "set_text", "control": "status", "text": "should not happen"}]},
       {"type": "Document", "id": "doc", "name": "Notes", "rect": [10, 230, 500, 200]},
       {"type": "Pane", "name": "Panel", "rect": [520, 10, 200, 200], "children": [
         {"type": "Button", "name": "Inner", "rect": [530, 20, 100, 30]},
         {"type": "Button", "name": "Hidden", "visible": false, "rect": [530, 60, 100, 30]}]}
     ],
     "on_key": {"Ctrl+S": [{"do": "set_text", "control": "status", "text": "Saved"}]}}
  ]
})";

constexpr Point kModelClient{101, 121};

Point centre_of(const Rect& r) {
  return Point{static_cast<int32_t>(r.left + r.width() / 2), static_cast<int32_t>(r.top + r.height() / 2)};
}

class SimModelTest : public ::testing::Test {
 public:
  void SetUp() override {
    Result<Scene> scene = read_scene(json::parse(kModelScene).value(), desktop.own_process_id());
    ASSERT_TRUE(scene.ok()) << scene.error();
    const std::vector<WindowHandle> handles = desktop.load_scene(std::move(*scene));
    ASSERT_EQ(handles.size(), 2u);
    mail = handles[0];
    notes = handles[1];
  }

  ControlView control(std::string_view key, WindowHandle w = 0) {
    std::optional<ControlView> c = desktop.find_control(w ? w : notes, key);
    EXPECT_TRUE(c.has_value()) << key;
    return c.value_or(ControlView{});
  }
  std::string text_of(std::string_view key, WindowHandle w = 0) { return control(key, w).text; }

  void move(Point p) { desktop.play(MouseEvent{.kind = MouseEvent::Kind::move, .at = p}); }
  void button(bool down, PointerButton b = PointerButton::left) {
    desktop.play(MouseEvent{.kind = down ? MouseEvent::Kind::button_down : MouseEvent::Kind::button_up,
                            .button = b,
                            .at = desktop.pointer()});
  }
  void click_at(Point p, PointerButton b = PointerButton::left) {
    move(p);
    button(true, b);
    button(false, b);
  }
  void click(std::string_view key, WindowHandle w = 0) { click_at(centre_of(control(key, w).rect)); }
  void key(uint32_t code, bool down) { desktop.play(KeyEvent{.vk = code, .down = down}); }
  void tap(uint32_t code) {
    key(code, true);
    key(code, false);
  }
  void chord(uint32_t modifier, uint32_t code) {
    key(modifier, true);
    tap(code);
    key(modifier, false);
  }
  std::string focused_key() {
    auto f = desktop.focused_control();
    if (!f || !f->second) return "";
    return f->second->automation_id.empty() ? f->second->name : f->second->automation_id;
  }

  SimDesktop desktop;
  WindowHandle mail = 0;
  WindowHandle notes = 0;
};

// ---- The scene ----------------------------------------------------------------------------------

TEST_F(SimModelTest, TheSceneOpensItsWindowsWithRelativeControlsAndTheLastInFront) {
  const std::vector<WindowView> windows = desktop.windows_in_z_order();
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0].info.title, "Untitled - Notes");
  EXPECT_TRUE(windows[0].foreground);
  EXPECT_EQ(windows[1].info.title, "Inbox - Mail");
  EXPECT_FALSE(windows[1].foreground);
  // Process ids per executable, from the first scene id; the file name from the path.
  EXPECT_EQ(windows[1].info.process_id, SimDesktop::kFirstScenePid);
  EXPECT_EQ(windows[0].info.process_id, SimDesktop::kFirstScenePid + 1);
  EXPECT_EQ(windows[0].info.exe_name, "notes.exe");
  EXPECT_EQ(windows[0].info.rect, (Rect{100, 100, 900, 700}));
  // Control rectangles are relative to the client area; the views give them on the screen.
  EXPECT_EQ(control("body").rect,
            (Rect{kModelClient.x + 10, kModelClient.y + 10, kModelClient.x + 510, kModelClient.y + 40}));
  // The first focusable control has the focus.
  EXPECT_EQ(focused_key(), "body");
}

// ---- The keyboard -------------------------------------------------------------------------------

struct KeyCase {
  const char* label;
  const char* initial;
  std::function<void(SimModelTest&)> keys;
  const char* want;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.label; }

constexpr uint32_t kShift = vk::kLShift;
constexpr uint32_t kCtrl = vk::kLControl;
constexpr uint32_t kCaps = 0x14;

const KeyCase kKeyCases[] = {
    {"letters_are_small", "", [](SimModelTest& t) { t.tap('H'), t.tap('I'); }, "hi"},
    {"shift_gives_capitals", "", [](SimModelTest& t) { t.chord(kShift, 'H'), t.tap('I'); }, "Hi"},
    {"right_shift_too", "", [](SimModelTest& t) { t.chord(vk::kRShift, 'Q'); }, "Q"},
    {"caps_lock_gives_capitals_and_shift_undoes_it", "",
     [](SimModelTest& t) { t.tap(kCaps), t.tap('A'), t.chord(kShift, 'B'), t.tap(kCaps), t.tap('C'); }, "Abc"},
    {"digits_and_their_shifted_signs", "", [](SimModelTest& t) { t.tap('1'), t.chord(kShift, '1'), t.chord(kShift, '9'); },
     "1!("},
    {"space_and_punctuation", "",
     [](SimModelTest& t) {
       t.tap(186), t.chord(kShift, 186), t.tap(vk::kSpace), t.tap(191), t.chord(kShift, 191), t.chord(kShift, 222);
     },
     ";: /?\""},
    {"keypad_digits", "", [](SimModelTest& t) { t.tap(0x61), t.tap(0x6B), t.tap(0x62); }, "1+2"},
    {"backspace_deletes_before_the_caret", "abc", [](SimModelTest& t) { t.tap(vk::kBack); }, "ab"},
    {"arrows_move_the_caret", "abc", [](SimModelTest& t) { t.tap(vk::kLeft), t.tap(vk::kBack), t.tap('X'); }, "axc"},
    {"home_and_delete", "abc", [](SimModelTest& t) { t.tap(0x24), t.tap(vk::kDelete), t.tap('Z'), t.tap(0x23), t.tap('Y'); },
     "zbcy"},
    {"ctrl_a_then_typing_replaces", "old text", [](SimModelTest& t) { t.chord(kCtrl, 'A'), t.tap('N'); }, "n"},
    {"ctrl_a_then_backspace_empties", "old", [](SimModelTest& t) { t.chord(kCtrl, 'A'), t.tap(vk::kBack); }, ""},
    {"ctrl_letters_type_nothing", "", [](SimModelTest& t) { t.chord(kCtrl, 'B'), t.chord(vk::kLMenu, 'C'); }, ""},
    {"copy_needs_a_selection_then_pastes", "ab",
     [](SimModelTest& t) {
       t.chord(kCtrl, 'C');  // nothing selected: the clipboard stays empty
       t.chord(kCtrl, 'V');
       t.chord(kCtrl, 'A'), t.chord(kCtrl, 'C'), t.tap(vk::kRight), t.chord(kCtrl, 'V');
     },
     "abab"},
    {"cut_empties_and_paste_brings_back", "cut me",
     [](SimModelTest& t) { t.chord(kCtrl, 'A'), t.chord(kCtrl, 'X'), t.tap('Q'), t.chord(kCtrl, 'V'); }, "qcut me"},
    {"enter_breaks_no_line_in_one_line", "a", [](SimModelTest& t) { t.tap(vk::kReturn), t.tap('B'); }, "ab"},
    {"injected_keys_type_too", "", [](SimModelTest& t) { (void)t.desktop.send_key('K', true), (void)t.desktop.send_key('K', false); },
     "k"},
    {"injected_text_types_unicode_and_pairs", "",
     [](SimModelTest& t) { (void)t.desktop.send_text("h\xC3\xA9 \xF0\x9F\x98\x80!"); }, "h\xC3\xA9 \xF0\x9F\x98\x80!"},
    {"injected_line_feed_is_dropped_in_one_line", "", [](SimModelTest& t) { (void)t.desktop.send_text("a\nb"); }, "ab"},
};

class SimKeyboardTest : public SimModelTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(SimKeyboardTest, TheFocusedEditFieldTakesTheKeys) {
  const KeyCase& c = GetParam();
  ASSERT_TRUE(desktop.set_control_text(notes, "body", c.initial));
  ASSERT_EQ(focused_key(), "body");
  c.keys(*this);
  EXPECT_EQ(text_of("body"), c.want);
}

INSTANTIATE_TEST_SUITE_P(Keys, SimKeyboardTest, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(SimModelTest, ADocumentBreaksLinesAndHomeAndEndStayOnTheLine) {
  click("doc");
  ASSERT_EQ(focused_key(), "doc");
  (void)desktop.send_text("one");
  tap(vk::kReturn);
  (void)desktop.send_text("two");
  tap(0x24);  // Home: the start of the second line
  tap('X');
  tap(0x23);  // End
  tap('Y');
  EXPECT_EQ(text_of("doc"), "one\nxtwoy");
  // Pasting keeps the line breaks of the clipboard (without carriage returns).
  ASSERT_TRUE(desktop.set_clipboard_text("a\r\nb").ok());
  chord(kCtrl, 'V');
  EXPECT_EQ(text_of("doc"), "one\nxtwoya\nb");
  // A one-line field takes the first line of the clipboard only.
  click("body");
  chord(kCtrl, 'V');
  EXPECT_EQ(text_of("body"), "a");
}

TEST_F(SimModelTest, TypingBeyondTheTextBoundIsDropped) {
  ASSERT_TRUE(desktop.set_control_text(notes, "body", std::string(SimDesktop::kMaxText - 1, 'x')));
  tap('A');
  tap('B');
  EXPECT_EQ(text_of("body").size(), SimDesktop::kMaxText);
  EXPECT_EQ(text_of("body").back(), 'a');
}

TEST_F(SimModelTest, KeysWithoutAForegroundWindowChangeNothing) {
  desktop.clear_foreground();
  tap('A');
  EXPECT_EQ(text_of("body"), "");
}

// ---- Reactions ----------------------------------------------------------------------------------

TEST_F(SimModelTest, AClickRunsTheButtonsEffectsInOrder) {
  (void)desktop.send_text("draft");
  click("save");
  EXPECT_EQ(desktop.window_view(notes)->info.title, "notes.txt - Notes");
  EXPECT_EQ(text_of("status"), "draft");
  // The button took the focus: Enter clicks it again after the text changed.
  EXPECT_EQ(focused_key(), "save");
  ASSERT_TRUE(desktop.set_control_text(notes, "body", "second"));
  tap(vk::kReturn);
  EXPECT_EQ(text_of("status"), "second");
}

TEST_F(SimModelTest, APressAndAReleaseOnDifferentControlsIsNoClick) {
  (void)desktop.send_text("draft");
  move(centre_of(control("save").rect));
  button(true);
  move(centre_of(control("status").rect));
  button(false);
  EXPECT_EQ(text_of("status"), "Ready");
  // Other buttons do not click either, nor does a disabled control.
  click_at(centre_of(control("save").rect), PointerButton::right);
  EXPECT_EQ(text_of("status"), "Ready");
  click("Off");
  EXPECT_EQ(text_of("status"), "Ready");
  EXPECT_EQ(focused_key(), "save");  // the press took the focus; the disabled button did not
}

TEST_F(SimModelTest, WindowKeyReactionsRunForKeysTheFocusedControlLeavesAlone) {
  chord(kCtrl, 'S');
  EXPECT_EQ(text_of("status"), "Saved");
  EXPECT_EQ(text_of("body"), "");
}

TEST_F(SimModelTest, EnterInThePasswordFieldOpensADialogWhoseButtonClosesIt) {
  click("pw");
  (void)desktop.send_text("hunter2");
  tap(vk::kReturn);
  const std::optional<WindowHandle> dialog = desktop.find_window("Signed in");
  ASSERT_TRUE(dialog.has_value());
  const WindowView view = *desktop.window_view(*dialog);
  EXPECT_TRUE(view.foreground);
  EXPECT_EQ(desktop.windows_in_z_order().front().info.handle, *dialog);
  // A window opened by a reaction belongs to the reacting window's process.
  EXPECT_EQ(view.info.process_id, desktop.window_view(notes)->info.process_id);
  EXPECT_EQ(view.info.exe_name, "notes.exe");
  EXPECT_EQ(focused_key(), "OK");
  tap(vk::kSpace);  // Space clicks the focused button: the dialog closes itself
  EXPECT_FALSE(desktop.find_window("Signed in").has_value());
  EXPECT_EQ(desktop.foreground_window()->handle, notes);
}

// An editor whose title marks its document modified: its field's on_change runs after any key that
// changed the text (a Unicode keystroke too), never after a key that changed nothing nor after an
// effect that set the text; the dialog it opens takes its executable and class.
TEST(SimEditor, OnChangeRunsAfterKeysThatChangedTheTextAndADialogTakesTheClass) {
  SimDesktop desktop;
  constexpr const char* kEditorScene = R"js({"windows": [
    {"title": "(Untitled)", "class": "Mousepad", "exe": "/usr/bin/mousepad", "rect": [100, 100, 800, 600],
     "controls": [
       {"type": "Document", "id": "body", "rect": [10, 10, 760, 400],
        "on_change": [{"do": "set_title", "title": "*(Untitled)"}],
        "on_key": {"F5": [{"do": "set_text", "control": "body", "text": "reloaded"}]}},
       {"type": "Button", "id": "save", "name": "Save", "rect": [10, 420, 100, 30],
        "on_click": [{"do": "open_window", "window": {"title": "Save As", "rect": [300, 250, 400, 200]}}]}]}]})js";
  Result<Scene> scene = read_scene(json::parse(kEditorScene).value(), desktop.own_process_id());
  ASSERT_TRUE(scene.ok()) << scene.error();
  const WindowHandle editor = desktop.load_scene(std::move(*scene)).at(0);
  const auto title = [&] { return desktop.window_view(editor)->info.title; };
  const auto key = [&](uint32_t code) {
    desktop.play(KeyEvent{.vk = code, .down = true});
    desktop.play(KeyEvent{.vk = code, .down = false});
  };
  key(vk::kBack);  // nothing to delete: no change
  EXPECT_EQ(title(), "(Untitled)");
  constexpr uint32_t kF5 = 0x74;
  key(kF5);  // a reaction that sets the text
  EXPECT_EQ(title(), "(Untitled)");
  EXPECT_EQ(desktop.find_control(editor, "body")->text, "reloaded");
  ASSERT_TRUE(desktop.send_text("x").ok());
  EXPECT_EQ(title(), "*(Untitled)");
  EXPECT_EQ(desktop.find_control(editor, "body")->text, "reloadedx");

  const Rect save = desktop.find_control(editor, "save")->rect;
  const Point at{static_cast<int32_t>(save.left + save.width() / 2), static_cast<int32_t>(save.top + save.height() / 2)};
  desktop.play(MouseEvent{.kind = MouseEvent::Kind::move, .at = at});
  desktop.play(MouseEvent{.kind = MouseEvent::Kind::button_down, .button = PointerButton::left, .at = at});
  desktop.play(MouseEvent{.kind = MouseEvent::Kind::button_up, .button = PointerButton::left, .at = at});
  const std::optional<WindowHandle> dialog = desktop.find_window("Save As");
  ASSERT_TRUE(dialog.has_value());
  const WindowInfo info = desktop.window_view(*dialog)->info;
  EXPECT_EQ(info.window_class, "Mousepad");
  EXPECT_EQ(info.exe_name, "mousepad");
  EXPECT_EQ(info.process_id, desktop.window_view(editor)->info.process_id);
}

TEST_F(SimModelTest, CheckBoxesToggleOnClickAndSpace) {
  click("Remember me");
  EXPECT_TRUE(control("Remember me").checked);
  tap(vk::kSpace);
  EXPECT_FALSE(control("Remember me").checked);
}

TEST_F(SimModelTest, CopyToClipboardTakesAControlsTextButNeverAPasswords) {
  (void)desktop.send_text("visible");
  click("Copy");
  EXPECT_EQ(desktop.clipboard_contents(), "visible");
  ASSERT_TRUE(desktop.set_control_text(notes, "pw", "hunter2"));
  click("Leak");
  EXPECT_EQ(desktop.clipboard_contents(), "");
  // Nor does Ctrl+A, Ctrl+C copy a password field's text.
  click("pw");
  chord(kCtrl, 'A');
  chord(kCtrl, 'C');
  EXPECT_EQ(desktop.clipboard_contents(), "");
}

TEST_F(SimModelTest, TabMovesTheFocusThroughFocusableVisibleControlsInTreeOrder) {
  std::vector<std::string> order;
  for (int i = 0; i < 10; ++i) {
    order.push_back(focused_key());
    tap(vk::kTab);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"body", "save", "pw", "Remember me", "Calculator", "Copy", "Leak", "doc",
                                             "Inner", "body"}));
  chord(kShift, vk::kTab);
  EXPECT_EQ(focused_key(), "body");
  chord(kShift, vk::kTab);
  EXPECT_EQ(focused_key(), "Inner");
}

// ---- Focus and foreground -----------------------------------------------------------------------

TEST_F(SimModelTest, APressBringsItsWindowForwardAndOverTheDesktopLeavesNone) {
  click("Meeting at 10", mail);
  EXPECT_EQ(desktop.foreground_window()->handle, mail);
  EXPECT_EQ(desktop.windows_in_z_order().front().info.handle, mail);
  EXPECT_EQ(focused_key(), "Meeting at 10");
  // A right press brings a window forward too.
  click_at(Point{150, 600}, PointerButton::right);
  EXPECT_EQ(desktop.foreground_window()->handle, notes);
  // The desktop background.
  click_at(Point{10, 1000});
  EXPECT_TRUE(desktop.foreground_window().none());
  tap('A');
  EXPECT_EQ(text_of("body"), "");
}

TEST_F(SimModelTest, AltTabBringsTheNextWindowForward) {
  chord(vk::kLMenu, vk::kTab);
  EXPECT_EQ(desktop.foreground_window()->handle, mail);
  chord(vk::kLMenu, vk::kTab);
  EXPECT_EQ(desktop.foreground_window()->handle, notes);
  EXPECT_EQ(text_of("body"), "");  // the Tab moved no focus
  EXPECT_EQ(focused_key(), "body");
}

TEST_F(SimModelTest, AMinimisedWindowIsNotFoundNorInFrontUntilFocused) {
  desktop.set_minimised(notes, true);
  EXPECT_TRUE(desktop.foreground_window().none());
  EXPECT_TRUE(desktop.window_at(Point{150, 150}).none());
  EXPECT_TRUE(desktop.window_visible(notes).value());  // still a visible window
  desktop.focus(notes);
  EXPECT_FALSE(desktop.window_view(notes)->minimised);
  EXPECT_EQ(desktop.window_at(Point{150, 150}).get(), notes);
}

TEST_F(SimModelTest, ADismissedWindowHandsTheForegroundOnOnlyWhenItHadIt) {
  desktop.dismiss_window(mail);
  EXPECT_EQ(desktop.foreground_window()->handle, notes);
  const WindowHandle dialog = desktop.open_window(WindowSpec{.info = {.title = "Dialog", .visible = true}});
  desktop.focus(dialog);
  desktop.dismiss_window(dialog);
  EXPECT_EQ(desktop.foreground_window()->handle, notes);
  desktop.close_window(notes);  // the plain removal leaves no window in front
  EXPECT_TRUE(desktop.foreground_window().none());
}

TEST_F(SimModelTest, InputOnAnotherDesktopReachesTheHooksButNoApplication) {
  std::vector<InputEvent> seen;
  ASSERT_TRUE(desktop.install_hook([&](const InputEvent& e) { seen.push_back(e); }).ok());
  desktop.set_input_desktop_name("Winlogon");
  tap('A');
  click("Meeting at 10", mail);
  EXPECT_EQ(text_of("body"), "");
  EXPECT_EQ(desktop.foreground_window()->handle, notes);
  EXPECT_EQ(seen.size(), 5u);
  desktop.set_input_desktop_name("Default");
  tap('A');
  EXPECT_EQ(text_of("body"), "a");
}

TEST_F(SimModelTest, BothAPersonsAndTheInjectorsInputActOnControlsAndHooksTellThemApart) {
  std::vector<bool> flags;
  ASSERT_TRUE(desktop.install_hook([&](const InputEvent& e) {
                       if (const auto* k = std::get_if<KeyEvent>(&e)) flags.push_back(k->injected);
                     }).ok());
  tap('A');
  ASSERT_TRUE(desktop.send_key('B', true).ok());
  ASSERT_TRUE(desktop.send_key('B', false).ok());
  EXPECT_EQ(text_of("body"), "ab");
  EXPECT_EQ(flags, (std::vector<bool>{false, false, true, true}));
  // The injector's pointer clicks as well.
  ASSERT_TRUE(desktop.move_pointer(centre_of(control("save").rect)).ok());
  ASSERT_TRUE(desktop.send_button(PointerButton::left, true).ok());
  ASSERT_TRUE(desktop.send_button(PointerButton::left, false).ok());
  EXPECT_EQ(text_of("status"), "ab");
}

// ---- Accessibility ------------------------------------------------------------------------------

TEST_F(SimModelTest, ElementAtAnswersTheTopmostControlOrTheWindow) {
  const Element body = desktop.element_at(Point{kModelClient.x + 20, kModelClient.y + 20}).value();
  EXPECT_EQ(body.automation_id, "body");
  EXPECT_EQ(body.name, "Text editor");
  EXPECT_EQ(body.control_type, control_type::kEdit);
  EXPECT_EQ(body.rect, control("body").rect);
  EXPECT_EQ(body.native_window, 0u);
  // A text without a name is named by its text.
  EXPECT_EQ(desktop.element_at(centre_of(control("status").rect))->name, "Ready");
  // A child over its parent; a hidden child is not there.
  EXPECT_EQ(desktop.element_at(centre_of(control("Inner").rect))->name, "Inner");
  EXPECT_EQ(desktop.element_at(centre_of(control("Hidden").rect))->name, "Panel");
  // Where no control is, the window itself; its title bar too.
  for (const Point p : {Point{800, 600}, Point{300, 105}}) {
    const Element window = desktop.element_at(p).value();
    EXPECT_EQ(window.control_type, control_type::kWindow);
    EXPECT_EQ(window.name, "Untitled - Notes");
    EXPECT_EQ(window.native_window, notes);
    EXPECT_EQ(window.rect, (Rect{100, 100, 900, 700}));
  }
  EXPECT_TRUE(desktop.element_at(Point{10, 1000}).none());
  // The window in front covers the one behind.
  desktop.set_rect(mail, Rect{100, 100, 900, 700});
  desktop.focus(mail);
  EXPECT_EQ(desktop.element_at(Point{kModelClient.x + 20, kModelClient.y + 20})->name, "Meeting at 10");
  // An explicit element wins while it is set.
  desktop.add_element(Element{.name = "Override", .rect = {0, 0, 2000, 2000}});
  EXPECT_EQ(desktop.element_at(Point{kModelClient.x + 20, kModelClient.y + 20})->name, "Override");
}

// The names of an element tree in pre-order, each indented by its depth.
void names_of(const ElementNode& node, std::vector<std::string>& out, size_t depth = 0) {
  out.push_back(std::string(depth * 2, ' ') + node.element.name);
  for (const ElementNode& child : node.children) names_of(child, out, depth + 1);
}

TEST_F(SimModelTest, TheWindowElementHoldsTheVisibleControlsInTreeOrder) {
  const ElementNode tree = desktop.window_element(notes, platform::kWholeTree).value();
  EXPECT_EQ(tree.element.control_type, control_type::kWindow);
  EXPECT_EQ(tree.element.native_window, notes);
  EXPECT_EQ(tree.element.rect, (Rect{100, 100, 900, 700}));
  std::vector<std::string> names;
  names_of(tree, names);
  const std::vector<std::string> expected = {
      "Untitled - Notes", "  Text editor", "  Save", "  Ready", "  Password", "  Remember me",
      "  Calculator", "  Copy", "  Leak", "  Off", "  Notes", "  Panel", "    Inner"};
  EXPECT_EQ(names, expected);
  // The controls as element_at describes them: screen rectangles, no window of their own.
  const Element& body = tree.children.at(0).element;
  EXPECT_EQ(body, desktop.element_at(centre_of(control("body").rect)).value());
  EXPECT_EQ(body.rect, control("body").rect);
  EXPECT_TRUE(tree.children.at(3).element.is_password);
  // A minimised window keeps its tree; a closed one has none.
  desktop.set_minimised(mail, true);
  EXPECT_EQ(desktop.window_element(mail, platform::kWholeTree)->children.at(0).element.name, "Meeting at 10");
  desktop.close_window(mail);
  EXPECT_TRUE(desktop.window_element(mail, platform::kWholeTree).none());
}

TEST_F(SimModelTest, TheDesktopsTopLevelElementsAreItsVisibleWindowsTopmostFirst) {
  auto names = [&] {
    std::vector<std::pair<std::string, WindowHandle>> out;
    const Result<std::vector<Element>> elements = desktop.top_level_elements();
    for (const Element& e : elements.value()) {
      EXPECT_EQ(e.control_type, control_type::kWindow);
      out.emplace_back(e.name, e.native_window);
    }
    return out;
  };
  using Names = std::vector<std::pair<std::string, WindowHandle>>;
  EXPECT_EQ(names(), (Names{{"Untitled - Notes", notes}, {"Inbox - Mail", mail}}));
  desktop.focus(mail);
  desktop.set_minimised(notes, true);
  EXPECT_EQ(names(), (Names{{"Inbox - Mail", mail}, {"Untitled - Notes", notes}}));
  desktop.set_visible(notes, false);
  EXPECT_EQ(names(), (Names{{"Inbox - Mail", mail}}));
  const WindowHandle own = desktop.open_window(WindowInfo{.title = "Orvela", .process_id = desktop.own_process_id(), .visible = true});
  EXPECT_EQ(names(), (Names{{"Orvela", own}, {"Inbox - Mail", mail}}));
}

TEST_F(SimModelTest, FocusedIsPasswordFollowsTheFocusedControlOfTheForegroundWindow) {
  EXPECT_EQ(desktop.focused_is_password().get(), false);
  click("pw");
  EXPECT_EQ(desktop.focused_is_password().get(), true);
  tap(vk::kTab);
  EXPECT_EQ(desktop.focused_is_password().get(), false);
  chord(kShift, vk::kTab);
  click("Meeting at 10", mail);
  EXPECT_EQ(desktop.focused_is_password().get(), false);
  desktop.focus(notes);
  EXPECT_EQ(desktop.focused_is_password().get(), true);  // each window keeps its focus
  desktop.clear_foreground();
  EXPECT_TRUE(desktop.focused_is_password().none());
  desktop.set_focused_password(false);
  EXPECT_EQ(desktop.focused_is_password().get(), false);
  desktop.set_focused_password(std::nullopt);
  desktop.focus(notes);
  EXPECT_EQ(desktop.focused_is_password().get(), true);
}

// ---- Launches -----------------------------------------------------------------------------------

TEST_F(SimModelTest, ALaunchReactionOpensTheMatchingApplication) {
  click("Calculator");
  const std::vector<LaunchRecord> launches = desktop.launches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].program, "calculator");
  EXPECT_EQ(launches[0].args, std::vector<std::string>{"--basic"});
  ASSERT_EQ(launches[0].windows.size(), 1u);
  const WindowView calc = *desktop.window_view(launches[0].windows[0]);
  EXPECT_EQ(calc.info.title, "Calculator");
  EXPECT_EQ(calc.info.process_id, launches[0].pid);
  EXPECT_EQ(calc.info.exe_path, "C:\\Apps\\calc.exe");
  EXPECT_EQ(calc.info.exe_name, "calc.exe");
  EXPECT_TRUE(calc.foreground);
}

TEST(SimApplications, AProgramMatchesByPathFileNameStemOrAlias) {
  const AppSpec app{"C:\\Program Files\\Notes\\Notes.exe", {"jot"}, {}};
  const std::pair<const char*, bool> cases[] = {
      {"C:\\Program Files\\Notes\\Notes.exe", true}, {"notes.exe", true}, {"NOTES", true}, {"/usr/bin/notes", true},
      {"jot", true},                                 {"jot.exe", true},   {"note", false}, {"notes.exe.bak", false},
      {"", false},
  };
  for (const auto& [program, want] : cases) EXPECT_EQ(app_matches(app, program), want) << program;
}

TEST(SimBundleLaunches, StartsThroughTheProcessesFacilityPutTheApplicationOnScreen) {
  Platform p = make_platform(std::nullopt);
  auto desktop = sim_desktop(p);
  auto processes = sim_processes(p);
  desktop->add_application(AppSpec{"/usr/bin/notes", {}, {WindowSpec{.info = {.title = "Notes", .visible = true,
                                                                            .rect = {0, 0, 400, 300}}}}});
  ProcessSpec spec;
  spec.program = "notes";
  const ProcessId pid = p.processes->start(spec).value();
  EXPECT_EQ(pid, SimProcesses::kFirstPid);
  ASSERT_EQ(desktop->foreground_window()->title, "Notes");
  EXPECT_EQ(desktop->foreground_window()->process_id, pid);
  EXPECT_EQ(desktop->foreground_window()->exe_name, "notes");
  // A reaction's launch goes through the processes facility too.
  WindowSpec launcher{.info = {.title = "Launcher", .visible = true, .rect = {500, 0, 900, 300}}};
  Control go{.control_type = control_type::kButton, .name = "Go", .rect = {0, 0, 100, 30}};
  go.on_click.push_back(Effect{.kind = Effect::Kind::launch, .program = "/usr/bin/notes", .args = {"a.txt"}});
  launcher.controls.push_back(go);
  desktop->focus(desktop->open_window(launcher));
  desktop->play(MouseEvent{.kind = MouseEvent::Kind::move, .at = {510, 30}});
  desktop->play(MouseEvent{.kind = MouseEvent::Kind::button_down, .at = {510, 30}});
  desktop->play(MouseEvent{.kind = MouseEvent::Kind::button_up, .at = {510, 30}});
  ASSERT_EQ(processes->started().size(), 2u);
  EXPECT_EQ(processes->started()[1].second.args, std::vector<std::string>{"a.txt"});
  EXPECT_EQ(desktop->launches().size(), 2u);
  EXPECT_EQ(desktop->foreground_window()->process_id, pid + 1);
  // A failing start opens nothing and logs no launch.
  processes->set_failure("not installed");
  desktop->play(MouseEvent{.kind = MouseEvent::Kind::button_down, .at = {510, 30}});
  desktop->play(MouseEvent{.kind = MouseEvent::Kind::button_up, .at = {510, 30}});
  EXPECT_EQ(desktop->launches().size(), 2u);
  EXPECT_EQ(desktop->windows_in_z_order().size(), 3u);
  // A program that is neither an application nor declared does not exist: its start fails as the
  // system's would, and logs no launch.
  processes->set_failure(std::nullopt);
  spec.program = "unknown-tool";
  const Result<ProcessId> unknown = p.processes->start(spec);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "cannot start unknown-tool: No such file or directory (os error 2)");
  EXPECT_EQ(desktop->launches().size(), 2u);
  // A declared program starts, opens nothing, and is logged.
  processes->set_programs({ProgramSpec{.program = "/usr/bin/unknown-tool"}});
  ASSERT_TRUE(p.processes->start(spec).ok());
  EXPECT_EQ(desktop->launches().size(), 3u);
  EXPECT_TRUE(desktop->launches().back().windows.empty());
}

// ---- Key names ----------------------------------------------------------------------------------

TEST(SimKeys, NamesAndCombinationsParseToKeysAndBack) {
  const std::tuple<const char*, KeyCombo, const char*> cases[] = {
      {"Enter", {vk::kReturn}, "Enter"},
      {"return", {vk::kReturn}, "Enter"},
      {"F5", {vk::kF1 + 4}, "F5"},
      {"f12", {vk::kF1 + 11}, "F12"},
      {"a", {'A'}, "A"},
      {"Ctrl+S", {'S', true}, "Ctrl+S"},
      {"alt+tab", {vk::kTab, false, true}, "Alt+Tab"},
      {"Shift+A", {'A', false, false, true}, "Shift+A"},
      {"Ctrl+Shift+Z", {'Z', true, false, true}, "Ctrl+Shift+Z"},
      {"?", {191, false, false, true}, "Shift+/"},
      {"Ctrl++", {187, true, false, true}, "Ctrl+Shift+="},
      {"Shift", {vk::kLShift}, "Shift"},
      {"Win+D", {'D', false, false, false, true}, "Win+D"},
      {"AltGr+E", {'E', false, false, false, false, true}, "AltGr+E"},
      {"altgr+shift+5", {'5', false, false, true, false, true}, "Shift+AltGr+5"},
      {"AltGr", {vk::kRMenu}, "AltGr"},
      {"ArrowLeft", {vk::kLeft}, "ArrowLeft"},
  };
  for (const auto& [name, want, canonical] : cases) {
    Result<KeyCombo> got = parse_key_combo(name);
    ASSERT_TRUE(got.ok()) << name << ": " << got.error();
    EXPECT_EQ(*got, want) << name;
    EXPECT_EQ(key_combo_name(*got), canonical) << name;
  }
  for (const char* bad : {"", "F13", "Ctrl+", "+A", "Hyper+A", "Enterr", "\xC3\xA9"}) {
    EXPECT_FALSE(parse_key_combo(bad).ok()) << bad;
  }
}

TEST(SimKeys, EveryPrintableAsciiCharacterHasAKeyThatTypesIt) {
  for (char32_t c = 0x20; c < 0x7F; ++c) {
    const std::optional<KeyStroke> k = key_for_char(c);
    ASSERT_TRUE(k.has_value()) << static_cast<char>(c);
    EXPECT_EQ(char_for_key(k->vk, k->shift, false), c) << static_cast<char>(c);
  }
  EXPECT_FALSE(key_for_char(U'\u00E9').has_value());
  EXPECT_EQ(char_for_key('A', false, true), U'A');
  EXPECT_EQ(char_for_key('A', true, true), U'a');
  EXPECT_EQ(char_for_key('1', false, true), U'1');  // Caps Lock leaves digits alone
  EXPECT_EQ(char_for_key(vk::kReturn, false, false), 0u);
  // AltGr: the US International layout's AltGr characters, Caps Lock giving a letter's capital; a
  // key without one types its own character.
  EXPECT_EQ(char_for_key('E', false, false, true), U'\u00E9');
  EXPECT_EQ(char_for_key('E', true, false, true), U'\u00C9');
  EXPECT_EQ(char_for_key('E', false, true, true), U'\u00C9');
  EXPECT_EQ(char_for_key('5', false, false, true), U'\u20AC');
  EXPECT_EQ(char_for_key('5', true, false, true), U'%');
  EXPECT_EQ(char_for_key('B', false, false, true), U'b');
  EXPECT_EQ(modifier_of(vk::kRMenu), Modifier::altgr);
  EXPECT_EQ(modifier_of(vk::kLMenu), Modifier::alt);
}

}  // namespace
}  // namespace orvela::platform::sim
