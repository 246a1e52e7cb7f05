// The simulated desktop's script: scenes, a person's gestures, read-back, settings, and the
// rejections of bad actions and arguments.
#include "platform/sim/sim_script.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json/value.h"

namespace orvela::platform::sim {
namespace {

// The scene of docs/simulated-desktop.md: a bank's sign-in window with a password field, a notes
// window with a dialog, and a calculator that a button launches.
constexpr const char* kScriptScene = R"js({
  "screen": {"width": 1920, "height": 1080, "dpi": 96, "monitors": 1},
  "sound_device": "Speakers (Simulated Audio)",
  "applications": [
    {"exe": "C:\\Program Files\\Calc\\calc.exe", "aliases": ["calculator"],
     "windows": [{"title": "Calculator", "rect": [1200, 600, 400, 300],
                  "controls": [{"type": "Text", "id": "display", "text": "0", "rect": [10, 10, 360, 30]}]}]}
  ],
  "windows": [
    {"title": "Sign in - Bank", "exe": "C:\\Program Files\\Bank\\bank.exe", "rect": [1000, 100, 600, 400],
     "controls": [
       {"type": "Text", "text": "User name", "rect": [20, 20, 200, 24]},
       {"type": "Edit", "id": "user", "name": "User name", "rect": [20, 50, 300, 30]},
       {"type": "Text", "text": "Password", "rect": [20, 90, 200, 24]},
       {"type": "Edit", "id": "password", "name": "Password", "password": true, "rect": [20, 120, 300, 30],
        "on_key": {"Enter": [{"do": "set_title", "title": "Accounts - Bank"}]}},
       {"type": "Button", "id": "signin", "name": "Sign in", "rect": [20, 170, 120, 32],
        "on_click": [{"do": "set_title", "title": "Accounts - Bank"},
                     {"do": "set_text", "control": "greeting", "from": "user"}]},
       {"type": "Text", "id": "greeting", "text": "", "rect": [20, 220, 300, 24]}
     ]},
    {"title": "Untitled - Notes", "exe": "C:\\Program Files\\Notes\\notes.exe", "rect": [100, 100, 800, 600],
     "controls": [
       {"type": "Edit", "id": "body", "name": "Text editor", "multiline": true, "rect": [10, 10, 760, 400]},
       {"type": "Button", "id": "save", "name": "Save", "rect": [10, 420, 100, 30],
        "on_click": [{"do": "open_window", "window": {
          "title": "Save As", "rect": [300, 250, 400, 200], "focus": "file",
          "controls": [
            {"type": "Edit", "id": "file", "name": "File name", "rect": [10, 10, 370, 30]},
            {"type": "Button", "name": "OK", "rect": [10, 60, 80, 30],
             "on_click": [{"do": "set_title", "window": "Untitled - Notes", "title": "saved - Notes"},
                          {"do": "close_window"}]}]}}]},
       {"type": "Button", "name": "Calculator", "rect": [120, 420, 120, 30],
        "on_click": [{"do": "launch", "program": "calc.exe"}]},
       {"type": "Text", "id": "status", "text": "Ready", "rect": [260, 420, 300, 30]}
     ],
     "on_key": {"Ctrl+S": [{"do": "set_text", "control": "status", "text": "Saved"}]}}
  ],
  "foreground": "Untitled - Notes"
})js";

json::Value parse(const std::string& text) {
  Result<json::Value> v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(*v) : json::Value();
}

class SimScriptTest : public ::testing::Test {
 protected:
  SimScriptTest()
      : platform_(make_platform(std::nullopt)),
        desktop(sim_desktop(platform_)),
        processes(sim_processes(platform_)),
        system(sim_system(platform_)),
        script(desktop, processes, system,
               ScriptHooks{[this](std::chrono::milliseconds ms) { waits.push_back(ms.count()); },
                           [this]() -> Status {
                             ++settles;
                             if (settle_error) return err(*settle_error);
                             return {};
                           }}) {}

  void SetUp() override { (void)run("load_scene", kScriptScene); }

  json::Value run(const std::string& action, const std::string& args = "{}") {
    Result<json::Value> r = script.run(action, parse(args));
    EXPECT_TRUE(r.ok()) << action << " " << args << ": " << (r.ok() ? "" : r.error());
    return r.ok() ? std::move(*r) : json::Value();
  }
  std::string rejection(const std::string& action, const json::Value& args) {
    Result<json::Value> r = script.run(action, args);
    EXPECT_FALSE(r.ok()) << action << " " << json::to_compact(args);
    return r.ok() ? std::string() : r.error();
  }
  // The text of a control as the read-back shows it.
  std::string text_of(const std::string& window, const std::string& id) {
    const json::Value controls = run("controls", R"js({"window": ")js" + window + R"js("})js");
    std::function<std::string(const json::Value&)> find = [&](const json::Value& list) -> std::string {
      for (const json::Value& c : list.as_array()) {
        if (c.find("id")->as_string() == id || c.find("name")->as_string() == id) return c.find("text")->as_string();
        if (std::string t = find(*c.find("children")); !t.empty()) return t;
      }
      return {};
    };
    return find(controls);
  }
  std::string foreground_title() {
    const json::Value f = run("focused");
    return f.is_null() ? "" : f.find("title")->as_string();
  }

  Platform platform_;
  std::shared_ptr<SimDesktop> desktop;
  std::shared_ptr<SimProcesses> processes;
  std::shared_ptr<SimSystem> system;
  std::vector<int64_t> waits;
  int settles = 0;
  std::optional<std::string> settle_error;
  SimScript script;
};

// ---- Scenes and read-back -----------------------------------------------------------------------

TEST_F(SimScriptTest, LoadSceneRepliesTheWindowsWithTheirHandles) {
  const json::Value reply = run("load_scene", kScriptScene);
  ASSERT_EQ(reply.as_array().size(), 2u);
  EXPECT_EQ(reply.as_array()[0].find("title")->as_string(), "Sign in - Bank");
  EXPECT_EQ(reply.as_array()[1].find("title")->as_string(), "Untitled - Notes");
  const uint64_t notes = reply.as_array()[1].find("handle")->as_u64();
  EXPECT_EQ(desktop->window_view(notes)->info.title, "Untitled - Notes");
}

TEST_F(SimScriptTest, WindowsAreReadBackTopmostFirst) {
  const json::Value windows = run("windows");
  ASSERT_EQ(windows.as_array().size(), 2u);
  const json::Value& notes = windows.as_array()[0];
  EXPECT_EQ(json::to_compact(notes),
            R"js({"class":"","exe":"C:\\Program Files\\Notes\\notes.exe","exe_name":"notes.exe","foreground":true,)js"
            R"js("handle":)js" + std::to_string(notes.find("handle")->as_u64()) +
                R"js(,"kind":"normal","minimised":false,"own":false,"process":4001,"rect":[100,100,800,600],)js"
            R"js("title":"Untitled - Notes","transient_for":null,"visible":true})js");
  EXPECT_FALSE(windows.as_array()[1].find("foreground")->as_bool());
  EXPECT_EQ(windows.as_array()[1].find("process")->as_u64(), 4000u);
}

// A window's type and owner, as a window manager reads them on X11: a window transient for another
// or of the dialog type is a dialog. The owner is the topmost window of the title given when the
// window opens, in a scene, by an action or by a reaction.
TEST_F(SimScriptTest, WindowsAreReadBackWithTheirKindAndOwner) {
  run("load_scene", R"js({"windows": [
    {"title": "Untitled - Notes", "controls": [{"type": "Button", "id": "save", "rect": [10, 10, 80, 30],
      "on_click": [{"do": "open_window", "window": {"title": "Save As", "transient_for": "Untitled - Notes"}}]}]},
    {"title": "Find", "type": "dialog", "rect": [1000, 100, 200, 100]},
    {"title": "Note", "type": "normal", "transient_for": "nothing of that title", "rect": [1000, 300, 200, 100]}]})js");
  run("open_window", R"js({"window": {"title": "Print", "transient_for": "Untitled - Notes",
                                      "rect": [1000, 500, 200, 100]}})js");
  run("click", R"js({"window": "Untitled - Notes", "control": "save"})js");
  std::map<std::string, std::pair<std::string, std::string>> seen;  // title -> kind, owner's title
  const json::Value windows = run("windows");
  std::map<uint64_t, std::string> titles;
  for (const json::Value& w : windows.as_array()) titles[w.find("handle")->as_u64()] = w.find("title")->as_string();
  for (const json::Value& w : windows.as_array()) {
    const json::Value& owner = *w.find("transient_for");
    seen[w.find("title")->as_string()] = {w.find("kind")->as_string(), owner.is_null() ? "" : titles[owner.as_u64()]};
  }
  EXPECT_EQ(seen, (std::map<std::string, std::pair<std::string, std::string>>{
                      {"Untitled - Notes", {"normal", ""}},
                      {"Find", {"dialog", ""}},
                      {"Note", {"normal", ""}},
                      {"Print", {"dialog", "Untitled - Notes"}},
                      {"Save As", {"dialog", "Untitled - Notes"}}}));
  EXPECT_EQ(rejection("load_scene", parse(R"js({"windows": [{"title": "A", "type": "popup"}]})js")),
            "load_scene: windows[0].type: expected \"normal\" or \"dialog\"");
}

TEST_F(SimScriptTest, ControlsAreReadBackOnTheScreenWithTheirFocus) {
  const json::Value controls = run("controls", R"js({"window": "Untitled - Notes"})js");
  ASSERT_EQ(controls.as_array().size(), 4u);
  const json::Value& body = controls.as_array()[0];
  EXPECT_EQ(body.find("type")->as_string(), "Edit");
  EXPECT_EQ(body.find("id")->as_string(), "body");
  EXPECT_EQ(json::to_compact(*body.find("rect")), "[111,131,760,400]");
  EXPECT_TRUE(body.find("focused")->as_bool());
  EXPECT_TRUE(body.find("multiline")->as_bool());
  EXPECT_EQ(controls.as_array()[3].find("text")->as_string(), "Ready");
  const json::Value focused = run("focused");
  EXPECT_EQ(focused.find("title")->as_string(), "Untitled - Notes");
  EXPECT_EQ(focused.find("control")->find("id")->as_string(), "body");
}

TEST_F(SimScriptTest, ScreenSoundDeviceAndTheirSettings) {
  EXPECT_EQ(json::to_compact(run("screen")),
            R"js({"dpi":96,"height":1080,"monitors":1,"sound_device":"Speakers (Simulated Audio)","text_scale":1,)js"
            R"js("width":1920})js");
  EXPECT_EQ(json::to_compact(run("set_screen", R"js({"width": 1280, "dpi": 120, "monitors": 2})js")),
            R"js({"dpi":120,"height":1080,"monitors":2,"text_scale":1,"width":1280})js");
  EXPECT_EQ(desktop->capture_first_display()->width, 1280u);
  EXPECT_EQ(desktop->dpi().value(), 120);
  run("set_sound_device", R"js({"name": null})js");
  EXPECT_TRUE(system->sound_device().none());
  EXPECT_TRUE(run("screen").find("sound_device")->is_null());
  run("set_sound_device", R"js({"name": "USB Headset"})js");
  EXPECT_EQ(system->sound_device().get(), "USB Headset");
  // A scene without a sound device gives the simulated one.
  run("load_scene", R"js({"windows": []})js");
  EXPECT_EQ(system->sound_device().get(), SimSystem::kDefaultSoundDevice);
  EXPECT_EQ(desktop->screen(), ScreenSpec{});
  EXPECT_TRUE(run("focused").is_null());
  // Null arguments count as none.
  ASSERT_TRUE(script.run("set_screen", json::Value()).ok());
  ASSERT_TRUE(script.run("windows", json::Value()).ok());
  ASSERT_TRUE(script.run("load_scene", json::Value()).ok());
}

// ---- A person -----------------------------------------------------------------------------------

TEST_F(SimScriptTest, APersonTypesClicksAndPressesKeysIntoTheControls) {
  run("type", R"js({"text": "Dear Ann,\nSee you!"})js");
  EXPECT_EQ(text_of("Untitled - Notes", "body"), "Dear Ann,\nSee you!");
  run("key", R"js({"name": "Ctrl+S"})js");
  EXPECT_EQ(text_of("Untitled - Notes", "status"), "Saved");
  // Clicking a control by its id, in another window: the window comes forward.
  const json::Value at = run("click", R"js({"window": "Sign in - Bank", "control": "user"})js");
  EXPECT_EQ(json::to_compact(at), R"js({"x":1171,"y":186})js");
  EXPECT_EQ(foreground_title(), "Sign in - Bank");
  run("type", R"js({"text": "ann"})js");
  run("click", R"js({"control": "Sign in"})js");  // in the foreground window, by name
  EXPECT_EQ(foreground_title(), "Accounts - Bank");
  EXPECT_EQ(text_of("Accounts - Bank", "greeting"), "ann");
  // Clicking by coordinates: the notes window's Save button opens its dialog.
  run("click", R"js({"x": 160, "y": 556})js");
  EXPECT_EQ(foreground_title(), "Save As");
  run("type", R"js({"text": "letter.txt"})js");
  EXPECT_EQ(text_of("Save As", "file"), "letter.txt");
  run("click", R"js({"control": "OK"})js");
  EXPECT_EQ(foreground_title(), "saved - Notes");
}

TEST_F(SimScriptTest, APasswordIsTypedButNeverReadBack) {
  run("click", R"js({"window": "Sign in - Bank", "control": "password"})js");
  run("type", R"js({"text": "Secret-42"})js");
  EXPECT_EQ(text_of("Sign in - Bank", "password"), "*********");
  const json::Value focused = run("focused");
  EXPECT_EQ(focused.find("control")->find("text")->as_string(), "*********");
  EXPECT_TRUE(focused.find("control")->find("password")->as_bool());
  EXPECT_EQ(json::to_compact(run("controls", R"js({"window": "Sign in - Bank"})js")).find("Secret"), std::string::npos);
  EXPECT_TRUE(desktop->focused_is_password().value());
  // Nor does the OCR read it.
  const Bitmap frame = desktop->capture_first_display().value();
  const std::vector<OcrWord> words = desktop->recognize(frame).value();
  ASSERT_FALSE(words.empty());
  for (const OcrWord& w : words) EXPECT_EQ(w.text.find("Secret"), std::string::npos);
  run("key", R"js({"name": "Enter"})js");
  EXPECT_EQ(foreground_title(), "Accounts - Bank");
}

TEST_F(SimScriptTest, APersonsInputReachesHooksWithoutTheInjectedFlag) {
  std::vector<InputEvent> seen;
  ASSERT_TRUE(desktop->install_hook([&](const InputEvent& e) { seen.push_back(e); }).ok());
  run("type", R"js({"text": "aB"})js");
  const std::vector<InputEvent> want = {
      KeyEvent{.vk = 'A', .down = true, .typed = U'a'}, KeyEvent{.vk = 'A', .down = false},
      KeyEvent{.vk = vk::kLShift, .down = true}, KeyEvent{.vk = 'B', .down = true, .typed = U'B'},
      KeyEvent{.vk = 'B', .down = false},    KeyEvent{.vk = vk::kLShift, .down = false},
  };
  EXPECT_EQ(seen, want);
  EXPECT_EQ(text_of("Untitled - Notes", "body"), "aB");
  seen.clear();
  run("drag", R"js({"from": [200, 300], "to": [260, 330], "steps": 3})js");
  const std::vector<InputEvent> drag = {
      MouseEvent{.kind = MouseEvent::Kind::move, .at = {200, 300}},
      MouseEvent{.kind = MouseEvent::Kind::button_down, .at = {200, 300}},
      MouseEvent{.kind = MouseEvent::Kind::move, .at = {220, 310}},
      MouseEvent{.kind = MouseEvent::Kind::move, .at = {240, 320}},
      MouseEvent{.kind = MouseEvent::Kind::move, .at = {260, 330}},
      MouseEvent{.kind = MouseEvent::Kind::button_up, .at = {260, 330}},
  };
  EXPECT_EQ(seen, drag);
  seen.clear();
  run("scroll", R"js({"notches": -2})js");
  run("scroll", R"js({"delta": 40})js");
  run("click", R"js({"x": 5, "y": 6, "button": "right", "count": 2})js");
  run("key", R"js({"name": "Alt+Tab"})js");
  ASSERT_EQ(seen.size(), 11u);
  EXPECT_EQ(std::get<MouseEvent>(seen[0]).wheel_y, -240);
  EXPECT_EQ(std::get<MouseEvent>(seen[1]).wheel_y, 40);
  EXPECT_EQ(std::get<MouseEvent>(seen[3]).button, PointerButton::right);
  EXPECT_EQ(std::get<KeyEvent>(seen[7]), (KeyEvent{.vk = vk::kLMenu, .down = true}));
  // With Alt held the Tab is a shortcut.
  EXPECT_EQ(std::get<KeyEvent>(seen[8]), (KeyEvent{.vk = vk::kTab, .down = true, .shortcut = true}));
  for (const InputEvent& e : seen) {
    EXPECT_FALSE(std::visit([](const auto& x) { return x.injected; }, e));
  }
  EXPECT_TRUE(desktop->injected_input().empty());
}

TEST_F(SimScriptTest, GesturesSettleAfterEachPressAndAtTheirEnd) {
  struct Case {
    const char* action;
    const char* args;
    int settles;
  };
  const Case cases[] = {
      {"move", R"js({"x": 1, "y": 2})js", 1},
      {"press", "{}", 1},
      {"release", "{}", 1},
      {"click", R"js({"x": 300, "y": 300})js", 2},
      {"click", R"js({"x": 300, "y": 300, "count": 2})js", 3},
      {"drag", R"js({"from": [0, 0], "to": [10, 10]})js", 2},
      {"type", R"js({"text": "aB"})js", 4},
      {"key", R"js({"name": "Ctrl+Shift+Z"})js", 4},
      {"scroll", R"js({"notches": 1})js", 1},
      {"switch_window", R"js({"window": "Sign in - Bank"})js", 1},
      {"wait", R"js({"ms": 10})js", 0},
      {"windows", "{}", 0},
  };
  for (const Case& c : cases) {
    settles = 0;
    run(c.action, c.args);
    EXPECT_EQ(settles, c.settles) << c.action << " " << c.args;
  }
  settle_error = "the gauge timed out";
  EXPECT_EQ(rejection("click", parse(R"js({"x": 300, "y": 300})js")), "click: settle failed: the gauge timed out");
}

TEST_F(SimScriptTest, SetActivationSwitchesWindowActivationOffAndOn) {
  const uint64_t bank = desktop->find_window("Sign in - Bank").value();
  run("set_activation", R"js({"supported": false})js");
  EXPECT_EQ(desktop->activate_window(bank).error(), kActivationNotSupported);
  run("set_activation", R"js({"supported": true})js");
  EXPECT_TRUE(desktop->activate_window(bank).ok());
  EXPECT_EQ(foreground_title(), "Sign in - Bank");
}

TEST_F(SimScriptTest, SwitchWindowAndWait) {
  run("switch_window", R"js({"window": "Sign in - Bank"})js");
  EXPECT_EQ(foreground_title(), "Sign in - Bank");
  const uint64_t notes = desktop->find_window("Untitled - Notes").value();
  run("switch_window", "{\"window\": " + std::to_string(notes) + "}");
  EXPECT_EQ(foreground_title(), "Untitled - Notes");
  run("wait", R"js({"ms": 1500})js");
  run("wait", R"js({"ms": 0})js");
  EXPECT_EQ(waits, (std::vector<int64_t>{1500, 0}));
  SimScript no_clock(desktop, processes, system, ScriptHooks{});
  Result<json::Value> r = no_clock.run("wait", parse(R"js({"ms": 5})js"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "wait: no clock to wait on");
  // Without a settle hook gestures still run.
  ASSERT_TRUE(no_clock.run("type", parse(R"js({"text": "x"})js")).ok());
  EXPECT_EQ(text_of("Untitled - Notes", "body"), "x");
}

// ---- The program's side: injected input, launches, clipboard, failures -----------------------------

TEST_F(SimScriptTest, InjectedInputIsReadBackReadably) {
  ASSERT_TRUE(desktop->move_pointer({10, 20}).ok());
  ASSERT_TRUE(desktop->send_button(PointerButton::left, true).ok());
  ASSERT_TRUE(desktop->send_button(PointerButton::left, false).ok());
  ASSERT_TRUE(desktop->send_wheel(0, -360).ok());
  ASSERT_TRUE(desktop->send_key(vk::kReturn, true).ok());
  ASSERT_TRUE(desktop->send_key(vk::kLControl, false).ok());
  ASSERT_TRUE(desktop->send_text("h\xC3\xA9\xF0\x9F\x98\x80").ok());
  const json::Value injected = run("injected", R"js({"clear": true})js");
  std::vector<std::string> lines;
  for (const json::Value& line : injected.as_array()) lines.push_back(line.as_string());
  EXPECT_EQ(lines, (std::vector<std::string>{"move 10,20", "down left 10,20", "up left 10,20", "wheel 0,-360 10,20",
                                             "key Enter down", "key Ctrl up", "char h down", "char h up",
                                             "char \xC3\xA9 down", "char \xC3\xA9 up", "char U+D83D down",
                                             "char U+D83D up", "char U+DE00 down", "char U+DE00 up"}));
  EXPECT_EQ(json::to_compact(run("injected")), "[]");
}

TEST_F(SimScriptTest, ALaunchOpensTheApplicationAndIsReadBack) {
  run("click", R"js({"control": "Calculator"})js");
  const json::Value launches = run("launches");
  ASSERT_EQ(launches.as_array().size(), 1u);
  const json::Value& l = launches.as_array()[0];
  EXPECT_EQ(l.find("program")->as_string(), "calc.exe");
  EXPECT_EQ(l.find("pid")->as_u64(), SimProcesses::kFirstPid);
  ASSERT_EQ(l.find("windows")->as_array().size(), 1u);
  EXPECT_EQ(foreground_title(), "Calculator");
  EXPECT_EQ(text_of("Calculator", "display"), "0");
  ASSERT_EQ(processes->started().size(), 1u);
  // With the processes facility failing, nothing starts.
  run("switch_window", R"js({"window": "Untitled - Notes"})js");
  run("set_failure", R"js({"facility": "processes", "error": "not installed"})js");
  run("click", R"js({"control": "Calculator"})js");
  EXPECT_EQ(run("launches").as_array().size(), 1u);
  EXPECT_EQ(foreground_title(), "Untitled - Notes");
  run("set_failure", R"js({"facility": "processes", "error": null})js");
  run("click", R"js({"control": "Calculator"})js");
  EXPECT_EQ(run("launches").as_array().size(), 2u);
}

// ---- What a replay leaves behind, and answers on demand -----------------------------------------

TEST_F(SimScriptTest, TheKeepAwakeRequestsThePointerAndTheShellWindowsAreReadBack) {
  EXPECT_EQ(json::to_compact(run("keep_awake")), R"js({"held":0})js");
  auto first = desktop->keep_awake().value();
  auto second = desktop->keep_awake().value();
  EXPECT_EQ(json::to_compact(run("keep_awake")), R"js({"held":2})js");
  first.reset();
  EXPECT_EQ(json::to_compact(run("keep_awake")), R"js({"held":1})js");
  second.reset();
  EXPECT_EQ(json::to_compact(run("keep_awake")), R"js({"held":0})js");

  run("move", R"js({"x": 12, "y": 34})js");
  EXPECT_EQ(json::to_compact(run("pointer")), R"js({"x":12,"y":34})js");
  ASSERT_TRUE(desktop->move_pointer({700, 8}).ok());
  EXPECT_EQ(json::to_compact(run("pointer")), R"js({"x":700,"y":8})js");

  // Without a shell, and for a window the shell does not have: null.
  EXPECT_TRUE(run("shell_window", R"js({"label": "recorder"})js").is_null());
  auto shell = std::make_shared<SimShell>();
  script.set_shell(shell);
  EXPECT_TRUE(run("shell_window", R"js({"label": "recorder"})js").is_null());
  shell->add_window(WindowConfig{.label = "recorder", .visible = false});
  EXPECT_EQ(json::to_compact(run("shell_window", R"js({"label": "recorder"})js")),
            R"js({"always_on_top":false,"focused":false,"ignore_cursor_events":false,"label":"recorder",)js"
            R"js("minimized":false,"pill_style":false,"visible":false})js");
  ASSERT_TRUE(shell->apply_pill_style("recorder").ok());
  ASSERT_TRUE(shell->set_ignore_cursor_events("recorder", true).ok());
  ASSERT_TRUE(shell->show("recorder").ok());
  const json::Value pill = run("shell_window", R"js({"label": "recorder"})js");
  EXPECT_TRUE(pill.find("pill_style")->as_bool());
  EXPECT_TRUE(pill.find("ignore_cursor_events")->as_bool());
  EXPECT_TRUE(pill.find("visible")->as_bool());
  ASSERT_TRUE(shell->set_ignore_cursor_events("recorder", false).ok());
  EXPECT_FALSE(run("shell_window", R"js({"label": "recorder"})js").find("ignore_cursor_events")->as_bool());
}

TEST_F(SimScriptTest, TheLogOnScreenInAnyLetterCasePutsTheSecureDesktopUp) {
  const std::pair<const char*, bool> cases[] = {
      {R"js({"name": "Winlogon"})js", true}, {R"js({"name": "WINLOGON"})js", true},
      {R"js({"name": "winlogon"})js", true}, {R"js({"name": "Default"})js", false},
      {R"js({"name": null})js", false},      {R"js({"name": "Screen-saver"})js", false},
  };
  for (const auto& [args, up] : cases) {
    run("set_input_desktop", args);
    EXPECT_EQ(desktop->secure_desktop_up(), up) << args;
  }
  run("set_failure", R"js({"facility": "session", "error": "access denied"})js");
  EXPECT_TRUE(desktop->secure_desktop_up()) << "an input desktop that cannot be opened";
}

TEST_F(SimScriptTest, ElementsAndOcrWordsAreAnsweredOnDemand) {
  const uint64_t notes = desktop->find_window("Untitled - Notes").value();
  run("add_element", R"js({"rect": [500, 500, 40, 20], "name": "Pay", "id": "pay", "type": "Button",
                           "window": "Untitled - Notes"})js");
  run("add_element", R"js({"rect": [510, 505, 10, 10], "name": "PIN", "type": 50004, "password": true})js");
  Element pay = desktop->element_at({502, 502}).value();
  EXPECT_EQ(pay, (Element{.automation_id = "pay", .name = "Pay", .control_type = control_type::kButton,
                          .rect = {500, 500, 540, 520}, .native_window = notes}));
  Element pin = desktop->element_at({515, 510}).value();
  EXPECT_EQ(pin.name, "PIN");
  EXPECT_EQ(pin.control_type, 50004);
  EXPECT_TRUE(pin.is_password);
  run("clear_elements");
  EXPECT_EQ(desktop->element_at({502, 502})->name, "Text editor") << "the model answers again";

  run("set_ocr_words", R"js({"words": [{"text": "Total", "box": [10, 20, 50, 12]},
                                        {"text": "42.00", "box": [70, 20, 40, 12], "line": 0},
                                        {"text": "Pay", "box": [10, 40, 30, 12], "line": 1}]})js");
  Bitmap image;
  image.width = 2;
  image.height = 2;
  image.pixels.assign(16, 0);
  const std::vector<OcrWord> words = desktop->recognize(image).value();
  EXPECT_EQ(words, (std::vector<OcrWord>{{"Total", 10, 20, 50, 12, 0}, {"42.00", 70, 20, 40, 12, 0},
                                         {"Pay", 10, 40, 30, 12, 1}}));
  run("set_ocr_words", R"js({"words": []})js");
  EXPECT_TRUE(desktop->recognize(image)->empty()) << "an image that is no capture reads as no words";
}

TEST_F(SimScriptTest, BadExplicitAnswersAndReadBacksAreRejected) {
  const std::pair<const char*, const char*> cases[] = {
      {R"js({"action": "add_element", "args": {}})js", "add_element: rect: missing: [x, y, width, height] on the screen"},
      {R"js({"action": "add_element", "args": {"rect": [0, 0, -1, 5]}})js",
       "add_element: rect: expected [x, y, width, height] (whole numbers; width and height not negative)"},
      {R"js({"action": "add_element", "args": {"rect": [0, 0, 1, 1], "type": "Buton"}})js",
       "add_element: type: unknown control type \"Buton\""},
      {R"js({"action": "add_element", "args": {"rect": [0, 0, 1, 1], "type": 7}})js",
       "add_element: type: expected a control type's name or its id (50000 to 50040)"},
      {R"js({"action": "add_element", "args": {"rect": [0, 0, 1, 1], "window": "Nowhere"}})js",
       "add_element: window: no window has the title \"Nowhere\""},
      {R"js({"action": "add_element", "args": {"rect": [0, 0, 1, 1], "colour": 1}})js",
       "add_element: unknown argument \"colour\""},
      {R"js({"action": "set_ocr_words", "args": {}})js",
       "set_ocr_words: words: missing: a list of words (empty: the model reads again)"},
      {R"js({"action": "set_ocr_words", "args": {"words": [{"box": [0, 0, 1, 1]}]}})js",
       "set_ocr_words: words[0].text: expected a text"},
      {R"js({"action": "set_ocr_words", "args": {"words": [{"text": "a"}]}})js",
       "set_ocr_words: words[0].box: missing: [x, y, width, height] in the image's pixels"},
      {R"js({"action": "set_ocr_words", "args": {"words": [{"text": "a", "box": [0, 0, 1, 1], "size": 3}]}})js",
       "set_ocr_words: words[0].size: unknown key"},
      {R"js({"action": "set_ocr_words", "args": {"words": [{"text": "a", "box": [0, 0, 1, 1], "line": -1}]}})js",
       "set_ocr_words: words[0].line: expected a whole number from 0 to 4096"},
      {R"js({"action": "shell_window", "args": {}})js", "shell_window: label: missing"},
      {R"js({"action": "keep_awake", "args": {"x": 1}})js", "keep_awake: unknown argument \"x\""},
      {R"js({"action": "pointer", "args": {"x": 1}})js", "pointer: unknown argument \"x\""},
  };
  for (const auto& [line, want] : cases) {
    const json::Value v = parse(line);
    EXPECT_EQ(rejection(v.find("action")->as_string(), *v.find("args")), want) << line;
  }
  // Nothing was set by the rejected lines.
  EXPECT_EQ(desktop->element_at({0, 0}).none(), true);
}

// ---- Programs of the system ---------------------------------------------------------------------

// The scene above with programs declared.
json::Value scene_with_programs(const std::string& programs) {
  json::Value scene = parse(kScriptScene);
  scene.set("programs", parse(programs));
  return scene;
}

ProcessSpec spec_of(const std::string& program, bool piped = true) {
  ProcessSpec spec;
  spec.program = program;
  spec.output = piped ? ProcessSpec::Output::piped : ProcessSpec::Output::null;
  return spec;
}

TEST_F(SimScriptTest, StartsFindOnlyTheApplicationsAndTheDeclaredPrograms) {
  ASSERT_TRUE(script
                  .run("load_scene", scene_with_programs(R"js([
    {"program": "/home/u/.local/bin/ollama", "exit_code": 0, "output": "pulling manifest\nsuccess\n"},
    {"program": "/usr/bin/false", "exit_code": 1},
    {"program": "/usr/bin/server", "runs": true}])js"))
                  .ok());
  struct Case {
    const char* program;
    bool piped;
    bool started;
    bool running;
    std::optional<int> exit_code;
    const char* output;
  };
  const Case cases[] = {
      // The applications run until stopped.
      {"calc.exe", true, true, true, std::nullopt, ""},
      {"C:\\Program Files\\Calc\\calc.exe", true, true, true, std::nullopt, ""},
      {"Calculator", false, true, true, std::nullopt, ""},
      // Declared programs end at once with their exit code and output, matched by path or file name.
      {"/home/u/.local/bin/ollama", true, true, false, 0, "pulling manifest\nsuccess\n"},
      {"/opt/elsewhere/OLLAMA.exe", true, true, false, 0, "pulling manifest\nsuccess\n"},
      {"ollama", false, true, false, 0, ""},  // output not piped: not kept
      {"false", true, true, false, 1, ""},
      {"/usr/bin/server", true, true, true, std::nullopt, ""},
      // Anything else is missing.
      {"/usr/bin/nothing", true, false, false, std::nullopt, ""},
      {"notes.exe", true, false, false, std::nullopt, ""},  // a window's program, not an application
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const Result<ProcessId> pid = processes->start(spec_of(c.program, c.piped));
    ASSERT_EQ(pid.ok(), c.started) << (pid.ok() ? "" : pid.error());
    if (!c.started) {
      EXPECT_EQ(pid.error(), std::string("cannot start ") + c.program + ": No such file or directory (os error 2)");
      continue;
    }
    const ProcessState st = processes->state(*pid).value();
    EXPECT_EQ(st.running, c.running);
    EXPECT_EQ(st.exit_code, c.exit_code);
    EXPECT_EQ(st.output, c.output);
  }
  // Every start that succeeded is logged; the failed ones are not.
  EXPECT_EQ(run("launches").as_array().size(), 8u);
  // A process that runs ends when stopped.
  const ProcessId server = processes->start(spec_of("/usr/bin/server")).value();
  ASSERT_TRUE(processes->stop(server).ok());
  EXPECT_FALSE(processes->state(server)->running);
  // A scene without programs declares none.
  run("load_scene", kScriptScene);
  EXPECT_FALSE(processes->start(spec_of("ollama")).ok());
  EXPECT_TRUE(processes->start(spec_of("calculator")).ok());
}

TEST_F(SimScriptTest, InstalledProgramsAreTheApplicationsAndTheProgramsMarkedInstalled) {
  ASSERT_TRUE(script
                  .run("load_scene", scene_with_programs(R"js([
    {"program": "/usr/bin/ollama", "installed": true},
    {"program": "/usr/local/bin/hidden-tool"},
    {"program": "/home/user/.local/bin/mail", "installed": true},
    {"program": "/usr/bin/tools/deep", "installed": true}])js"))
                  .ok());
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"calc", "C:\\Program Files\\Calc\\calc.exe"},
      {"CALC.EXE", "C:\\Program Files\\Calc\\calc.exe"},
      {"calculator", "C:\\Program Files\\Calc\\calc.exe"},
      {"Calculator.exe", "C:\\Program Files\\Calc\\calc.exe"},
      {"ollama", "/usr/bin/ollama"},
      {"Ollama.exe", "/usr/bin/ollama"},
      {"hidden-tool", std::nullopt},  // declared, not installed
      {"mail", std::nullopt},         // outside the system's program folders
      {"deep", std::nullopt},         // below one of them
      {"notes", std::nullopt},        // only a window's program
      {"", std::nullopt},
      {"-calc", std::nullopt},
      {"./calc", std::nullopt},
      {"C:\\Program Files\\Calc\\calc.exe", std::nullopt},
      {"/usr/bin/ollama", std::nullopt},
      {"..", std::nullopt},
  };
  for (const auto& [name, want] : cases) {
    const Found<std::filesystem::path> got = processes->installed_program(name);
    ASSERT_FALSE(got.failed()) << name;
    EXPECT_EQ(got.found() ? std::optional<std::string>(got->string()) : std::nullopt, want) << name;
  }
  run("set_failure", R"js({"facility": "processes", "error": "no lookup"})js");
  EXPECT_EQ(processes->installed_program("calc").error(), "no lookup");
}

TEST_F(SimScriptTest, BadProgramsAreRejectedWithTheirPlace) {
  const std::pair<const char*, const char*> cases[] = {
      {R"js([{"exit_code": 0}])js", "load_scene: programs[0].program: missing: the program's path or name"},
      {R"js([{"program": ""}])js", "load_scene: programs[0].program: empty"},
      {R"js([{"program": 7}])js", "load_scene: programs[0].program: expected a text"},
      {R"js([{"program": "a", "exit_code": 256}])js", "load_scene: programs[0].exit_code: out of range 0 to 255"},
      {R"js([{"program": "a", "runs": true, "exit_code": 0}])js",
       "load_scene: programs[0]: a program that runs until it is stopped has no \"exit_code\" or \"output\""},
      {R"js([{"program": "a", "installed": "yes"}])js", "load_scene: programs[0].installed: expected true or false"},
      {R"js([{"program": "a", "args": []}])js", "load_scene: programs[0].args: unknown key"},
      {R"js({"program": "a"})js", "load_scene: programs: expected a list"},
  };
  for (const auto& [programs, want] : cases) {
    EXPECT_EQ(rejection("load_scene", scene_with_programs(programs)), want) << programs;
  }
}

TEST_F(SimScriptTest, ClipboardFailuresInputDesktopAndWindows) {
  EXPECT_TRUE(run("clipboard").find("text")->is_null());
  run("set_clipboard", R"js({"text": "pasted"})js");
  EXPECT_EQ(desktop->clipboard_text().get(), "pasted");
  run("key", R"js({"name": "Ctrl+V"})js");
  EXPECT_EQ(text_of("Untitled - Notes", "body"), "pasted");
  run("set_failure", R"js({"facility": "clipboard", "error": "locked"})js");
  EXPECT_TRUE(desktop->clipboard_text().failed());
  EXPECT_EQ(run("clipboard").find("text")->as_string(), "pasted");  // the read-back is no facility call
  run("set_failure", R"js({"facility": "clipboard", "error": null})js");
  run("set_clipboard", R"js({"text": null})js");
  EXPECT_TRUE(desktop->clipboard_text().none());

  run("set_failure", R"js({"facility": "capture", "error": "no display"})js");
  EXPECT_EQ(desktop->capture_first_display().error(), "no display");
  run("set_failure", R"js({"facility": "capture", "error": null})js");
  EXPECT_TRUE(desktop->capture_first_display().found());

  run("set_input_desktop", R"js({"name": "Winlogon"})js");
  EXPECT_EQ(desktop->input_desktop_name().get(), "Winlogon");
  run("type", R"js({"text": "x"})js");
  EXPECT_EQ(text_of("Untitled - Notes", "body"), "pasted");
  run("set_input_desktop", R"js({"name": "Default"})js");

  const json::Value opened = run("open_window", R"js({"window": {"title": "User Account Control", "own": false,
      "rect": [700, 300, 500, 250], "controls": [{"type": "Button", "name": "Yes", "rect": [20, 150, 80, 30]}]}})js");
  EXPECT_EQ(foreground_title(), "User Account Control");
  run("close_window", "{\"window\": " + std::to_string(opened.find("handle")->as_u64()) + "}");
  EXPECT_FALSE(desktop->find_window("User Account Control").has_value());
  const json::Value own = run("open_window", R"js({"window": {"title": "Orvela", "own": true}, "front": false})js");
  EXPECT_EQ(desktop->window_view(own.find("handle")->as_u64())->info.process_id, SimDesktop::kOwnProcessId);
  EXPECT_EQ(foreground_title(), "Untitled - Notes");  // in front again since the dialog closed
}

// ---- Rejections ---------------------------------------------------------------------------------

TEST_F(SimScriptTest, BadActionsAndArgumentsAreRejectedWithTheirNames) {
  struct Case {
    const char* action;
    std::string args;
    std::string want;
  };
  const std::string deep = [] {
    std::string c = R"js({"type": "Pane", "rect": [0, 0, 1, 1]})js";
    for (int i = 0; i < 9; ++i) c = R"js({"type": "Pane", "rect": [0, 0, 1, 1], "children": [)js" + c + "]}";
    return R"js({"windows": [{"controls": [)js" + c + "]}]}";
  }();
  const std::string many_windows = [] {
    std::string w = R"js({"windows": [)js";
    for (int i = 0; i < 65; ++i) w += std::string(i ? "," : "") + "{}";
    return w + "]}";
  }();
  const Case cases[] = {
      {"dance", "{}", "unknown simulated-desktop action: dance"},
      {"clock", "{}", "unknown simulated-desktop action: clock"},
      {"settle", "{}", "unknown simulated-desktop action: settle"},
      {"move", R"js({"x": 1})js", "move: y: missing"},
      {"move", R"js({"x": 1, "y": 2, "z": 3})js", "move: unknown argument \"z\""},
      {"move", "[1, 2]", "move: the arguments must be an object"},
      {"move", R"js({"x": 1.5, "y": 2})js", "move: x: expected a whole number from -100000 to 100000"},
      {"click", R"js({"x": 1, "y": 2, "control": "Save"})js", "click: give either x and y or a control, not both"},
      {"click", R"js({"control": "Nope"})js", "click: control: no control \"Nope\" in the window \"Untitled - Notes\""},
      {"click", R"js({"window": "Nope", "control": "Save"})js", "click: window: no window has the title \"Nope\""},
      {"click", R"js({"x": 1, "y": 2, "count": 4})js", "click: count: expected a whole number from 1 to 3"},
      {"click", R"js({"x": 1, "y": 2, "button": "thumb"})js",
       "click: button: expected \"left\", \"right\", \"middle\", \"x1\" or \"x2\""},
      {"type", R"js({"text": "caf\u00e9"})js", "type: text: no key types U+00E9 on the simulated US keyboard"},
      {"type", R"js({"text": 5})js", "type: text: expected a text"},
      {"type", "{\"text\": \"" + std::string(10001, 'a') + "\"}", "type: text: more than 10000 characters"},
      {"key", R"js({"name": "Hyper+Q"})js", "key: name: unknown modifier \"Hyper\" in key Hyper+Q"},
      {"key", R"js({"name": "F13"})js", "key: name: unknown key name: F13"},
      {"scroll", "{}", "scroll: give either notches or delta"},
      {"scroll", R"js({"notches": 101})js", "scroll: notches: expected a whole number from -100 to 100"},
      {"drag", R"js({"from": [0, 0], "to": [1]})js", "drag: to: expected [x, y]"},
      {"drag", R"js({"from": [0, 0], "to": [1, 1], "steps": 1001})js",
       "drag: steps: expected a whole number from 1 to 1000"},
      {"wait", R"js({"ms": -1})js", "wait: ms: expected a whole number from 0 to 86400000"},
      {"switch_window", R"js({"window": "Nope"})js", "switch_window: window: no window has the title \"Nope\""},
      {"controls", R"js({"window": 999})js", "controls: window: no window has the handle 999"},
      {"controls", R"js({"window": true})js", "controls: window: expected a window handle or title"},
      {"set_failure", R"js({"facility": "gpu", "error": "x"})js",
       "set_failure: facility: unknown facility \"gpu\" (windows, input_hook, injector, capture, accessibility, "
       "ocr, clipboard, session, processes)"},
      {"set_failure", R"js({"facility": "ocr"})js", "set_failure: error: missing (a text or null)"},
      {"set_activation", "{}", "set_activation: supported: missing (true or false)"},
      {"set_activation", R"js({"supported": 1})js", "set_activation: supported: expected true or false"},
      {"set_screen", R"js({"width": 0})js", "set_screen: width: out of range 1 to 16384"},
      {"set_screen", R"js({"depth": 24})js", "set_screen: depth: unknown key"},
      {"set_sound_device", R"js({"name": 3})js", "set_sound_device: name: expected a text or null"},
      {"load_scene", "[]", "load_scene: the scene must be an object"},
      {"load_scene", R"js({"windows": [{"titel": "A"}]})js", "load_scene: windows[0].titel: unknown key"},
      {"load_scene", R"js({"windows": [{"controls": [{"type": "Buton", "rect": [0, 0, 1, 1]}]}]})js",
       "load_scene: windows[0].controls[0].type: unknown control type \"Buton\""},
      {"load_scene", R"js({"windows": [{"controls": [{"type": "Button"}]}]})js",
       "load_scene: windows[0].controls[0].rect: missing: [x, y, width, height] in the client area"},
      {"load_scene", R"js({"windows": [{"rect": [0, 0, -5, 10]}]})js",
       "load_scene: windows[0].rect[2]: out of range 0 to 100000"},
      {"load_scene",
       R"js({"windows": [{"controls": [{"type": "Button", "rect": [0, 0, 1, 1], "on_click": [{"do": "set_text"}]}]}]})js",
       "load_scene: windows[0].controls[0].on_click[0].control: missing: the automation id or name of a control"},
      {"load_scene",
       R"js({"windows": [{"controls": [{"type": "Button", "rect": [0, 0, 1, 1], "on_click": [{"do": "explode"}]}]}]})js",
       "load_scene: windows[0].controls[0].on_click[0].do: unknown effect \"explode\""},
      {"load_scene", R"js({"windows": [{"on_key": {"Ctrl+Q": [], "ctrl+q": []}}]})js",
       "load_scene: windows[0].on_key.ctrl+q: the same key as \"Ctrl+Q\""},
      {"load_scene", R"js({"windows": [{"own": true, "process": 5}]})js",
       "load_scene: windows[0].process: a window of this program (\"own\") takes no process id"},
      {"load_scene", R"js({"foreground": "Nope", "windows": []})js",
       "load_scene: foreground: no window of the scene has the title \"Nope\""},
      {"load_scene", R"js({"applications": [{"exe": "a.exe"}]})js",
       "load_scene: applications[0].windows: missing: the windows a start opens"},
      {"load_scene", deep, "load_scene: windows[0].controls[0].children[0].children[0].children[0].children[0]."
                           "children[0].children[0].children[0].children: controls nest deeper than 8"},
      {"load_scene", many_windows, "load_scene: windows: more than 64 entries"},
      {"open_window", R"js({"window": {"title": 3}})js", "open_window: window.title: expected a text"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rejection(c.action, parse(c.args)), c.want) << c.action << " " << c.args;
  }
}

TEST_F(SimScriptTest, ARejectedActionChangesNothing) {
  Result<json::Value> typed = script.run("type", parse(R"js({"text": "ok then \u00e9"})js"));
  ASSERT_FALSE(typed.ok());
  EXPECT_EQ(text_of("Untitled - Notes", "body"), "");
  Result<json::Value> scene = script.run("load_scene", parse(R"js({"windows": [{"title": "New"}, {"bad": 1}]})js"));
  ASSERT_FALSE(scene.ok());
  EXPECT_EQ(run("windows").as_array().size(), 2u);
  EXPECT_EQ(system->sound_device().get(), "Speakers (Simulated Audio)");
}

}  // namespace
}  // namespace orvela::platform::sim
