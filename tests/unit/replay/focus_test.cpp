// Application focus on the simulated desktop: the program behind the window in front, bringing a
// step's application forward (activating a window of it; clicking its name only where windows
// cannot be activated), and waiting for an application's window.
#include "replay/focus.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "focus_fixture.h"
#include "replay/gate.h"

namespace orvela::replay {
namespace {

using platform::InputEvent;
using platform::MouseEvent;
using platform::Point;
using platform::PointerButton;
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
  }

  // The pointer's path of the click that was injected: where it moved, then the press and release.
  static std::vector<InputEvent> click_at(Point p) {
    return {MouseEvent{.kind = MouseEvent::Kind::move, .at = p, .injected = true},
            MouseEvent{.kind = MouseEvent::Kind::button_down, .button = PointerButton::left, .at = p, .injected = true},
            MouseEvent{.kind = MouseEvent::Kind::button_up, .button = PointerButton::left, .at = p, .injected = true}};
  }

  platform::WindowHandle excel_ = 0, notes_ = 0, taskbar_ = 0, own_ = 0;
};

// The same desktop where windows cannot be activated (no window manager takes the request): the
// application's name on screen is clicked instead.
class ClickForwardTest : public BringForwardTest {
 protected:
  void SetUp() override {
    BringForwardTest::SetUp();
    desktop_->set_activation_supported(false);
  }
};

TEST_F(BringForwardTest, AnApplicationAlreadyInFrontNeedsNoInput) {
  struct Case {
    const char* label;
    std::function<void()> arrange;
    const char* recorded_title;
  };
  const Case cases[] = {
      // The program EXCEL and the application Excel match after lower-casing.
      {"by its program", [&] { desktop_->focus(excel_); }, "Book1 - Excel"},
      // A title without " - " is the application's name, and the same title in front passes.
      {"by a whole title",
       [&] {
         desktop_->focus(desktop_->open_window(platform::WindowInfo{
             .title = "My Tool", .process_id = 4100, .exe_path = R"(C:\apps\x.exe)", .visible = true}));
       },
       "My Tool"},
      // The window's title holds the application's name although its program does not.
      {"by a title holding the name",
       [&] {
         desktop_->focus(desktop_->open_window(platform::WindowInfo{
             .title = "Inbox - Mail", .process_id = 4200, .exe_path = R"(C:\apps\outlook.exe)", .visible = true}));
       },
       "Inbox"},
      // A title ending in " - " names the empty application, which every title in front holds.
      {"with an empty name", [&] { desktop_->focus(taskbar_); }, "Report - "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    desktop_->clear_injected_input();
    const int64_t before = clock_->elapsed_ms();
    c.arrange();
    EXPECT_TRUE(bring_app_forward(platform_, desktop_memory(), search(), c.recorded_title));
    EXPECT_TRUE(desktop_->injected_input().empty());
    EXPECT_EQ(clock_->elapsed_ms(), before);
  }
}

// The program's own window in front, or an untitled one: the spreadsheet that was in front last
// is not taken to be in front still: a click on its name brings it there.
TEST_F(ClickForwardTest, TheLastWindowSeenDoesNotStandInForTheProgramsOwnOrAnUntitledOne) {
  struct Case {
    const char* label;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"the program's own window", [&] { desktop_->focus(own_); }},
      {"an untitled window",
       [&] {
         desktop_->focus(desktop_->open_window(platform::WindowInfo{
             .title = "", .process_id = 4300, .exe_path = R"(C:\apps\popup.exe)", .visible = true,
             .rect = platform::Rect{0, 0, 50, 50}}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    desktop_->focus(excel_);
    ASSERT_EQ(desktop::target_window(platform_, desktop_memory()), excel_);
    c.arrange();
    desktop_->clear_injected_input();
    EXPECT_TRUE(bring_app_forward(platform_, desktop_memory(), search(), "Book1 - Excel"));
    const auto events = desktop_->injected_input();
    ASSERT_EQ(events.size(), 3u) << "a click on the spreadsheet's name";
    EXPECT_NE(desktop_->window_at(std::get<MouseEvent>(events[0]).at).get(), own_);
    EXPECT_EQ(foreground_title(), "Book1 - Excel");
  }
}

TEST_F(ClickForwardTest, ClicksTheTaskbarButtonNamingTheApplicationAndWaitsForItsWindow) {
  EXPECT_TRUE(bring_app_forward(platform_, desktop_memory(), search(), "Budget.xlsx - Excel"));
  // The button's centre: (321 + 301 / 2, 1026 + 41 / 2).
  EXPECT_EQ(desktop_->injected_input(), click_at(Point{471, 1046}));
  EXPECT_EQ(foreground_title(), "Book1 - Excel");
  // 100 ms after the move, 50 ms held, then one poll 500 ms later.
  EXPECT_EQ(clock_->elapsed_ms(), 650);
}

TEST_F(ClickForwardTest, AClickThatBringsNothingForwardFailsAfterTenPolls) {
  EXPECT_FALSE(bring_app_forward(platform_, desktop_memory(), search(), "Inbox - Mail"));
  EXPECT_EQ(desktop_->injected_input(), click_at(Point{781, 1046}));
  EXPECT_EQ(foreground_title(), "Taskbar");
  EXPECT_EQ(clock_->elapsed_ms(), 100 + 50 + 10 * 500);
}

TEST_F(ClickForwardTest, NoNameOnScreenMeansNoInputAndNoPolling) {
  EXPECT_FALSE(bring_app_forward(platform_, desktop_memory(), search(), "Week 12 - Calendar"));
  EXPECT_TRUE(desktop_->injected_input().empty());
  EXPECT_EQ(clock_->elapsed_ms(), 0);
  // Nothing in front, nothing remembered and no name: nothing to click either.
  desktop_->clear_foreground();
  EXPECT_FALSE(bring_app_forward(platform_, desktop_memory(), search(), "Report - "));
  EXPECT_TRUE(desktop_->injected_input().empty());
}

TEST_F(ClickForwardTest, ANameMerelyContainedInTheApplicationsNameIsNeverClicked) {
  // "Notes" is on the taskbar and in title bars, but only inside "Notes Pro", never holding it.
  EXPECT_FALSE(bring_app_forward(platform_, desktop_memory(), search(), "Budget - Notes Pro"));
  EXPECT_TRUE(desktop_->injected_input().empty());
  EXPECT_EQ(foreground_title(), "Orvela");
}

TEST_F(ClickForwardTest, ANameOnTheProgramsOwnWindowIsNeverClicked) {
  // The program's own window covers the taskbar's spreadsheet button: the name is then read from
  // the spreadsheet's own title bar.
  desktop_->set_rect(own_, platform::Rect{300, 950, 1000, 1080});
  EXPECT_TRUE(bring_app_forward(platform_, desktop_memory(), search(), "Book1 - Excel"));
  const auto events = desktop_->injected_input();
  ASSERT_EQ(events.size(), 3u);
  const Point clicked = std::get<MouseEvent>(events[0]).at;
  EXPECT_EQ(desktop_->window_at(clicked).get(), excel_);
  EXPECT_EQ(foreground_title(), "Book1 - Excel");

  // With the title bar covered too, and the notes window the last one in front, no name is left.
  desktop_->focus(notes_);
  ASSERT_EQ(desktop::target_window(platform_, desktop_memory()), notes_);
  desktop_->focus(own_);
  desktop_->clear_injected_input();
  desktop_->set_rect(own_, platform::Rect{0, 0, 1920, 1080});
  EXPECT_FALSE(bring_app_forward(platform_, desktop_memory(), search(), "Book1 - Excel"));
  EXPECT_TRUE(desktop_->injected_input().empty());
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
    EXPECT_TRUE(bring_app_forward(platform_, desktop_memory(), search(), "Budget.xlsx - Excel"));
    EXPECT_TRUE(desktop_->injected_input().empty());
    EXPECT_EQ(foreground_title(), "Book1 - Excel");
    EXPECT_FALSE(desktop_->window_view(excel_)->minimised);
    EXPECT_EQ(desktop_->windows_in_z_order().front().info.handle, excel_);
    const auto calls = desktop_->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "activate_window " + std::to_string(excel_)), 1);
    EXPECT_EQ(clock_->elapsed_ms(), before);  // in front at the first look
  }
}

// Where windows can be activated, a name on screen is never clicked: without a window of the
// application, or when its window does not come, bringing it forward fails without input.
TEST_F(BringForwardTest, NoClickWhereWindowsCanBeActivated) {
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    reload();
    c.arrange();
    desktop_->clear_injected_input();
    const int64_t before = clock_->elapsed_ms();
    EXPECT_FALSE(bring_app_forward(platform_, desktop_memory(), search(), c.recorded_title));
    EXPECT_TRUE(desktop_->injected_input().empty());
    EXPECT_EQ(foreground_title(), "Orvela");
    EXPECT_EQ(clock_->elapsed_ms() - before, c.waited_ms);
  }
}

// Within a run the gate decides: a stopped run activates nothing.
TEST_F(BringForwardTest, AStoppedRunActivatesNothing) {
  desktop_->set_minimised(excel_, true);
  auto control = std::make_shared<RunControl>();
  auto status = make_shared_guarded<ReplayStatus>();
  status->with([](ReplayStatus& s) { s.running = true; });
  auto gate = std::make_shared<InputGate>(platform_, control, status, human_, InputGate::Hooks{});
  platform::Platform gated = platform_;
  gated.injector = gate->injector();
  gate->begin_forward();
  control->request_stop();
  desktop_->clear_calls();

  const Activation a = activate_app_window(gated, "Excel");
  EXPECT_EQ(a.outcome, Activation::Outcome::stopped);
  EXPECT_FALSE(bring_app_forward(gated, desktop_memory(), search(), "Book1 - Excel"));
  for (const std::string& call : desktop_->calls()) EXPECT_NE(call.rfind("activate_window", 0), 0u) << call;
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
  EXPECT_FALSE(wait_for_app_window(platform_, desktop_memory(), "Excel", 0));
  EXPECT_EQ(looks(), 0u);

  EXPECT_TRUE(wait_for_app_window(platform_, desktop_memory(), "NOTES", 30));  // at once, any letter case
  EXPECT_EQ(clock_->elapsed_ms(), 0);

  desktop_->clear_calls();
  EXPECT_FALSE(wait_for_app_window(platform_, desktop_memory(), "Excel", 3));
  EXPECT_EQ(looks(), 6u);  // at 0, 500, ... 2500 ms; none at the deadline
  EXPECT_EQ(clock_->elapsed_ms(), 3000);

  // The whole title counts, not only its application part.
  clock_->at(clock_->elapsed_ms() + 1200, [&] { desktop_->focus(excel_); });
  EXPECT_TRUE(wait_for_app_window(platform_, desktop_memory(), "Book1", 30));
  EXPECT_EQ(clock_->elapsed_ms(), 3000 + 1500);
}

}  // namespace
}  // namespace orvela::replay
