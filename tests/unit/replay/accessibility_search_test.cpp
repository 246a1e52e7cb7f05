// Finding a control by its recorded identity and activating it: the matching rules of the tree
// search, the time-out of a window search, the choice of the window, and Invoke against a click.
#include "replay/accessibility_search.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/accessibility_worker.h"
#include "focus_fixture.h"
#include "accessibility_tree_fixture.h"
#include "replay/takeover.h"

namespace orvela::replay {
namespace {

using platform::Element;
using platform::ElementNode;
using platform::ElementRef;
using platform::Point;
using platform::Rect;
namespace ct = platform::control_type;
using accessibility_tree::el;
using accessibility_tree::FakeTree;
using sim_run::SimRunTest;

// ---- The tree search ---------------------------------------------------------------------------------

TEST(UiaFindInTree, MatchesByIdButtonNameOrName) {
  struct Case {
    const char* target;
    int32_t type;
    const char* name;
    const char* id;
    bool found;
  };
  const Case cases[] = {
      // A target that ends in "button": the part before it names a button.
      {"Save button", ct::kButton, "", "save", true},
      {"Save button", ct::kText, "", " SAVE BUTTON ", true},
      {"Save button", ct::kButton, "Save As", "", true},
      {"Save button", ct::kButton, "Save", "", true},
      {"Save button", ct::kRadioButton, "Save\tdraft", "", true},  // its first word
      {"Save button", ct::kSplitButton, "Saver", "", false},
      {"Save button", ct::kText, "Save", "", true},  // "save button" contains "save"
      {"Save button", ct::kText, "Save\tdraft", "", false},
      {"Save button", ct::kButton, "Savebutton", "", false},
      {"Save button", 0, "Save As", "", false},  // a type that cannot be read is no button
      {"Save button", 49999, "Save As", "", false},
      // "OK button" has no stripped target: "ok" is too short.
      {"OK button", ct::kButton, "OK", "", false},
      {"OK button", ct::kButton, "", "ok", false},
      // A target of less than 4 bytes only matches exactly.
      {"OK", ct::kButton, "OK", "", true},
      {"OK", ct::kButton, "  ok ", "", true},
      {"OK", ct::kButton, "", "Ok", true},
      {"OK", ct::kButton, "OK button", "", false},
      {"OK", ct::kButton, "Okay", "", false},
      // Otherwise the name contains the target, or a name of 4 bytes or more is in the target.
      {"  Print  ", ct::kMenuItem, "Print preview", "", true},
      {"Print preview", ct::kMenuItem, "Print", "", true},
      {"Print preview", ct::kMenuItem, "Pri", "", false},
      {"ÉDITER", ct::kMenuItem, "éditer le fichier", "", true},
      {"Print preview", ct::kMenuItem, "", "", false},
  };
  for (const Case& c : cases) {
    const ElementNode window = el(ct::kWindow, "", "", {el(c.type, c.name, c.id)});
    const ElementNode* found = uia_find_in_tree(window, c.target, 0);
    EXPECT_EQ(found == &window.children[0], c.found) << c.target << " / " << c.name << " / " << c.id;
    EXPECT_NE(found, &window) << c.target;
  }
}

TEST(UiaFindInTree, SearchesInPreOrderDownToLevel25) {
  // An element before its children, a child before its parent's next sibling.
  const ElementNode window =
      el(ct::kWindow, "", "",
         {el(ct::kPane, "", "", {el(ct::kButton, "Save", "deep")}), el(ct::kButton, "Save", "shallow")});
  const ElementNode* found = uia_find_in_tree(window, "Save", 0);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->element.automation_id, "deep");
  const ElementNode named_window = el(ct::kWindow, "Save - Notes", "", {el(ct::kButton, "Save")});
  EXPECT_EQ(uia_find_in_tree(named_window, "Save", 0), &named_window);

  // A match at level 26 is never found; one at level 25 is.
  for (const uint32_t level : {25u, 26u}) {
    ElementNode chain = el(ct::kButton, "Target");
    for (uint32_t l = level; l > 0; --l) chain = el(ct::kPane, "", "", {chain});
    EXPECT_EQ(uia_find_in_tree(chain, "Target", 0) != nullptr, level == 25) << level;
  }
  EXPECT_EQ(uia_find_in_tree(el(ct::kButton, "Target"), "Target", 26), nullptr);
}

TEST(UiaDumpTree, ListsNamedElementsAboveLevel5AndAtMost40) {
  std::vector<std::string> lines;
  const LogSink old = set_log_sink([&](std::string_view line) { lines.emplace_back(line); });
  std::vector<ElementNode> many;
  for (int i = 0; i < 45; ++i) many.push_back(el(ct::kListItem, "item " + std::to_string(i)));
  ElementNode chain = el(ct::kText, "level 5");
  for (int l = 4; l >= 1; --l) chain = el(ct::kPane, "level " + std::to_string(l), "", {chain});
  const ElementNode window =
      el(ct::kWindow, "Notes", "",
         {el(ct::kPane, "", ""), el(ct::kEdit, "", "body"), chain, el(ct::kPane, "", "", std::move(many))});
  uint32_t count = 0;
  uia_dump_tree(window, 0, count, true);
  EXPECT_EQ(count, kDumpMaxElements);
  ASSERT_EQ(lines.size(), 40u);
  EXPECT_EQ(lines[0], "   [d0] name='Notes' id='' type=Window");
  EXPECT_EQ(lines[1], "   [d1] name='' id='body' type=Edit");
  EXPECT_EQ(lines[5], "   [d4] name='level 4' id='' type=Pane");
  EXPECT_EQ(lines[6], "   [d2] name='item 0' id='' type=ListItem");  // level 5 is not listed
  EXPECT_EQ(lines[39], "   [d2] name='item 33' id='' type=ListItem");

  lines.clear();
  count = 0;
  uia_dump_tree(window, 0, count, false);
  EXPECT_EQ(count, kDumpMaxElements);
  EXPECT_TRUE(lines.empty());
  set_log_sink(old);
}

// ---- The time-out of a window search -----------------------------------------------------------------

TEST(AdaptiveUiaTimeout, FollowsTheMeanOfTheRecentSamples) {
  struct Case {
    std::vector<uint64_t> samples;
    int64_t ms;
  };
  const Case cases[] = {
      {{}, 2000},   {{300, 250, 250}, 100}, {{160, 150}, 200},    {{51}, 500},
      {{50}, 2000}, {{251}, 100},           {{250}, 200},         {{151}, 200},
      {{150}, 500}, {{52, 50}, 500},        {{0, 0, 0, 0}, 2000},
  };
  for (const Case& c : cases) {
    UiaSearchTimings timings{{"Excel", c.samples}};
    EXPECT_EQ(adaptive_uia_timeout(timings, "Excel").count(), c.ms) << c.samples.size();
    EXPECT_EQ(timings.at("Excel"), c.samples);
  }
  UiaSearchTimings timings;
  EXPECT_EQ(adaptive_uia_timeout(timings, "New app").count(), 2000);
  EXPECT_EQ(timings, (UiaSearchTimings{{"New app", {}}}));
  EXPECT_EQ(adaptive_uia_timeout(timings, "new app").count(), 2000);  // names are case-sensitive
  EXPECT_EQ(timings.size(), 2u);
}

// ---- Window choice and activation ---------------------------------------------------------------------

// A spreadsheet of another program in front, a notes window behind it, and the program's own
// window, whose name holds every application's name.
constexpr const char* kSearchScene = R"({
  "windows": [
    {"title": "report.xlsx - Excel", "exe": "C:\\Apps\\excel.exe", "rect": [0, 0, 1200, 800]},
    {"title": "Untitled - Notes", "exe": "C:\\Apps\\notes.exe", "rect": [100, 100, 800, 600]},
    {"title": "Orvela - Excel Notes", "own": true, "rect": [600, 650, 700, 300]}
  ],
  "foreground": "report.xlsx - Excel"
})";

class UiaClickTest : public SimRunTest {
 protected:
  void SetUp() override {
    SimRunTest::SetUp();
    const auto handles = load(kSearchScene);
    ASSERT_EQ(handles.size(), 3u);
    excel_ = handles[0];
    notes_ = handles[1];
    own_ = handles[2];
    const uint32_t own_pid = desktop_->own_process_id();
    ElementNode own = el(ct::kWindow, "Orvela - Excel Notes", "", {el(ct::kButton, "Save", "own-save")});
    own.element.process_id = own_pid;
    own.element.native_window = own_;
    ElementNode excel = el(ct::kWindow, "report.xlsx - Excel", "",
                           {el(ct::kPane, "Ribbon", "", {el(ct::kButton, "Save", "excel-save")}),
                            el(ct::kButton, "Sort", "sort")});
    excel.element.process_id = 4001;
    excel.element.native_window = excel_;
    excel.children[1].element.rect = Rect{100, 40, 161, 59};
    excel.children[1].element.clickable_point = Point{120, 45};
    ElementNode notes = el(ct::kWindow, "Untitled - Notes", "",
                           {el(ct::kButton, "Save", "notes-save"), el(ct::kButton, "Close", "close")});
    notes.element.process_id = 4002;
    notes.element.native_window = notes_;
    notes.children[0].element.rect = Rect{100, 40, 161, 59};
    notes.children[0].element.clickable_point = Point{131, 50};
    // The windows hold their controls.
    for (ElementNode* w : {&excel, &notes}) w->element.rect = Rect{0, 0, 400, 300};
    // The program's own window first: a search by name must pass it by.
    tree_->set_windows({own, excel, notes});
    platform_.accessibility = tree_;
    ASSERT_TRUE(desktop_->move_pointer(Point{5, 5}).ok());
    desktop_->clear_injected_input();
  }
  void TearDown() override {
    platform_.system->unset_env("ORVELA_DEBUG");
    SimRunTest::TearDown();
  }
  bool timeout_read(const std::string& name) {
    return search().timings().with([&](UiaSearchTimings& t) { return t.count(name) > 0; });
  }
  std::vector<platform::InputEvent> left_clicks(Point at, int clicks) {
    std::vector<platform::InputEvent> events;
    events.push_back(
        platform::MouseEvent{.kind = platform::MouseEvent::Kind::move, .at = at, .injected = true});
    for (int i = 0; i < clicks; ++i) {
      events.push_back(
          platform::MouseEvent{.kind = platform::MouseEvent::Kind::button_down, .at = at, .injected = true});
      events.push_back(
          platform::MouseEvent{.kind = platform::MouseEvent::Kind::button_up, .at = at, .injected = true});
    }
    return events;
  }

  std::shared_ptr<FakeTree> tree_ = std::make_shared<FakeTree>();
  platform::WindowHandle excel_ = 0, notes_ = 0, own_ = 0;
};

TEST_F(UiaClickTest, AWindowWhoseTitleMatchesIsUsedDirectlyAndAnInvokableControlIsInvoked) {
  const ElementRef excel_save = tree_->ref_of("excel-save");
  tree_->set_invoke_answer(excel_save, true);
  EXPECT_NE(uia_click_control(platform_, desktop_memory(), human(), search(), "Save button", "excel", false),
            AccessibilityActivation::none);
  EXPECT_EQ(tree_->calls(), (std::vector<std::string>{"window_element " + std::to_string(excel_) + " 25",
                                                      "invoke " + std::to_string(excel_save)}));
  EXPECT_FALSE(tree_->any_call_on(std::this_thread::get_id()));
  EXPECT_FALSE(timeout_read("excel"));
  EXPECT_EQ(clock_->elapsed_ms(), 0);
  // Invoked: the pointer has not moved, and nothing stamps the program's own input.
  EXPECT_TRUE(desktop_->injected_input().empty());
  EXPECT_EQ(desktop_->pointer(), (Point{5, 5}));
  EXPECT_EQ(human().last_own_input_ms.load(), 0u);
}

TEST_F(UiaClickTest, TitleMatchRules) {
  struct Case {
    const char* app;
    bool direct;  // the target window is used without a search by name
  };
  const Case cases[] = {
      {"Excel", true},  {"  EXCEL ", true}, {"report.xlsx - Excel (2)", true},  // the title is in the name
      {"Notes", false}, {"   ", false},
  };
  for (const Case& c : cases) {
    search().timings().set(UiaSearchTimings{});
    (void)uia_click_control(platform_, desktop_memory(), human(), search(), "Nothing like it", c.app, false);
    EXPECT_EQ(!timeout_read(c.app), c.direct) << c.app;
  }
}

TEST_F(UiaClickTest, AnUnnamedWindowElementIsPassedByForTheSearchByName) {
  ElementNode excel = el(ct::kWindow, "  ", "", {el(ct::kButton, "Sort", "sort")});
  excel.element.process_id = 4001;
  excel.element.native_window = excel_;
  tree_->set_windows({excel});
  EXPECT_EQ(uia_click_control(platform_, desktop_memory(), human(), search(), "Sort", "Excel", false),
            AccessibilityActivation::none);
  const std::vector<std::string> calls = tree_->calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0], "window_element " + std::to_string(excel_) + " 25");
  EXPECT_EQ(calls[1], "find_first 7");
  EXPECT_TRUE(timeout_read("Excel"));
}

TEST_F(UiaClickTest, WithoutATitleMatchTheWindowIsSearchedByNamePassingTheProgramsOwnBy) {
  const ElementRef notes_save = tree_->ref_of("notes-save");
  const ElementRef notes_window = tree_->ref_of("Untitled - Notes");
  tree_->set_invoke_answer(notes_save, true);
  EXPECT_NE(uia_click_control(platform_, desktop_memory(), human(), search(), "Save", "NOTES", false),
            AccessibilityActivation::none);
  EXPECT_EQ(tree_->calls(),
            (std::vector<std::string>{"find_first 7", "element_tree " + std::to_string(notes_window) + " 25",
                                      "invoke " + std::to_string(notes_save)}));
  EXPECT_TRUE(timeout_read("NOTES"));
  EXPECT_EQ(clock_->elapsed_ms(), 0);
}

TEST_F(UiaClickTest, AWindowSearchByNameRunsInPassesUntilTheTimeOut) {
  // Two slow collections of "Paint" before: 100 ms for the search.
  search().timings().with([](UiaSearchTimings& t) { t["Paint"] = {300, 300}; });
  EXPECT_EQ(uia_click_control(platform_, desktop_memory(), human(), search(), "Save", "Paint", false),
            AccessibilityActivation::none);
  EXPECT_EQ(tree_->calls(), (std::vector<std::string>{"find_first 7", "find_first 7"}));
  EXPECT_EQ(clock_->elapsed_ms(), 100);
  // No samples: 2000 ms, a pass every 100 ms.
  EXPECT_EQ(uia_click_control(platform_, desktop_memory(), human(), search(), "Save", "Calculator", false),
            AccessibilityActivation::none);
  EXPECT_EQ(tree_->calls().size(), 2u + 21u);
  EXPECT_EQ(clock_->elapsed_ms(), 2100);
  // Only the program's own window carries the name: not found either.
  EXPECT_EQ(uia_click_control(platform_, desktop_memory(), human(), search(), "Save", "Orvela", false),
            AccessibilityActivation::none);
  EXPECT_TRUE(desktop_->injected_input().empty());
}

TEST_F(UiaClickTest, AControlWithoutInvokeIsClickedAfterStampingOwnInput) {
  struct Case {
    const char* label;
    Result<bool> invoke;
    Point at;
  };
  const Case cases[] = {
      {"Sort", false, Point{120, 45}},  // its clickable point
      {"Sort", Error{"element gone"}, Point{120, 45}},
      {"Save", false, Point{131, 50}},  // no clickable point: the centre
  };
  for (const Case& c : cases) {
    const std::string app = std::string(c.label) == "Save" ? "Notes" : "Excel";
    tree_->set_invoke_answer(tree_->ref_of(std::string(c.label) == "Save" ? "notes-save" : "sort"), c.invoke);
    desktop_->clear_injected_input();
    human().last_own_input_ms.store(0);
    clock_->advance(std::chrono::milliseconds(1000));
    EXPECT_NE(uia_click_control(platform_, desktop_memory(), human(), search(), c.label, app, false),
              AccessibilityActivation::none)
        << c.label;
    EXPECT_EQ(desktop_->injected_input(), left_clicks(c.at, 1)) << c.label;
    EXPECT_NE(human().last_own_input_ms.load(), 0u);
  }
}

// An invocation that has not returned within its limit was made (a dialog it opened may hold it):
// clicking as well could activate the control twice. It is no proof that the control acted: the
// screen has to show it.
TEST_F(UiaClickTest, AnInvocationStillRunningCountsAsMadeAndIsNotFollowedByAClick) {
  // The window's tree is read first; then the invocation hangs.
  auto tree = accessibility_window_tree(platform_, search().workers(), excel_, kMaxFindDepth,
                                        std::chrono::seconds(30));
  ASSERT_TRUE(tree.has_value());
  class HangingInvoke final : public platform::Accessibility {
   public:
    HangingInvoke(ElementNode tree, std::shared_ptr<accessibility_tree::Gate> gate)
        : tree_(std::move(tree)), gate_(std::move(gate)) {}
    Found<bool> focused_is_password() override { return false; }
    Found<Element> element_at(Point) override { return kNone; }
    Found<ElementNode> window_element(platform::WindowHandle, uint32_t) override { return tree_; }
    Result<bool> invoke(ElementRef) override {
      gate_->wait();
      return true;
    }

   private:
    ElementNode tree_;
    std::shared_ptr<accessibility_tree::Gate> gate_;
  };
  auto gate = std::make_shared<accessibility_tree::Gate>();
  platform_.accessibility = std::make_shared<HangingInvoke>(*tree, gate);
  use_search_options(AccessibilitySearchOptions{.invoke_limit = std::chrono::milliseconds(20)});
  EXPECT_EQ(uia_click_control(platform_, desktop_memory(), human(), search(), "Sort", "Excel", false),
            AccessibilityActivation::sent);
  EXPECT_TRUE(desktop_->injected_input().empty());
  EXPECT_EQ(human().last_own_input_ms.load(), 0u);
  gate->open();
}

TEST_F(UiaClickTest, ADoubleClickIsTwoClicksAndNeverAnInvoke) {
  tree_->set_invoke_answer(tree_->ref_of("sort"), true);
  EXPECT_NE(uia_click_control(platform_, desktop_memory(), human(), search(), "sort", "Excel", true),
            AccessibilityActivation::none);
  EXPECT_EQ(desktop_->injected_input(), left_clicks(Point{120, 45}, 2));
  for (const std::string& call : tree_->calls())
    EXPECT_EQ(call.rfind("invoke", 0), std::string::npos) << call;
  EXPECT_NE(human().last_own_input_ms.load(), 0u);
}

TEST_F(UiaClickTest, InputThatCannotBeSentIsNoActivation) {
  desktop_->set_failure(platform::sim::SimDesktop::Facility::injector, "input blocked");
  EXPECT_EQ(uia_click_control(platform_, desktop_memory(), human(), search(), "Sort", "Excel", false),
            AccessibilityActivation::none);
  EXPECT_EQ(uia_click_control(platform_, desktop_memory(), human(), search(), "Sort", "Excel", true),
            AccessibilityActivation::none);
  platform_.injector = nullptr;
  EXPECT_EQ(uia_click_control(platform_, desktop_memory(), human(), search(), "Sort", "Excel", false),
            AccessibilityActivation::none);
}

TEST_F(UiaClickTest, ANotFoundControlIsReportedAndTheWindowListedWhileDebugging) {
  EXPECT_EQ(uia_click_control(platform_, desktop_memory(), human(), search(), "Print", "Excel", false),
            AccessibilityActivation::none);
  EXPECT_TRUE(log().empty());
  platform_.system->set_env("ORVELA_DEBUG", "1");
  EXPECT_EQ(uia_click_control(platform_, desktop_memory(), human(), search(), "Print", "Excel", false),
            AccessibilityActivation::none);
  EXPECT_EQ(log(), (std::vector<std::string>{
                       "UIA walk in window 'report.xlsx - Excel': looking for 'Print' → not found",
                       "   --- what UIA actually sees in this window (top 40) ---",
                       "   [d0] name='report.xlsx - Excel' id='' type=Window",
                       "   [d1] name='Ribbon' id='' type=Pane",
                       "   [d2] name='Save' id='excel-save' type=Button",
                       "   [d1] name='Sort' id='sort' type=Button",
                       "   --- end ---",
                   }));
  tree_->set_invoke_answer(tree_->ref_of("sort"), true);
  EXPECT_NE(uia_click_control(platform_, desktop_memory(), human(), search(), "Sort", "Excel", false),
            AccessibilityActivation::none);
  ASSERT_FALSE(log().empty());
  EXPECT_EQ(log().back(), "UIA walk in window 'report.xlsx - Excel': looking for 'Sort' → FOUND ✓");
  EXPECT_TRUE(desktop_->injected_input().empty());
}

// The same on the simulated desktop's own accessibility tree.
constexpr const char* kNotesScene = R"({
  "windows": [
    {"title": "Untitled - Notes", "exe": "C:\\Apps\\notes.exe", "rect": [100, 100, 800, 600],
     "controls": [
       {"type": "Button", "id": "save", "name": "Save", "rect": [10, 420, 100, 30],
        "on_click": [{"do": "set_title", "title": "invoices - Notes"}]},
       {"type": "Text", "id": "status", "name": "Ready", "rect": [260, 420, 300, 30]}]}
  ],
  "foreground": "Untitled - Notes"
})";

class UiaClickSimTest : public SimRunTest {
 protected:
  void SetUp() override {
    SimRunTest::SetUp();
    ASSERT_EQ(load(kNotesScene).size(), 1u);
  }
  void TearDown() override {
    desktop_->set_accessibility_hang(false);
    SimRunTest::TearDown();
  }
};

TEST_F(UiaClickSimTest, AButtonIsInvokedAndAnythingElseClicked) {
  EXPECT_EQ(uia_click_control(platform_, desktop_memory(), human(), search(), "Save button", "Notes", false),
            AccessibilityActivation::invoked);
  EXPECT_EQ(desktop_->invocations(), (std::vector<std::string>{"Untitled - Notes/save"}));
  EXPECT_TRUE(desktop_->injected_input().empty());
  EXPECT_EQ(foreground_title(), "invoices - Notes");

  EXPECT_EQ(uia_click_control(platform_, desktop_memory(), human(), search(), "Ready", "Notes", false),
            AccessibilityActivation::sent);
  EXPECT_EQ(desktop_->invocations().size(), 1u);
  EXPECT_EQ(desktop_->injected_input().size(), 3u);  // move, left down, left up
}

TEST_F(UiaClickSimTest, AHungApplicationIsNoActivationAndALaterClickWorks) {
  use_search_options(AccessibilitySearchOptions{.call_bound = std::chrono::milliseconds(20)},
                     workers_with_stuck_limit(std::chrono::milliseconds(30)));
  desktop_->set_accessibility_hang(true);
  // The window's tree does not come, nor does the search by name that follows (one pass: 100 ms).
  search().timings().with([](UiaSearchTimings& t) { t["Notes"] = {300}; });
  EXPECT_EQ(uia_click_control(platform_, desktop_memory(), human(), search(), "Save", "Notes", false),
            AccessibilityActivation::none);
  EXPECT_TRUE(desktop_->injected_input().empty());
  desktop_->set_accessibility_hang(false);
  use_search_options(AccessibilitySearchOptions{});
  EXPECT_NE(uia_click_control(platform_, desktop_memory(), human(), search(), "Save", "Notes", false),
            AccessibilityActivation::none);
  EXPECT_EQ(desktop_->invocations(), (std::vector<std::string>{"Untitled - Notes/save"}));
}

}  // namespace
}  // namespace orvela::replay
