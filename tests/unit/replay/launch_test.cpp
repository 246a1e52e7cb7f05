// Starting the first step's application: which installed names are looked up for an application
// name, what is refused, what the status shows, and the waits for its window.
#include "replay/launch.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "focus_fixture.h"

namespace orvela::replay {
namespace {

using sim_run::SimRunTest;

// Installed programs from a table; every look-up and start is recorded. A start can open the
// application's window.
class TableProcesses final : public platform::Processes {
 public:
  std::map<std::string, std::string> installed;
  std::set<std::string> failing;  // paths whose start fails
  std::function<void()> on_start;
  std::vector<std::string> asked;
  std::vector<platform::ProcessSpec> started;

  Result<platform::ProcessId> start(const platform::ProcessSpec& spec) override {
    if (failing.contains(spec.program.string())) return err("cannot start");
    started.push_back(spec);
    if (on_start) on_start();
    return platform::ProcessId{4321};
  }
  Status stop(platform::ProcessId) override { return {}; }
  Found<platform::ProcessState> state(platform::ProcessId) override { return kNone; }
  Found<std::filesystem::path> installed_program(const std::string& name) override {
    asked.push_back(name);
    auto it = installed.find(name);
    if (it == installed.end()) return kNone;
    return std::filesystem::path(it->second);
  }
};

struct LaunchCase {
  const char* label;
  std::string app;
  std::map<std::string, std::string> installed;
  std::set<std::string> failing;
  std::vector<std::string> asked;      // installed names looked up, in order
  std::optional<std::string> started;  // the program started; none: nothing was
  std::vector<std::string> log;
};

void PrintTo(const LaunchCase& c, std::ostream* os) { *os << c.label; }

const std::string k40(40, 'a');
const std::string k41(41, 'a');
const std::string kLongAccented = [] {
  std::string s;
  for (int i = 0; i < 35; ++i) s += "é";
  return s;
}();

const LaunchCase kLaunchCases[] = {
    {"a browser by the program table", "Google Chrome", {{"chrome", "/opt/google/chrome/chrome"}}, {},
     {"google chrome.exe", "chrome"}, "/opt/google/chrome/chrome", {}},
    {"settings by its scheme", "Settings", {{"ms-settings:", "/usr/bin/control-center"}}, {},
     {"settings.exe", "ms-settings:"}, "/usr/bin/control-center", {}},
    {"the calculator by its scheme", "Calculator", {{"calculator:", "/usr/bin/calculator"}}, {},
     {"calculator.exe", "calculator:"}, "/usr/bin/calculator", {}},
    {"a word processor by the program table", "Word", {{"winword", "/opt/office/winword"}}, {},
     {"word.exe", "winword"}, "/opt/office/winword", {}},
    {"a failed direct start goes on to the table", "Word",
     {{"word.exe", "/broken/word"}, {"winword", "/opt/office/winword"}}, {"/broken/word"},
     {"word.exe", "winword"}, "/opt/office/winword", {}},
    {"the name itself as a safe token", "Gimp", {{"gimp", "/usr/bin/gimp"}}, {},
     {"gimp.exe", "gimp"}, "/usr/bin/gimp", {}},
    {"the second candidate has no spaces", "Visual Studio Code", {{"visualstudiocode.exe", "/usr/bin/code"}}, {},
     {"visual studio code.exe", "visual studio code", "visualstudiocode.exe"}, "/usr/bin/code", {}},
    {"forty characters are a name", k40, {{k40 + ".exe", "/usr/bin/forty"}}, {}, {k40 + ".exe"}, "/usr/bin/forty", {}},
    {"forty-one characters are not", k41, {{k41 + ".exe", "/usr/bin/forty-one"}}, {}, {}, std::nullopt,
     {"Skipping launch of URL/junk target: " + k41 + ".exe", "Skipping launch of URL/junk target: " + k41 + ".exe"}},
    {"a web page's title", "news/today", {}, {}, {}, std::nullopt,
     {"Skipping launch of URL/junk target: news/today.exe", "Skipping launch of URL/junk target: news/today.exe"}},
    {"a question", "What?", {}, {}, {}, std::nullopt,
     {"Skipping launch of URL/junk target: what?.exe", "Skipping launch of URL/junk target: what?.exe"}},
    {"an address", "Docs HTTP", {}, {}, {}, std::nullopt,
     {"Skipping launch of URL/junk target: docs http.exe", "Skipping launch of URL/junk target: docshttp.exe"}},
    {"an ampersand", "Tom & Jerry", {}, {}, {}, std::nullopt,
     {"Skipping launch of URL/junk target: tom & jerry.exe", "Skipping launch of URL/junk target: tom&jerry.exe"}},
    {"a long name is shown cut at a character", kLongAccented, {}, {}, {}, std::nullopt,
     {"Skipping launch of URL/junk target: " + kLongAccented.substr(0, 60),
      "Skipping launch of URL/junk target: " + kLongAccented.substr(0, 60)}},
    {"a letter outside the safe set", "Café", {}, {}, {"café.exe", "café.exe"}, std::nullopt,
     {"Refusing to launch unsafe app token: café", "Refusing to launch unsafe app token: café"}},
    {"an option", "-rf", {{"-rf.exe", "/usr/bin/rf"}, {"-rf", "/usr/bin/rf"}}, {}, {}, std::nullopt,
     {"Refusing to launch unsafe app token: -rf.exe", "Refusing to launch unsafe app token: -rf.exe"}},
};

class LaunchTest : public SimRunTest, public ::testing::WithParamInterface<LaunchCase> {};

TEST_P(LaunchTest, StartsOnlyAnInstalledProgramByTheRulesInOrder) {
  const LaunchCase& c = GetParam();
  auto processes = std::make_shared<TableProcesses>();
  processes->installed = c.installed;
  processes->failing = c.failing;
  // The started application's window comes up in front at once.
  processes->on_start = [&] {
    desktop_->focus(desktop_->open_window(
        platform::WindowInfo{.title = "Start - " + c.app, .process_id = 4321, .visible = true}));
  };
  RunContext run = run_context();
  run.platform.processes = processes;

  const Status result = launch_app(run, c.app);

  EXPECT_EQ(processes->asked, c.asked);
  EXPECT_EQ(log(), c.log);
  const ReplayStatus status = run.status->get();
  if (c.started) {
    ASSERT_EQ(processes->started.size(), 1u);
    EXPECT_EQ(processes->started[0].program, *c.started);
    EXPECT_TRUE(processes->started[0].args.empty());
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(status.current_action, "Auto-launching " + c.app + "...");
    EXPECT_EQ(clock_->elapsed_ms(), 2000);
  } else {
    EXPECT_TRUE(processes->started.empty());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.app + " not found — please install it and try again.");
    EXPECT_EQ(status.current_action, "Please open " + c.app + " manually — resuming in 15s...");
    EXPECT_EQ(clock_->elapsed_ms(), 15000);
  }
  EXPECT_FALSE(status.error.has_value());  // the caller ends the run
}

INSTANTIATE_TEST_SUITE_P(Names, LaunchTest, ::testing::ValuesIn(kLaunchCases));

TEST_F(SimRunTest, TheLaunchWaitsForTheWindowWithinItsLimits) {
  struct Case {
    const char* label;
    bool installed;
    int64_t window_at_ms;  // when the application's window comes up; -1: never
    bool ok;
    int64_t elapsed_ms;
  };
  const Case cases[] = {
      {"started, up after 12 s", true, 12000, true, 12000},
      {"started, never up", true, -1, false, 2000 + 30000},
      {"opened by the user after 7 s", false, 7000, true, 7000},
      {"never opened", false, -1, false, 15000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    load("{}");
    desktop_memory().forget_target_window();
    const int64_t start = clock_->elapsed_ms();
    auto processes = std::make_shared<TableProcesses>();
    if (c.installed) processes->installed = {{"gimp.exe", "/usr/bin/gimp"}};
    if (c.window_at_ms >= 0) {
      clock_->at(start + c.window_at_ms, [&] {
        desktop_->focus(desktop_->open_window(platform::WindowInfo{.title = "Untitled - GIMP", .process_id = 4500, .visible = true}));
      });
    }
    RunContext run = run_context();
    run.platform.processes = processes;
    EXPECT_EQ(launch_app(run, "Gimp").ok(), c.ok);
    EXPECT_EQ(clock_->elapsed_ms() - start, c.elapsed_ms);
  }
}

TEST(LaunchCandidates, AreTheLowerCasedNameAndTheSameWithoutSpaces) {
  EXPECT_EQ(launch_candidates("Google Chrome"), (std::vector<std::string>{"google chrome.exe", "googlechrome.exe"}));
  EXPECT_EQ(launch_candidates("ÉDIT"), (std::vector<std::string>{"édit.exe", "édit.exe"}));
}

}  // namespace
}  // namespace orvela::replay
