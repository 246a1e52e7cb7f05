// Bringing a step's application forward, security prompts, and what a run starts, through the
// headless driver on virtual time: a window whose title merely names the application is not the
// application; a desktop that cannot activate windows gets no click instead; a security prompt that
// comes up in the middle of typing ends the typing and holds the run until the person closes it; a
// stop in the middle of the bring-forward's polls ends the run at once; a Save starts no program;
// and a launch starts only installed programs by their absolute paths.
//
// Timing on virtual time: the run counts down 3 s and brings the first step's application forward
// at 3 s; once it is in front the run waits 300 ms, so typing starts at 3.3 s, one character every
// 20 ms. An activation whose window does not come is polled every 100 ms for 3 s.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"
#include "base/text.h"
#include "driver_process.h"
#include "scenario_text.h"
#include "support/temp_dir.h"

namespace orvela::testing::bring_forward {
namespace {

using Strings = std::vector<std::string>;
using orvela::text::starts_with;

constexpr const char* kId = "20250314093000000";
constexpr const char* kOk = R"({"ok":null})";
constexpr const char* kStopped = "Stopped by user";
constexpr const char* kPermission = "🔒 Windows is asking for permission — please click Yes to continue";

// ---------------------------------------------------------------------------------------------
// Patterns.

json::Value recorded_step(const std::string& action, const std::string& window_title) {
  json::Value s = json::Object{};
  s.set("ts", json::Value(uint64_t{1741944600000}));
  s.set("duration_ms", json::Value(uint64_t{400}));
  s.set("window_title", json::Value(window_title));
  s.set("url", json::Value());
  s.set("action_type", json::Value(action));
  s.set("typed_text", json::Value());
  s.set("typed_keys", json::Array{});
  s.set("click_count", json::Value(uint64_t{0}));
  s.set("middle_click_count", json::Value(uint64_t{0}));
  s.set("right_click_count", json::Value(uint64_t{0}));
  s.set("scroll_count", json::Value(uint64_t{0}));
  s.set("click_labels", json::Array{});
  s.set("click_x", json::Value());
  s.set("click_y", json::Value());
  s.set("drag_to_x", json::Value());
  s.set("drag_to_y", json::Value());
  s.set("drag_path", json::Array{});
  return s;
}

json::Value typing(const std::string& title, const std::string& text) {
  json::Value s = recorded_step("type", title);
  s.set("typed_text", json::Value(text));
  return s;
}

json::Value reading(const std::string& title) { return recorded_step("read", title); }

json::Value left_click(const std::string& title, const std::string& label, double x, double y) {
  json::Value s = recorded_step("click", title);
  s.set("click_count", json::Value(uint64_t{1}));
  s.set("click_labels", json::Array{json::Value(label)});
  s.set("click_x", json::Value(x));
  s.set("click_y", json::Value(y));
  return s;
}

std::string pattern_text(const std::vector<json::Value>& steps, const std::string& app) {
  json::Value p = json::Object{};
  p.set("id", json::Value(kId));
  p.set("task_hint", json::Value("Chores"));
  p.set("auto_name", json::Value("Chores"));
  p.set("recorded_at", json::Value("14 Mar 2025, 09:30"));
  p.set("time_of_day", json::Value("Morning"));
  json::Array list;
  for (const json::Value& s : steps) list.push_back(s);
  p.set("steps", std::move(list));
  p.set("variables", json::Array{});
  p.set("total_duration_ms", json::Value(uint64_t{2000}));
  p.set("confidence", json::Value(0.5));
  p.set("app_sequence", json::Array{json::Value(app)});
  p.set("dominant_app", json::Value(app));
  p.set("task_type", json::Value("Chores"));
  p.set("recording_count", json::Value(uint64_t{1}));
  p.set("stability_score", json::Value(1.0));
  return json::to_compact(p);
}

// ---------------------------------------------------------------------------------------------
// Scenes.

constexpr const char* kNotesTitle = "Untitled - Notes";
constexpr const char* kMailTitle = "Inbox - Mail";
constexpr const char* kBrowserTitle = "Mail - Chrome";

constexpr const char* kNotes =
    R"({"title":"Untitled - Notes","exe":"C:\\Program Files\\Notes\\notes.exe","rect":[100,100,800,600],)"
    R"("controls":[{"type":"Edit","id":"body","name":"Text editor","multiline":true,"rect":[10,10,760,400]}]})";

// A mail window with a field of its own.
constexpr const char* kMail =
    R"({"title":"Inbox - Mail","exe":"C:\\Program Files\\Mail\\mail.exe","rect":[960,100,900,700],)"
    R"("controls":[{"type":"Edit","id":"reply","name":"Reply","rect":[10,10,600,300]}]})";
// The same, and the window manager does not bring it forward when asked.
const std::string kMailStuck = std::string(kMail).insert(1, R"("activatable":false,)");

// A browser showing a page about mail: its title holds the name, it has a field, and a "Mail" link
// that writes "Opened" when clicked.
constexpr const char* kBrowser =
    R"({"title":"Mail - Chrome","exe":"C:\\Program Files\\Chrome\\chrome.exe","rect":[100,100,800,600],)"
    R"("controls":[{"type":"Edit","id":"search","name":"Search","rect":[10,10,600,30]},)"
    R"({"type":"Hyperlink","id":"link","name":"Mail","rect":[10,60,200,30],)"
    R"("on_click":[{"do":"set_text","control":"status","text":"Opened"}]},)"
    R"({"type":"Text","id":"status","text":"","rect":[10,100,300,24]}]})";

// The same browser on a news page: only its "Mail" link names mail.
const std::string kNewsPage = [] {
  std::string spec = kBrowser;
  spec.replace(spec.find("Mail - Chrome"), 13, "News - Chrome");
  return spec;
}();
constexpr const char* kNewsTitle = "News - Chrome";

// A password manager whose "Save" button (centre (171, 156)) writes "Saved".
constexpr const char* kVault =
    R"({"title":"Vault - Password Manager","exe":"C:\\Program Files\\Vault\\vault.exe","rect":[100,100,800,600],)"
    R"("controls":[{"type":"Button","id":"save","name":"Save","rect":[20,20,100,30],)"
    R"("on_click":[{"do":"set_text","control":"status","text":"Saved"}]},)"
    R"({"type":"Text","id":"status","text":"","rect":[20,80,300,24]}]})";

std::string scene(const std::vector<std::string>& windows, const std::string& foreground,
                  const std::string& extra = "") {
  std::string list;
  for (const std::string& w : windows) list += (list.empty() ? "" : ",") + w;
  return R"({"screen":{"width":1920,"height":1080,"dpi":96,"monitors":1},)" + extra + R"("windows":[)" + list +
         R"(],"foreground":)" + foreground + "}";
}

// ---------------------------------------------------------------------------------------------
// Driver lines and their replies.

std::string sim(std::string_view action, std::string_view args = "{}") {
  return R"({"sim":")" + std::string(action) + R"(","args":)" + std::string(args) + "}";
}

std::string cmd(std::string_view name, std::string_view args = "{}") {
  return R"({"cmd":")" + std::string(name) + R"(","args":)" + std::string(args) + "}";
}

std::string wait_ms(uint64_t ms) { return sim("wait", R"({"ms":)" + std::to_string(ms) + "}"); }

std::string start_replay() {
  return cmd("start_replay", R"({"patternId":")" + std::string(kId) + R"(","variables":{},"resumeFromStep":null})");
}

json::Value ok_of(const std::string& reply) {
  json::Value v = parse(reply);
  const json::Value* ok = v.find("ok");
  if (!ok) throw std::runtime_error("not an ok reply: " + reply);
  return *ok;
}

std::optional<std::string> find_text(const json::Array& controls, std::string_view id) {
  for (const json::Value& c : controls) {
    if (c.find("id")->as_string() == id) return c.find("text")->as_string();
    if (auto t = find_text(c.find("children")->as_array(), id)) return t;
  }
  return std::nullopt;
}

struct RunStatus {
  bool running = false;
  std::string action;
  std::optional<std::string> error;
  std::vector<uint64_t> not_done;
};

// Button presses of an injected-input log.
Strings presses(const Strings& injected) {
  Strings out;
  for (const std::string& e : injected) {
    if (starts_with(e, "down ")) out.push_back(e);
  }
  return out;
}

bool has_line(const Strings& log, std::string_view text) {
  return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

std::string problems(int not_done, int steps) {
  return "Replay finished with problems — " + std::to_string(not_done) + " of " + std::to_string(steps) +
         " steps did not work (run #1)";
}

// One driver on a fresh home folder, on virtual time.
class Replay {
 public:
  void write_pattern(const std::vector<json::Value>& steps, const std::string& app) {
    write(home_.path() / "Orvela" / "patterns" / (std::string(kId) + ".json"), pattern_text(steps, app));
  }

  void start(const std::string& scene_text) {
    driver_.emplace(home_.path(), logs_.path() / "stderr");
    ask(sim("clock", R"({"at":"2025-03-14T09:30:00Z"})"));
    ask(sim("load_scene", scene_text));
  }

  // The reply to the line; throws when the driver gives none or refuses an action of the desktop.
  std::string ask(const std::string& line) {
    const Strings got = driver_->call(line, std::chrono::seconds(60));
    if (got.empty()) throw std::runtime_error("no reply to " + line.substr(0, 200));
    const std::string& reply = got.back();
    if (starts_with(line, R"({"sim")") && !starts_with(reply, R"({"ok")")) {
      throw std::runtime_error(line.substr(0, 200) + " answered " + reply);
    }
    return reply;
  }

  Strings injected() {
    Strings out;
    const json::Value list = ok_of(ask(sim("injected")));
    for (const json::Value& e : list.as_array()) out.push_back(e.as_string());
    return out;
  }

  RunStatus status() {
    const json::Value s = ok_of(ask(cmd("get_replay_status")));
    RunStatus out;
    out.running = s.find("running")->as_bool();
    out.action = s.find("current_action")->as_string();
    if (const json::Value* e = s.find("error"); e && !e->is_null()) out.error = e->as_string();
    for (const json::Value& k : s.find("steps_not_done")->as_array()) out.not_done.push_back(k.as_u64());
    return out;
  }

  std::string text_of(std::string_view window, std::string_view id) {
    const json::Value controls = ok_of(ask(sim("controls", R"({"window":")" + std::string(window) + R"("})")));
    const std::optional<std::string> t = find_text(controls.as_array(), id);
    if (!t) throw std::runtime_error("no control " + std::string(id));
    return *t;
  }

  std::string foreground() {
    const json::Value windows = ok_of(ask(sim("windows")));
    for (const json::Value& w : windows.as_array()) {
      if (w.find("foreground")->as_bool()) return w.find("title")->as_string();
    }
    return "";
  }

  // The programs started since the scene was loaded.
  Strings launches() {
    Strings out;
    const json::Value list = ok_of(ask(sim("launches")));
    for (const json::Value& l : list.as_array()) out.push_back(l.find("program")->as_string());
    return out;
  }

  // Ends the driver; it must exit normally. Answers its log lines.
  Strings end() {
    driver_->close_input();
    const int exit_status = driver_->wait(std::chrono::seconds(30));
    EXPECT_TRUE(WIFEXITED(exit_status) && WEXITSTATUS(exit_status) == 0) << exit_status;
    return driver_->stderr_lines();
  }

 private:
  TempDir home_;
  TempDir logs_;
  std::optional<DriverProcess> driver_;
};

// ---------------------------------------------------------------------------------------------
// A browser page whose title holds the application's name is not the application: mail is brought
// forward and the typing goes there; without a window of mail, nothing is typed anywhere.

struct NamedPageCase {
  std::string name;
  bool mail_open;
};
void PrintTo(const NamedPageCase& c, std::ostream* os) { *os << c.name; }

class ReplayBehindANamedPage : public ::testing::TestWithParam<NamedPageCase> {};

TEST_P(ReplayBehindANamedPage, ThePageDoesNotCountAsTheApplication) {
  const NamedPageCase& c = GetParam();
  Replay r;
  r.write_pattern({reading(kBrowserTitle), typing(kMailTitle, "hello")}, "Mail");
  std::vector<std::string> windows;
  if (c.mail_open) windows.emplace_back(kMail);
  windows.emplace_back(kBrowser);
  r.start(scene(windows, R"("Mail - Chrome")"));
  EXPECT_EQ(r.ask(start_replay()), kOk);
  r.ask(wait_ms(20000));

  const RunStatus s = r.status();
  EXPECT_FALSE(s.running);
  EXPECT_EQ(r.text_of(kBrowserTitle, "search"), "");
  if (c.mail_open) {
    EXPECT_EQ(r.text_of(kMailTitle, "reply"), "hello");
    EXPECT_EQ(r.foreground(), kMailTitle);
    EXPECT_EQ(s.not_done, std::vector<uint64_t>{});
  } else {
    EXPECT_EQ(s.not_done, std::vector<uint64_t>{2});
    EXPECT_EQ(s.action, problems(1, 2));
  }
  EXPECT_EQ(presses(r.injected()), Strings{});
  const Strings log = r.end();
  EXPECT_EQ(has_line(log, "NOT DONE - Could not bring Mail to the front"), !c.mail_open);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplayBehindANamedPage,
                         ::testing::ValuesIn(std::vector<NamedPageCase>{
                             {"MailOpenBehindIt", true},
                             {"MailNotOpen", false},
                         }),
                         [](const ::testing::TestParamInfo<NamedPageCase>& i) { return i.param.name; });

// ---------------------------------------------------------------------------------------------
// A desktop that cannot activate windows: mail is not brought forward by a click on anything that
// names it (the browser's "Mail" link), and the typing step fails.

TEST(ReplayWithoutActivation, NothingIsClickedAndTheStepCannotBringItsApplication) {
  Replay r;
  r.write_pattern({reading(kNewsTitle), typing(kMailTitle, "hello")}, "Mail");
  r.start(scene({kMail, kNewsPage}, R"("News - Chrome")"));
  r.ask(sim("set_activation", R"({"supported":false})"));
  EXPECT_EQ(r.ask(start_replay()), kOk);
  r.ask(wait_ms(20000));

  const RunStatus s = r.status();
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.not_done, std::vector<uint64_t>{2});
  EXPECT_EQ(s.action, problems(1, 2));
  EXPECT_EQ(presses(r.injected()), Strings{});
  EXPECT_EQ(r.ask(sim("invoked")), R"({"ok":[]})");
  EXPECT_EQ(r.text_of(kNewsTitle, "status"), "");
  EXPECT_EQ(r.text_of(kNewsTitle, "search"), "");
  EXPECT_EQ(r.text_of(kMailTitle, "reply"), "");
  EXPECT_EQ(r.foreground(), kNewsTitle);
  EXPECT_TRUE(has_line(r.end(), "NOT DONE - Could not bring Mail to the front"));
}

// ---------------------------------------------------------------------------------------------
// A security prompt comes up 200 ms into a step of typing: the typing ends there, the run waits
// with the permission text while the prompt is up, and goes on with the next step once the person
// has closed it.

struct PromptCase {
  std::string name;
  std::string window;  // the prompt's window spec
  bool front;          // it takes the focus
};
void PrintTo(const PromptCase& c, std::ostream* os) { *os << c.name; }

class ReplayMeetsASecurityPrompt : public ::testing::TestWithParam<PromptCase> {};

TEST_P(ReplayMeetsASecurityPrompt, TheTypingStopsAndTheRunWaitsUntilItCloses) {
  const PromptCase& c = GetParam();
  Replay r;
  const std::string long_text(100, 'x');
  r.write_pattern({typing(kNotesTitle, long_text), typing(kNotesTitle, " ok")}, "Notes");
  r.start(scene({kNotes}, R"("Untitled - Notes")"));
  EXPECT_EQ(r.ask(start_replay()), kOk);
  r.ask(wait_ms(3500));
  const std::string before = r.text_of(kNotesTitle, "body");
  ASSERT_FALSE(before.empty());
  ASSERT_LT(before.size(), long_text.size());

  const json::Value opened = ok_of(r.ask(
      sim("open_window", R"({"window":)" + c.window + R"(,"front":)" + (c.front ? "true" : "false") + "}")));
  const std::string prompt = std::to_string(opened.find("handle")->as_u64());
  r.ask(wait_ms(3000));
  EXPECT_EQ(r.text_of(kNotesTitle, "body"), before) << "nothing typed while the prompt is up";
  RunStatus s = r.status();
  EXPECT_TRUE(s.running);
  EXPECT_EQ(s.action, kPermission);
  r.ask(wait_ms(10000));
  EXPECT_EQ(r.text_of(kNotesTitle, "body"), before);
  EXPECT_EQ(r.status().action, kPermission);

  r.ask(sim("close_window", R"({"window":)" + prompt + "}"));
  r.ask(wait_ms(6000));
  EXPECT_EQ(r.text_of(kNotesTitle, "body"), before + " ok");
  s = r.status();
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.not_done, std::vector<uint64_t>{1});
  EXPECT_EQ(s.action, problems(1, 2));
  EXPECT_EQ(presses(r.injected()), Strings{});
  EXPECT_TRUE(has_line(r.end(), "NOT DONE - A security prompt is up: the input was held back"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplayMeetsASecurityPrompt,
    ::testing::ValuesIn(std::vector<PromptCase>{
        {"AnAccountControlPromptInFront",
         R"({"title":"User Account Control","exe":"C:\\Windows\\System32\\consent.exe","rect":[600,300,400,200]})",
         true},
        {"APassphraseEntryByItsClass",
         R"({"title":"","exe":"/usr/bin/pinentry-gtk-2","class":"Pinentry-gtk-2","rect":[600,300,400,200]})", true},
        {"AnAuthenticationAgentBehindTheFocus",
         R"({"title":"Authenticate","exe":"/usr/libexec/polkit-gnome-authentication-agent-1","rect":[600,300,400,200]})",
         false},
        {"TheKeyringsPrompterBehindTheFocus",
         R"({"title":"Unlock","exe":"/usr/libexec/gcr-prompter","rect":[1200,300,400,200]})", false},
    }),
    [](const ::testing::TestParamInfo<PromptCase>& i) { return i.param.name; });

// ---------------------------------------------------------------------------------------------
// A stop while the run polls for a window that does not come ends the run at once, and the next
// start_replay is taken.

TEST(ReplayStoppedWhileBringingForward, TheRunEndsAtOnceAndCanStartAgain) {
  Replay r;
  r.write_pattern({typing(kMailTitle, "hello")}, "Mail");
  r.start(scene({kMailStuck, kNotes}, R"("Untitled - Notes")"));
  EXPECT_EQ(r.ask(start_replay()), kOk);
  // The activation was asked for at 3 s; its window does not come: the run polls.
  r.ask(wait_ms(3050));
  EXPECT_TRUE(r.status().running);
  EXPECT_EQ(r.ask(cmd("stop_replay")), kOk);
  r.ask(wait_ms(5));
  const RunStatus s = r.status();
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.action, kStopped);
  EXPECT_EQ(r.ask(start_replay()), kOk);
  EXPECT_TRUE(r.status().running);
  EXPECT_EQ(r.ask(cmd("stop_replay")), kOk);
  r.ask(sim("settle"));
  EXPECT_EQ(r.injected(), Strings{});
  EXPECT_EQ(r.launches(), Strings{});
  r.end();
}

// ---------------------------------------------------------------------------------------------
// A Save clicked in an application whose name holds "word" starts no program afterwards.

TEST(ReplaySave, ASaveInAPasswordManagerStartsNothing) {
  Replay r;
  r.write_pattern({left_click("Vault - Password Manager", "Save", 171, 156)}, "Password Manager");
  r.start(scene({kVault}, R"("Vault - Password Manager")",
                R"("programs":[{"program":"C:\\Windows\\System32\\cmd.exe"},)"
                R"({"program":"C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe"}],)"));
  EXPECT_EQ(r.ask(start_replay()), kOk);
  // The title holds "Password": the run first waits 60 s for a sign-in that does not come.
  r.ask(wait_ms(80000));
  EXPECT_FALSE(r.status().running);
  EXPECT_EQ(r.text_of("Vault - Password Manager", "status"), "Saved");
  EXPECT_EQ(r.launches(), Strings{});
  r.end();
}

// ---------------------------------------------------------------------------------------------
// The first step's application is not open: a launch starts only a program that an installed name
// resolves to by an absolute path in the system's program folders (or an application's own absolute
// path), never one found the way the search path would find it.

struct LaunchCase {
  std::string name;
  std::string installed;  // the scene's applications and programs
  Strings started;
};
void PrintTo(const LaunchCase& c, std::ostream* os) { *os << c.name; }

class ReplayLaunch : public ::testing::TestWithParam<LaunchCase> {};

TEST_P(ReplayLaunch, StartsOnlyByAnAbsolutePathInTheProgramFolders) {
  const LaunchCase& c = GetParam();
  Replay r;
  r.write_pattern({typing(kMailTitle, "hi")}, "Mail");
  r.start(scene({kNotes}, R"("Untitled - Notes")", c.installed));
  EXPECT_EQ(r.ask(start_replay()), kOk);
  r.ask(wait_ms(60000));
  EXPECT_EQ(r.launches(), c.started);
  const RunStatus s = r.status();
  EXPECT_FALSE(s.running);
  if (c.started.empty()) {
    EXPECT_EQ(s.error, std::optional<std::string>("Mail not found — please install it and try again."));
  }
  r.end();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplayLaunch,
    ::testing::ValuesIn(std::vector<LaunchCase>{
        {"AProgramInTheHomeFolder",
         R"("programs":[{"program":"/home/user/.local/bin/mail","installed":true,"runs":true}],)", {}},
        {"AProgramInAFolderBelowTheProgramFolders",
         R"("programs":[{"program":"/usr/bin/extra/mail","installed":true,"runs":true}],)", {}},
        {"AnApplicationKnownByABareName",
         R"("applications":[{"exe":"mail","windows":[{"title":"Inbox - Mail"}]}],)", {}},
        {"AProgramOfTheProgramFolders",
         R"("programs":[{"program":"/usr/bin/mail","installed":true,"runs":true}],)", {"/usr/bin/mail"}},
    }),
    [](const ::testing::TestParamInfo<LaunchCase>& i) { return i.param.name; });

}  // namespace
}  // namespace orvela::testing::bring_forward
