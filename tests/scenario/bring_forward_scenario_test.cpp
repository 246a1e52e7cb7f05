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

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "replay_lines.h"

namespace orvela::testing::bring_forward {
namespace {

using namespace replay_lines;

constexpr const char* kPermission = "🔒 Windows is asking for permission — please click Yes to continue";

// ---------------------------------------------------------------------------------------------
// Scenes.

constexpr const char* kBrowserTitle = "Mail - Chrome";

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
  EXPECT_EQ(presses(r.injected(), /*releases=*/false), Strings{});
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
  EXPECT_EQ(presses(r.injected(), /*releases=*/false), Strings{});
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
  EXPECT_EQ(presses(r.injected(), /*releases=*/false), Strings{});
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
