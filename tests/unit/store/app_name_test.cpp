// Which application a step belongs to, and which windows are that application's.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/windows.h"
#include "base/text.h"
#include "store/app_name.h"

namespace orvela::store {
namespace {

platform::WindowInfo window(std::string title, std::string window_class, std::string exe_path,
                            std::string exe_name = "") {
  platform::WindowInfo w;
  w.title = std::move(title);
  w.window_class = std::move(window_class);
  w.exe_path = std::move(exe_path);
  w.exe_name = std::move(exe_name);
  return w;
}

// ---- The program of a window -------------------------------------------------------------------

struct ProgramCase {
  const char* what;
  platform::WindowInfo window;
  std::string program;
};
void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.what; }

class WindowProgram : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(WindowProgram, IsItsClassElseItsExecutablesName) {
  const ProgramCase& c = GetParam();
  EXPECT_EQ(platform::window_program_name(c.window), c.program);
  EXPECT_EQ(platform::window_program(c.window), text::to_lower(c.program));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowProgram,
    ::testing::ValuesIn(std::vector<ProgramCase>{
        {"the class, as written", window("(Untitled)", "Mousepad", "/usr/bin/mousepad"), "Mousepad"},
        {"the class, trimmed", window("x", "  Gnome-calculator ", "/usr/bin/gnome-calculator"), "Gnome-calculator"},
        {"no class: the executable's file name", window("x", "", "/usr/bin/zenity"), "zenity"},
        {"a blank class counts as none", window("x", "   ", "/usr/bin/zenity"), "zenity"},
        {"the file name given beside the path", window("x", "", "/opt/a/b", "editor"), "editor"},
        {"a final .exe goes", window("x", "", "C:\\Program Files\\Notes\\notes.exe"), "notes"},
        {".exe in any letter case", window("x", "", "C:\\Apps\\Calc.EXE"), "Calc"},
        {"only a final .exe", window("x", "", "/usr/bin/my.exe.tool"), "my.exe.tool"},
        {"a name that is only .exe stays", window("x", "", "/usr/bin/.exe"), ".exe"},
        {"neither: no program", window("Untitled - Notes", "", ""), ""},
    }),
    [](const ::testing::TestParamInfo<ProgramCase>& i) { return "Case" + std::to_string(i.index); });

// ---- A step's application, and its windows -----------------------------------------------------

BehaviorStep step(std::string title, std::optional<std::string> app) {
  BehaviorStep s;
  s.window_title = std::move(title);
  s.app = std::move(app);
  return s;
}

TEST(StepApp, IsTheRecordedProgramElseTheTitleRule) {
  EXPECT_EQ(step_app(step("*(Untitled)", "Mousepad")), AppName::of_program("Mousepad"));
  EXPECT_EQ(step_app(step("Untitled - Notes", std::nullopt)), AppName("Notes"));
  // A blank program is none.
  EXPECT_EQ(step_app(step("Untitled - Notes", " ")), AppName("Notes"));
}

struct BelongsCase {
  const char* what;
  AppName app;
  platform::WindowInfo window;
  bool is_app;
};
void PrintTo(const BelongsCase& c, std::ostream* os) { *os << c.what; }

class WindowIsApp : public ::testing::TestWithParam<BelongsCase> {};

TEST_P(WindowIsApp, ByTheRuleTheStepWasRecordedWith) {
  const BelongsCase& c = GetParam();
  EXPECT_EQ(window_is_app(c.app, c.window), c.is_app);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowIsApp,
    ::testing::ValuesIn(std::vector<BelongsCase>{
        {"a program: the renamed editor", AppName::of_program("Mousepad"),
         window("*(Untitled)", "Mousepad", "/usr/bin/mousepad"), true},
        {"a program: its dialog", AppName::of_program("Mousepad"), window("Save As", "Mousepad", "/usr/bin/mousepad"),
         true},
        {"a program: letter case ignored", AppName::of_program("mousepad"),
         window("x", "MOUSEPAD", "/usr/bin/mousepad"), true},
        {"a program: by executable", AppName::of_program("notes"), window("x", "", "C:\\Notes\\NOTES.EXE"), true},
        {"a program: another program's dialog", AppName::of_program("Mousepad"),
         window("Save As", "Inkpad", "/usr/bin/inkpad"), false},
        {"a program: a title naming it is not it", AppName::of_program("Mousepad"),
         window("Download - Mousepad", "Firefox", "/usr/bin/firefox"), false},
        {"a program: a window without program", AppName::of_program("Mousepad"), window("Mousepad", "", ""), false},
        {"the title rule: by title", AppName("Notes"), window("Untitled - notes", "Other", "/usr/bin/other"), true},
        {"the title rule: the program does not count", AppName("Notes"),
         window("Untitled - Editor", "Notes", "/usr/bin/notes"), false},
        {"an empty name owns nothing", AppName(""), window("", "", ""), false},
        {"an empty program owns nothing", AppName::of_program(""), window("x", "", ""), false},
    }),
    [](const ::testing::TestParamInfo<BelongsCase>& i) { return "Case" + std::to_string(i.index); });

TEST(StepsNamePrograms, WhenAnyStepHasOne) {
  EXPECT_FALSE(steps_name_programs({step("a - Notes", std::nullopt), step("b", "")}));
  EXPECT_TRUE(steps_name_programs({step("a - Notes", std::nullopt), step("Save As", "Mousepad")}));
}

}  // namespace
}  // namespace orvela::store
