// The named elements of a window with their centres: which window is walked, what is refused,
// the depth limit, and the samples of how long collections took.
#include "replay/accessibility_elements.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "desktop/accessibility_worker.h"
#include "focus_fixture.h"
#include "accessibility_tree_fixture.h"

namespace orvela::replay {
namespace {

using desktop::ScreenLabel;
using platform::Element;
using platform::ElementNode;
using platform::Rect;
using sim_run::SimRunTest;

ElementNode node(std::string name, Rect rect, std::vector<ElementNode> children = {}) {
  return ElementNode{.element = Element{.name = std::move(name), .rect = rect},
                     .children = std::move(children)};
}

TEST(CollectNamedDescendants, ListsNamedElementsInPreOrderAtTheirCentres) {
  const ElementNode tree = node("Window", {100, 40, 161, 59},
                                {node("", {0, 0, 10, 10}, {node("Save", {10, 20, 30, 40})}),
                                 node("Empty", {0, 0, 0, 0}), node("Odd", {-10, -11, -3, -2})});
  std::vector<ScreenLabel> labels;
  collect_named_descendants(tree, labels, 0);
  const std::vector<ScreenLabel> expected = {
      {"Window", 131, 50}, {"Save", 20, 30}, {"Empty", 0, 0}, {"Odd", -6, -6}};
  EXPECT_EQ(labels, expected);
}

TEST(CollectNamedDescendants, StopsBelowLevel25) {
  ElementNode chain = node("level 30", {0, 0, 2, 2});
  for (int level = 29; level >= 0; --level)
    chain = node("level " + std::to_string(level), {0, 0, 2, 2}, {chain});
  std::vector<ScreenLabel> labels;
  collect_named_descendants(chain, labels, 0);
  ASSERT_EQ(labels.size(), 26u);
  EXPECT_EQ(labels.back().text, "level 25");
}

// A notes window of another program, a taskbar, and the program's own window, which is also
// named like a taskbar.
constexpr const char* kElementsScene = R"({
  "windows": [
    {"title": "Untitled - Notes", "exe": "C:\\Apps\\notes.exe", "rect": [100, 100, 800, 600],
     "controls": [
       {"type": "Edit", "id": "body", "name": "Text editor", "rect": [10, 10, 500, 30]},
       {"type": "Pane", "rect": [10, 50, 300, 100], "children": [
         {"type": "Button", "name": "Save", "rect": [20, 60, 100, 30]}]}]},
    {"title": "Taskbar", "exe": "C:\\Windows\\explorer.exe", "rect": [0, 1000, 1920, 80],
     "controls": [{"type": "Button", "name": "Untitled - Notes", "rect": [10, 5, 300, 40]}]},
    {"title": "Orvela taskbar", "own": true, "rect": [600, 650, 700, 300],
     "controls": [{"type": "Button", "name": "Stop", "rect": [10, 10, 80, 30]}]}
  ],
  "foreground": "Untitled - Notes"
})";

class CollectTest : public SimRunTest {
 protected:
  void SetUp() override {
    SimRunTest::SetUp();
    const auto handles = load(kElementsScene);
    ASSERT_EQ(handles.size(), 3u);
    notes_ = handles[0];
    own_ = handles[2];
  }
  std::vector<std::string> texts(const std::vector<ScreenLabel>& labels) {
    std::vector<std::string> out;
    for (const ScreenLabel& l : labels) out.push_back(l.text);
    return out;
  }
  std::vector<uint64_t> samples(const std::string& name) {
    return search().timings().with([&](UiaSearchTimings& t) {
      auto it = t.find(name);
      return it == t.end() ? std::vector<uint64_t>{} : it->second;
    });
  }
  platform::WindowHandle notes_ = 0, own_ = 0;
};

TEST_F(CollectTest, TheTargetWindowIsWalkedWhateverTheName) {
  const auto labels = uia_collect_named_elements(platform_, desktop_memory(), search(), "taskbar");
  EXPECT_EQ(texts(labels), (std::vector<std::string>{"Untitled - Notes", "Text editor", "Save"}));
  // The window (100, 100, 900, 700) at its centre; the button on the screen at (121, 181).
  EXPECT_EQ(labels[0], (ScreenLabel{"Untitled - Notes", 500, 400}));
  EXPECT_EQ(labels[2], (ScreenLabel{"Save", 171, 196}));
  EXPECT_EQ(clock_->elapsed_ms(), 0);
  // The program's own window in front: the last window of another program is still the target.
  desktop_->focus(own_);
  EXPECT_EQ(texts(uia_collect_named_elements(platform_, desktop_memory(), search(), "taskbar")).front(),
            "Untitled - Notes");
}

// A control that its window does not show (beyond its edge) gives no label to click.
TEST_F(CollectTest, AControlOutsideItsWindowGivesNoLabel) {
  load(R"({"windows": [{"title": "Untitled - Notes", "exe": "C:\\Apps\\notes.exe", "rect": [100, 100, 400, 300],
            "controls": [{"type": "Button", "name": "Near", "rect": [10, 10, 80, 30]},
                         {"type": "Button", "name": "Far", "rect": [900, 10, 80, 30]}]}],
           "foreground": "Untitled - Notes"})");
  EXPECT_EQ(texts(uia_collect_named_elements(platform_, desktop_memory(), search(), "notes")),
            (std::vector<std::string>{"Untitled - Notes", "Near"}));
}

TEST_F(CollectTest, WithoutATargetTheWindowIsSearchedByNameSkippingTheProgramsOwn) {
  desktop_->focus(own_);  // topmost, named "Orvela taskbar", and nothing remembered
  EXPECT_EQ(texts(uia_collect_named_elements(platform_, desktop_memory(), search(), "TASKBAR")),
            (std::vector<std::string>{"Taskbar", "Untitled - Notes"}));
  EXPECT_EQ(clock_->elapsed_ms(), 0);
}

TEST_F(CollectTest, AWindowThatComesUpDuringTheSearchIsFoundOnTheNextPass) {
  desktop_->focus(own_);
  clock_->at(250, [&] {
    desktop_->open_window(platform::WindowInfo{.title = "Downloads", .process_id = 4500, .visible = true});
  });
  EXPECT_EQ(texts(uia_collect_named_elements(platform_, desktop_memory(), search(), "downloads")),
            (std::vector<std::string>{"Downloads"}));
  EXPECT_EQ(clock_->elapsed_ms(), 300);  // passes at 0, 100, 200 and 300 ms
  EXPECT_EQ(samples("downloads"), (std::vector<uint64_t>{300}));
}

TEST_F(CollectTest, OnlyTheProgramsOwnWindowNamedFindsNothingAfterTheTimeOut) {
  desktop_->focus(own_);
  EXPECT_TRUE(uia_collect_named_elements(platform_, desktop_memory(), search(), "Orvela").empty());
  EXPECT_EQ(clock_->elapsed_ms(), kAccessibilityWindowSearchTimeout.count());
  EXPECT_TRUE(samples("Orvela").empty());  // a failed collection leaves no sample
}

// The accessibility facility of the simulated desktop, except that one window's element says it
// is another window.
class HandleSwap final : public platform::Accessibility {
 public:
  HandleSwap(std::shared_ptr<platform::Accessibility> inner, platform::WindowHandle from,
             platform::WindowHandle to)
      : inner_(std::move(inner)), from_(from), to_(to) {}
  Found<bool> focused_is_password() override { return inner_->focused_is_password(); }
  Found<Element> element_at(platform::Point p) override { return inner_->element_at(p); }
  Found<ElementNode> window_element(platform::WindowHandle w, uint32_t depth) override {
    auto tree = inner_->window_element(w, depth);
    if (tree && w == from_) tree->element.native_window = to_;
    return tree;
  }
  Found<ElementNode> element_tree(platform::ElementRef ref, uint32_t depth) override {
    return inner_->element_tree(ref, depth);
  }
  Found<Element> find_first(uint32_t depth, const platform::ElementMatch& match) override {
    return inner_->find_first(depth, match);
  }
  Result<std::vector<Element>> top_level_elements() override { return inner_->top_level_elements(); }

 private:
  std::shared_ptr<platform::Accessibility> inner_;
  platform::WindowHandle from_, to_;
};

TEST_F(CollectTest, AnElementOfTheProgramsOwnWindowIsRefusedWithALine) {
  platform_.accessibility = std::make_shared<HandleSwap>(platform_.accessibility, notes_, own_);
  EXPECT_TRUE(uia_collect_named_elements(platform_, desktop_memory(), search(), "Notes").empty());
  EXPECT_EQ(log(), (std::vector<std::string>{"UIA: refusing to search Orvela's own window for 'Notes'"}));
  EXPECT_TRUE(samples("Notes").empty());
}

TEST_F(CollectTest, EachCollectionLeavesASampleAndANinthDropsTheOldest) {
  for (uint64_t i = 1; i <= 7; ++i) {
    search().timings().with([&](UiaSearchTimings& t) { t["Notes"].push_back(i * 10); });
  }
  // The eighth sample is kept with the seven before it; the ninth drops the oldest.
  EXPECT_FALSE(uia_collect_named_elements(platform_, desktop_memory(), search(), "Notes").empty());
  EXPECT_EQ(samples("Notes"), (std::vector<uint64_t>{10, 20, 30, 40, 50, 60, 70, 0}));
  EXPECT_FALSE(uia_collect_named_elements(platform_, desktop_memory(), search(), "Notes").empty());
  EXPECT_EQ(samples("Notes"), (std::vector<uint64_t>{20, 30, 40, 50, 60, 70, 0, 0}));
  desktop_->set_failure(platform::sim::SimDesktop::Facility::accessibility, "gone");
  EXPECT_TRUE(uia_collect_named_elements(platform_, desktop_memory(), search(), "Notes").empty());
  EXPECT_EQ(samples("Notes"), (std::vector<uint64_t>{20, 30, 40, 50, 60, 70, 0, 0}));
}

TEST_F(CollectTest, OwnProcessWindows) {
  EXPECT_TRUE(is_own_process_window(platform_, own_));
  EXPECT_FALSE(is_own_process_window(platform_, notes_));
  EXPECT_FALSE(is_own_process_window(platform_, 0x7777777));
}

// The same desktop seen through a hand-built tree: a downloads panel deep inside another program's
// window, and the program's own window named like it, listed first.
class CollectTreeTest : public CollectTest {
 protected:
  void SetUp() override {
    CollectTest::SetUp();
    using accessibility_tree::el;
    namespace ct = platform::control_type;
    ElementNode own = el(ct::kWindow, "Orvela downloads panel", "", {el(ct::kButton, "Stop")});
    own.element.process_id = desktop_->own_process_id();  // no window handle: known by its process
    ElementNode notes = el(ct::kWindow, "Untitled - Notes", "",
                           {el(ct::kPane, "", "",
                               {el(ct::kPane, "", "",
                                   {el(ct::kPane, "Downloads panel", "",
                                       {el(ct::kListItem, "report.pdf"), el(ct::kListItem, "")})})})});
    notes.element.process_id = 4000;
    notes.element.native_window = notes_;
    tree_->set_windows({own, notes});
    platform_.accessibility = tree_;
    desktop_->focus(own_);  // no target window
  }
  void TearDown() override {
    gate_->open();
    CollectTest::TearDown();
  }
  std::shared_ptr<accessibility_tree::FakeTree> tree_ = std::make_shared<accessibility_tree::FakeTree>();
  std::shared_ptr<accessibility_tree::Gate> gate_ = std::make_shared<accessibility_tree::Gate>();
};

TEST_F(CollectTreeTest, TheSearchByNameTakesAnyElementOfAnotherProgramAndWalksIt) {
  EXPECT_EQ(texts(uia_collect_named_elements(platform_, desktop_memory(), search(), "DOWNLOADS PANEL")),
            (std::vector<std::string>{"Downloads panel", "report.pdf"}));
  EXPECT_EQ(tree_->calls(),
            (std::vector<std::string>{
                "find_first 7", "element_tree " + std::to_string(tree_->ref_of("Downloads panel")) + " 25"}));
  // Every call was asked on the accessibility worker.
  EXPECT_FALSE(tree_->any_call_on(std::this_thread::get_id()));
  EXPECT_EQ(samples("DOWNLOADS PANEL"), (std::vector<uint64_t>{0}));
}

TEST_F(CollectTreeTest, TheSearchTimeOutFollowsTheRecentSamples) {
  search().timings().with([](UiaSearchTimings& t) { t["Paint"] = {400, 300}; });
  EXPECT_TRUE(uia_collect_named_elements(platform_, desktop_memory(), search(), "Paint").empty());
  EXPECT_EQ(clock_->elapsed_ms(), 100);  // passes at 0 and 100 ms
  EXPECT_EQ(tree_->calls(), (std::vector<std::string>{"find_first 7", "find_first 7"}));
  EXPECT_EQ(samples("Paint"), (std::vector<uint64_t>{400, 300}));
}

TEST_F(CollectTreeTest, AnElementOfThisProgramIsRefusedByItsProcess) {
  // The target window's element answers for this program's process, without a window handle.
  using accessibility_tree::el;
  ElementNode odd = el(platform::control_type::kWindow, "Untitled - Notes", "",
                       {el(platform::control_type::kButton, "Stop")});
  odd.element.process_id = desktop_->own_process_id();
  odd.element.native_window = notes_;
  tree_->set_windows({odd});
  desktop_->focus(notes_);
  platform_.accessibility = std::make_shared<HandleSwap>(tree_, notes_, 0);
  EXPECT_TRUE(uia_collect_named_elements(platform_, desktop_memory(), search(), "Notes").empty());
  EXPECT_EQ(log(), (std::vector<std::string>{"UIA: refusing to search Orvela's own window for 'Notes'"}));
  EXPECT_TRUE(samples("Notes").empty());
}

TEST_F(CollectTreeTest, AHungApplicationGivesNothingAndALaterCollectionStillAnswers) {
  desktop_->focus(notes_);
  use_search_options(AccessibilitySearchOptions{.call_bound = std::chrono::milliseconds(20)},
                     workers_with_stuck_limit(std::chrono::milliseconds(30)));
  tree_->hang_until(gate_);
  EXPECT_TRUE(uia_collect_named_elements(platform_, desktop_memory(), search(), "Notes").empty());
  EXPECT_TRUE(samples("Notes").empty());
  EXPECT_EQ(clock_->elapsed_ms(), 0);  // the wait was in real time

  auto fresh = std::make_shared<accessibility_tree::FakeTree>();
  using accessibility_tree::el;
  ElementNode notes = el(platform::control_type::kWindow, "Untitled - Notes", "",
                         {el(platform::control_type::kButton, "Save")});
  notes.element.process_id = 4000;
  notes.element.native_window = notes_;
  fresh->set_windows({notes});
  platform_.accessibility = fresh;
  use_search_options(AccessibilitySearchOptions{.call_bound = std::chrono::seconds(30)});
  EXPECT_EQ(texts(uia_collect_named_elements(platform_, desktop_memory(), search(), "Notes")),
            (std::vector<std::string>{"Untitled - Notes", "Save"}));
  EXPECT_EQ(samples("Notes").size(), 1u);
}

}  // namespace
}  // namespace orvela::replay
