// Application focus on the simulated desktop: the program behind the window in front, bringing a
// step's application forward (activating a window of it, never by input), and waiting for an
// application's window.
#include "replay/focus.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "focus_fixture.h"
#include "replay/gate.h"

namespace orvela::replay {
namespace {

using sim_run::SimRunTest;

// ---- target_process_name ----------------------------------------------------------------------

struct ProcessNameCase {
  const char* exe_path;
  std::optional<std::string> name;
};

void PrintTo(const ProcessNameCase& c, std::ostream* os) { *os << c.exe_path; }

class ProcessNameTest : public SimRunTest, public ::testing::WithParamInterface<ProcessNameCase> {};

TEST_P(ProcessNameTest, IsTheExecutablesFileNameWithoutItsExeEnding) {
  platform::WindowInfo w{.title = "Book1 - Excel", .process_id = 4000, .exe_path = GetParam().exe_path, .visible = true};
  desktop_->focus(desktop_->open_window(w));
  EXPECT_EQ(target_process_name(platform_, desktop_memory()), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Paths, ProcessNameTest,
                         ::testing::Values(ProcessNameCase{R"(C:\Program Files\Office\EXCEL.EXE)", "EXCEL"},
                                           ProcessNameCase{R"(C:\tools\tool.EXE)", "tool"},
                                           ProcessNameCase{R"(C:\tools\notes.exe)", "notes"},
                                           ProcessNameCase{R"(C:\tools\runner)", "runner"},
                                           ProcessNameCase{"/usr/bin/gedit", "gedit"},
                                           ProcessNameCase{"calc.exe", "calc"},
                                           ProcessNameCase{R"(C:\tools\.exe)", std::nullopt},
                                           ProcessNameCase{R"(C:\tools\)", std::nullopt},
                                           ProcessNameCase{"", std::nullopt}));

TEST_F(SimRunTest, TheProcessNameFollowsTheLastOtherWindowWhileTheProgramsOwnIsInFront) {
  EXPECT_EQ(target_process_name(platform_, desktop_memory()), std::nullopt);  // no window at all
  const auto excel = desktop_->open_window(platform::WindowInfo{
      .title = "Book1 - Excel", .process_id = 4000, .exe_path = R"(C:\Office\EXCEL.EXE)", .visible = true});
  const auto own = desktop_->open_window(
      platform::WindowInfo{.title = "Orvela", .process_id = desktop_->own_process_id(), .visible = true});
  desktop_->focus(own);
  EXPECT_EQ(target_process_name(platform_, desktop_memory()), std::nullopt);  // nothing remembered yet
  desktop_->focus(excel);
  EXPECT_EQ(target_process_name(platform_, desktop_memory()), "EXCEL");
  desktop_->focus(own);
  EXPECT_EQ(target_process_name(platform_, desktop_memory()), "EXCEL");
}

// ---- bring_app_forward ------------------------------------------------------------------------

// A spreadsheet, a notes window and a mail window, a taskbar whose buttons bring the first two
// forward (the mail button does nothing), and the program's own window in front. The taskbar's
// client area starts at (1, 1021).
constexpr const char* kDesk = R"({
  "windows": [
    {"title": "Book1 - Excel", "exe": "C:\\Office\\EXCEL.EXE", "rect": [100, 100, 800, 500]},
    {"title": "Untitled - Notes", "exe": "C:\\Apps\\notes.exe", "rect": [950, 100, 800, 500]},
    {"title": "Taskbar", "exe": "C:\\Windows\\explorer.exe", "rect": [0, 1000, 1920, 80],
     "controls": [
       {"type": "Button", "name": "Untitled - Notes", "rect": [10, 5, 300, 40],
        "on_click": [{"do": "focus_window", "window": "Untitled - Notes"}]},
       {"type": "Button", "name": "Book1 - Excel", "rect": [320, 5, 300, 40],
        "on_click": [{"do": "focus_window", "window": "Book1 - Excel"}]},
       {"type": "Button", "name": "Inbox - Mail", "rect": [630, 5, 300, 40]}]},
    {"title": "Orvela", "own": true, "rect": [600, 650, 700, 300]}
  ],
  "foreground": "Orvela"
})";

class BringForwardTest : public SimRunTest {
 protected:
  void SetUp() override {
    SimRunTest::SetUp();
    reload();
  }

  // The desktop as it was at the start, nothing remembered of an earlier window in front.
  void reload() {
    const auto handles = load(kDesk);
    ASSERT_EQ(handles.size(), 4u);
    excel_ = handles[0];
    notes_ = handles[1];
    taskbar_ = handles[2];
    own_ = handles[3];
    desktop_memory().forget_target_window();
    desktop_->set_activation_supported(true);
  }

  size_t activations() {
    const auto calls = desktop_->calls();
    return static_cast<size_t>(std::count_if(calls.begin(), calls.end(), [](const std::string& c) {
      return c.rfind("activate_window", 0) == 0;
    }));
  }

  platform::WindowHandle excel_ = 0, notes_ = 0, taskbar_ = 0, own_ = 0;
};

// In front means: the window in front belongs to the application by the rule its input is held
// to. A title that merely holds the name, a program named like it, this program's own window or an
// untitled one do not count; then a window of the application is activated, when it has one.
TEST_F(BringForwardTest, TheApplicationIsInFrontOnlyWhenTheWindowInFrontBelongsToIt) {
  struct Case {
    const char* label;
    std::function<void()> arrange;
    const char* recorded_title;
    bool in_front;        // taken as in front, without an activation
    bool comes;           // else: whether bringing it forward succeeds
    const char* front;    // the window in front afterwards
  };
  const Case cases[] = {
      {"its window", [&] { desktop_->focus(excel_); }, "Budget.xlsx - Excel", true, true, "Book1 - Excel"},
      {"a whole title that is the name",
       [&] {
         desktop_->focus(desktop_->open_window(platform::WindowInfo{
             .title = "My Tool", .process_id = 4100, .exe_path = R"(C:\apps\x.exe)", .visible = true}));
       },
       "My Tool", true, true, "My Tool"},
      {"a browser page about mail, mail not open",
       [&] {
         desktop_->focus(desktop_->open_window(platform::WindowInfo{
             .title = "Mail - Chrome", .process_id = 4200, .exe_path = R"(C:\apps\chrome.exe)", .visible = true}));
       },
       "Inbox - Mail", false, false, "Mail - Chrome"},
      {"a browser page about the spreadsheet",
       [&] {
         desktop_->focus(desktop_->open_window(platform::WindowInfo{
             .title = "Excel - Chrome", .process_id = 4200, .exe_path = R"(C:\apps\chrome.exe)", .visible = true}));
       },
       "Book1 - Excel", false, true, "Book1 - Excel"},
      {"a program named like it",
       [&] {
         desktop_->focus(desktop_->open_window(platform::WindowInfo{
             .title = "Inbox - Thunderbird", .process_id = 4300, .exe_path = R"(C:\apps\mail.exe)", .visible = true}));
       },
       "Inbox - Mail", false, false, "Inbox - Thunderbird"},
      {"the program's own window after the spreadsheet",
       [&] {
         desktop_->focus(excel_);
         ASSERT_EQ(desktop::target_window(platform_, desktop_memory()), excel_);
         desktop_->focus(own_);
       },
       "Book1 - Excel", false, true, "Book1 - Excel"},
      {"an untitled window after the spreadsheet",
       [&] {
         desktop_->focus(excel_);
         ASSERT_EQ(desktop::target_window(platform_, desktop_memory()), excel_);
         desktop_->focus(desktop_->open_window(platform::WindowInfo{
             .title = "", .process_id = 4400, .exe_path = R"(C:\apps\popup.exe)", .visible = true,
             .rect = platform::Rect{0, 0, 50, 50}}));
       },
       "Book1 - Excel", false, true, "Book1 - Excel"},
      // A title ending in " - " names the empty application, which owns no window.
      {"an empty name", [&] { desktop_->focus(taskbar_); }, "Report - ", false, false, "Taskbar"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    reload();
    c.arrange();
    desktop_->clear_injected_input();
    desktop_->clear_calls();
    const int64_t before = clock_->elapsed_ms();
    EXPECT_EQ(bring_app_forward(run_context(), c.recorded_title), c.comes);
    EXPECT_EQ(activations(), c.in_front ? 0u : (c.comes ? 1u : 0u));
    EXPECT_TRUE(desktop_->injected_input().empty());
    EXPECT_EQ(foreground_title(), c.front);
    EXPECT_EQ(clock_->elapsed_ms(), before);
  }
}

// A window of the application is activated wherever it is, and nothing is clicked: not the taskbar
// button that names it, not the pointer's place.
TEST_F(BringForwardTest, AWindowOfTheApplicationIsActivatedWithNoInput) {
  struct Case {
    const char* label;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"partly covered by another window",
       [&] {
         desktop_->set_rect(notes_, platform::Rect{500, 300, 1300, 800});
         desktop_->focus(notes_);
       }},
      {"minimised", [&] { desktop_->set_minimised(excel_, true); }},
      {"minimised under this program's window",
       [&] {
         desktop_->set_minimised(excel_, true);
         desktop_->focus(own_);
       }},
      {"nothing in front", [&] { desktop_->clear_foreground(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    reload();
    c.arrange();
    desktop_->clear_injected_input();
    desktop_->clear_calls();
    const int64_t before = clock_->elapsed_ms();
    EXPECT_TRUE(bring_app_forward(run_context(), "Budget.xlsx - Excel"));
    EXPECT_TRUE(desktop_->injected_input().empty());
    EXPECT_EQ(foreground_title(), "Book1 - Excel");
    EXPECT_FALSE(desktop_->window_view(excel_)->minimised);
    EXPECT_EQ(desktop_->windows_in_z_order().front().info.handle, excel_);
    const auto calls = desktop_->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "activate_window " + std::to_string(excel_)), 1);
    EXPECT_EQ(clock_->elapsed_ms(), before);  // in front at the first look
  }
}

// Nothing is ever clicked to bring an application forward: without a window of it, when its window
// does not come, and where no window can be activated at all (the taskbar's buttons that name it
// stay untouched).
TEST_F(BringForwardTest, NothingIsEverClicked) {
  struct Case {
    const char* label;
    std::function<void()> arrange;
    const char* recorded_title;
    int64_t waited_ms;
  };
  const Case cases[] = {
      // The taskbar has a mail button, but mail has no window.
      {"no window of it", [] {}, "Inbox - Mail", 0},
      {"its window is hidden", [&] { desktop_->set_visible(excel_, false); }, "Book1 - Excel", 0},
      // The window manager takes the request and leaves the window where it is.
      {"its window does not come",
       [&] {
         platform::sim::WindowSpec spec;
         spec.info = *desktop_->window(excel_);
         spec.activatable = false;
         desktop_->open_window(std::move(spec));
       },
       "Book1 - Excel", 3000},
      {"no window can be activated", [&] { desktop_->set_activation_supported(false); }, "Book1 - Excel", 0},
      {"no window can be activated, mail not open", [&] { desktop_->set_activation_supported(false); },
       "Inbox - Mail", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    reload();
    c.arrange();
    desktop_->clear_injected_input();
    const int64_t before = clock_->elapsed_ms();
    EXPECT_FALSE(bring_app_forward(run_context(), c.recorded_title));
    EXPECT_TRUE(desktop_->injected_input().empty());
    EXPECT_EQ(foreground_title(), "Orvela");
    EXPECT_EQ(clock_->elapsed_ms() - before, c.waited_ms);
  }
}

// While a security prompt is up nothing is brought over it; a window that only looks like one does
// not hold the activation back.
TEST_F(BringForwardTest, NothingIsBroughtOverASecurityPrompt) {
  struct Case {
    const char* label;
    platform::WindowInfo prompt;
    bool held;
    bool shown = true;
  };
  const Case cases[] = {
      {"an account control prompt", {.title = "User Account Control", .process_id = 5000}, true},
      {"a passphrase entry by its class",
       {.title = "", .process_id = 5001, .exe_path = "/usr/bin/pinentry-gtk-2", .window_class = "Pinentry-gtk-2"}, true},
      {"a passphrase entry by its program", {.title = "Unlock", .process_id = 5002, .exe_path = "/usr/bin/pinentry"}, true},
      {"an authentication agent",
       {.title = "Authenticate", .process_id = 5003, .exe_path = "/usr/lib/polkit-gnome-authentication-agent-1"}, true},
      {"the keyring's prompter", {.title = "", .process_id = 5004, .window_class = "Gcr-prompter"}, true},
      {"a program only named near the prompter",
       {.title = "Keys", .process_id = 5005, .window_class = "Gcr-prompter-viewer"}, false},
      {"a hidden prompt", {.title = "User Account Control", .process_id = 5006}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    reload();
    desktop_->set_minimised(excel_, true);
    platform::WindowInfo prompt = c.prompt;
    prompt.visible = c.shown;
    prompt.rect = platform::Rect{700, 300, 1100, 500};
    desktop_->focus(desktop_->open_window(prompt));
    desktop_->clear_calls();
    EXPECT_EQ(bring_app_forward(run_context(), "Book1 - Excel"), !c.held);
    EXPECT_EQ(activations(), c.held ? 0u : 1u);
    EXPECT_EQ(desktop_->window_view(excel_)->minimised, c.held);
  }
}

// Within a run the gate decides: a stopped run activates nothing.
TEST_F(BringForwardTest, AStoppedRunActivatesNothing) {
  desktop_->set_minimised(excel_, true);
  RunContext run = run_context();
  run.control = std::make_shared<RunControl>();
  run.status->with([](ReplayStatus& s) { s.running = true; });
  auto gate = std::make_shared<InputGate>(platform_, run.control, run.status, human_, InputGate::Hooks{});
  run.platform.injector = gate->injector();
  gate->begin_forward();
  run.control->request_stop();
  desktop_->clear_calls();

  const Activation a = activate_app_window(run, "Excel");
  EXPECT_EQ(a.outcome, Activation::Outcome::stopped);
  EXPECT_FALSE(bring_app_forward(run, "Book1 - Excel"));
  EXPECT_EQ(activations(), 0u);
  EXPECT_TRUE(desktop_->window_view(excel_)->minimised);
}

// The application's windows: its own by title, wherever they are; never this program's, never a
// hidden one, never another program's.
TEST_F(BringForwardTest, TheApplicationsWindowsAreFoundTopmostFirst) {
  const auto second = desktop_->open_window(platform::WindowInfo{
      .title = "Book2 - Excel", .process_id = 4000, .exe_path = R"(C:\Office\EXCEL.EXE)", .visible = true,
      .rect = platform::Rect{0, 0, 100, 100}});
  desktop_->set_minimised(second, true);
  desktop_->open_window(platform::WindowInfo{.title = "Hidden - Excel", .process_id = 4000, .visible = false});
  desktop_->open_window(platform::WindowInfo{
      .title = "Excel tips - Orvela", .process_id = desktop_->own_process_id(), .visible = true});
  auto found = app_windows(platform_, "excel");
  ASSERT_TRUE(found.ok()) << found.error();
  std::vector<platform::WindowHandle> handles;
  for (const auto& w : *found) handles.push_back(w.handle);
  EXPECT_EQ(handles, (std::vector<platform::WindowHandle>{second, excel_}));
  EXPECT_TRUE(app_windows(platform_, "")->empty());
}

// ---- wait_for_app_window ----------------------------------------------------------------------

TEST_F(BringForwardTest, WaitingForAWindowLooksEveryHalfSecondUntilTheDeadline) {
  auto looks = [&] {
    size_t n = 0;
    for (const std::string& call : desktop_->calls()) n += call == "foreground_window" ? 1 : 0;
    return n;
  };
  desktop_->focus(notes_);
  desktop_->clear_calls();
  EXPECT_FALSE(wait_for_app_window(run_context(), "Excel", 0));
  EXPECT_EQ(looks(), 0u);

  EXPECT_TRUE(wait_for_app_window(run_context(), "NOTES", 30));  // at once, any letter case
  EXPECT_EQ(clock_->elapsed_ms(), 0);

  desktop_->clear_calls();
  EXPECT_FALSE(wait_for_app_window(run_context(), "Excel", 3));
  EXPECT_EQ(looks(), 6u);  // at 0, 500, ... 2500 ms; none at the deadline
  EXPECT_EQ(clock_->elapsed_ms(), 3000);

  // A window whose title merely holds the name is not the application's.
  clock_->at(clock_->elapsed_ms() + 200, [&] {
    desktop_->focus(desktop_->open_window(platform::WindowInfo{
        .title = "Excel - Chrome", .process_id = 4200, .exe_path = R"(C:\apps\chrome.exe)", .visible = true}));
  });
  clock_->at(clock_->elapsed_ms() + 1200, [&] { desktop_->focus(excel_); });
  EXPECT_TRUE(wait_for_app_window(run_context(), "Excel", 30));
  EXPECT_EQ(clock_->elapsed_ms(), 3000 + 1500);

  // A stopped run waits no more.
  RunContext stopped = run_context();
  stopped.control = std::make_shared<RunControl>();
  stopped.status->with([](ReplayStatus& s) { s.running = true; });
  clock_->at(clock_->elapsed_ms() + 700, [&] { stopped.control->request_stop(); });
  EXPECT_FALSE(wait_for_app_window(stopped, "Calendar", 30));
  EXPECT_EQ(clock_->elapsed_ms(), 3000 + 1500 + 1000);
}

}  // namespace
}  // namespace orvela::replay
