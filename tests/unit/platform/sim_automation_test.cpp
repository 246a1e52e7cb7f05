// The simulated desktop as replay automation sees it: element references and trees, the search
// below the desktop's root, the focused element, Invoke, the virtual screen, custom-drawn content,
// pictures, controls that move or go, and a slow or hanging accessibility facility.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/json/value.h"
#include "platform/sim/sim_desktop.h"
#include "platform/sim/sim_scene.h"
#include "platform/sim/sim_script.h"

namespace orvela::platform::sim {
namespace {

// A shop window in front of a minimised mail window, and a hidden window. The shop's client area
// starts at (101, 121) and is 798 × 578 pixels.
constexpr const char* kScene = R"({
  "windows": [
    {"title": "Hidden tool", "visible": false, "rect": [0, 0, 200, 100],
     "controls": [{"type": "Button", "name": "Secret", "rect": [0, 0, 50, 20]}]},
    {"title": "Inbox - Mail", "process": 77, "minimised": true, "rect": [50, 50, 400, 300],
     "controls": [{"type": "ListItem", "name": "Meeting", "rect": [0, 0, 200, 20]}]},
    {"title": "Orders - Shop", "process": 88, "rect": [100, 100, 800, 600],
     "controls": [
       {"type": "Button", "id": "submit", "name": "Submit", "rect": [10, 10, 100, 30],
        "on_click": [{"do": "set_text", "control": "status", "text": "Sent"}]},
       {"type": "CheckBox", "id": "agree", "name": "Agree", "rect": [10, 50, 150, 24],
        "on_click": [{"do": "set_text", "control": "status", "text": "Agreed"}]},
       {"type": "Hyperlink", "name": "Help", "rect": [10, 80, 100, 20],
        "on_click": [{"do": "set_text", "control": "status", "text": "Helped"}]},
       {"type": "MenuItem", "id": "file", "name": "File", "rect": [10, 110, 80, 20],
        "on_click": [{"do": "set_text", "control": "status", "text": "Filed"}]},
       {"type": "SplitButton", "id": "more", "name": "More", "rect": [10, 140, 80, 20],
        "on_click": [{"do": "set_text", "control": "status", "text": "More"}]},
       {"type": "Edit", "id": "qty", "name": "Quantity", "rect": [10, 170, 100, 24]},
       {"type": "Button", "id": "off", "name": "Off", "enabled": false, "rect": [10, 200, 80, 24],
        "on_click": [{"do": "set_text", "control": "status", "text": "Off"}]},
       {"type": "Pane", "id": "panel", "name": "Panel", "rect": [400, 10, 200, 100], "children": [
         {"type": "Button", "id": "inner", "name": "Inner", "rect": [380, 20, 100, 30]},
         {"type": "Pane", "name": "Hidden pane", "visible": false, "rect": [420, 60, 100, 30], "children": [
           {"type": "Button", "name": "Under hidden", "rect": [420, 60, 50, 30]}]}]},
       {"type": "Button", "id": "edge", "name": "Edge", "rect": [700, 300, 200, 30]},
       {"type": "Button", "id": "outside", "name": "Outside", "rect": [900, 300, 50, 30]},
       {"type": "Text", "id": "status", "text": "Ready", "rect": [10, 400, 300, 24]}
     ]}
  ],
  "foreground": "Orders - Shop"
})";

constexpr Point kClient{101, 121};

std::string key_of(const Element& e) { return e.automation_id.empty() ? e.name : e.automation_id; }

class SimAutomationTest : public ::testing::Test {
 public:
  void SetUp() override {
    Result<Scene> scene = read_scene(json::parse(kScene).value(), desktop->own_process_id());
    ASSERT_TRUE(scene.ok()) << scene.error();
    const std::vector<WindowHandle> handles = desktop->load_scene(std::move(*scene));
    ASSERT_EQ(handles.size(), 3u);
    hidden = handles[0];
    mail = handles[1];
    shop = handles[2];
  }

  // The element of a control of the shop, from the window's tree.
  Element element(std::string_view key) {
    const ElementNode tree = desktop->window_element(shop, kWholeTree).value();
    std::function<const Element*(const ElementNode&)> find = [&](const ElementNode& n) -> const Element* {
      if (key_of(n.element) == key) return &n.element;
      for (const ElementNode& child : n.children) {
        if (const Element* e = find(child)) return e;
      }
      return nullptr;
    };
    const Element* e = find(tree);
    EXPECT_NE(e, nullptr) << key;
    return e ? *e : Element{};
  }
  std::string status() { return desktop->find_control(shop, "status")->text; }

  json::Value run(const std::string& action, const std::string& args = "{}") {
    Result<json::Value> r = script.run(action, json::parse(args).value());
    EXPECT_TRUE(r.ok()) << action << " " << args << ": " << (r.ok() ? "" : r.error());
    return r.ok() ? std::move(*r) : json::Value();
  }
  std::string rejection(const std::string& action, const std::string& args) {
    Result<json::Value> r = script.run(action, json::parse(args).value());
    EXPECT_FALSE(r.ok()) << action << " " << args;
    return r.ok() ? std::string() : r.error();
  }

  std::shared_ptr<SimDesktop> desktop = std::make_shared<SimDesktop>();
  SimScript script{desktop, nullptr, nullptr, ScriptHooks{}};
  WindowHandle hidden = 0;
  WindowHandle mail = 0;
  WindowHandle shop = 0;
};

// ---- References, trees and the search --------------------------------------------------------------

TEST_F(SimAutomationTest, EveryElementCarriesAReferenceItsProcessAndAClickablePoint) {
  const Element submit = element("submit");
  EXPECT_NE(submit.ref, 0u);
  EXPECT_EQ(submit.process_id, 88u);
  EXPECT_EQ(submit.native_window, 0u);
  EXPECT_EQ(submit.rect, (Rect{kClient.x + 10, kClient.y + 10, kClient.x + 110, kClient.y + 40}));
  EXPECT_EQ(submit.clickable_point, (Point{kClient.x + 60, kClient.y + 25}));
  // The same element from a point, and from its own reference.
  EXPECT_EQ(desktop->element_at(*submit.clickable_point).value(), submit);
  EXPECT_EQ(desktop->element_tree(submit.ref, 0)->element, submit);

  // The clickable point lies in the part that is visible: cut by the parent, by the client area;
  // none when nothing is visible.
  struct Case {
    std::string key;
    std::optional<Point> point;
  };
  const Case cases[] = {
      {"inner", Point{kClient.x + 440, kClient.y + 35}},  // [380, 480) cut to the panel's [400, 480)
      {"edge", Point{kClient.x + 749, kClient.y + 315}},  // [700, 900) cut to the client's [700, 798)
      {"outside", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(element(c.key).clickable_point, c.point) << c.key;

  // Windows: the handle as reference, their process, no clickable point.
  const Element window = desktop->window_element(shop, 0)->element;
  EXPECT_EQ(window.ref, shop);
  EXPECT_EQ(window.process_id, 88u);
  EXPECT_FALSE(window.clickable_point);
  EXPECT_EQ(desktop->element_at(Point{800, 650}).value(), window);
  EXPECT_EQ(desktop->top_level_elements()->at(0), window);
  EXPECT_EQ(desktop->element_tree(window.ref, kWholeTree).value(), desktop->window_element(shop, kWholeTree).value());
  EXPECT_EQ(desktop->top_level_elements()->at(1).process_id, 77u);

  // Every reference is distinct and names its element again.
  std::vector<ElementRef> refs;
  std::function<void(const ElementNode&)> walk = [&](const ElementNode& n) {
    refs.push_back(n.element.ref);
    EXPECT_EQ(desktop->element_tree(n.element.ref, 0)->element, n.element) << n.element.name;
    for (const ElementNode& child : n.children) walk(child);
  };
  walk(desktop->window_element(shop, kWholeTree).value());
  walk(desktop->window_element(mail, kWholeTree).value());
  std::sort(refs.begin(), refs.end());
  EXPECT_EQ(std::adjacent_find(refs.begin(), refs.end()), refs.end());
  EXPECT_EQ(std::count(refs.begin(), refs.end(), ElementRef{0}), 0);
}

TEST_F(SimAutomationTest, TreesHonourTheDepthFromAnyElement) {
  auto count = [](const Found<ElementNode>& tree) {
    std::function<size_t(const ElementNode&)> n = [&](const ElementNode& node) {
      size_t total = 1;
      for (const ElementNode& child : node.children) total += n(child);
      return total;
    };
    return tree.found() ? n(*tree) : 0;
  };
  const ElementRef panel = element("panel").ref;
  struct Case {
    const char* what;
    std::function<Found<ElementNode>()> tree;
    size_t elements;
  };
  const Case cases[] = {
      {"window alone", [&] { return desktop->window_element(shop, 0); }, 1},
      {"window and its controls", [&] { return desktop->window_element(shop, 1); }, 12},
      {"whole window", [&] { return desktop->window_element(shop, kWholeTree); }, 13},
      {"window by reference", [&] { return desktop->element_tree(shop, 1); }, 12},
      {"panel alone", [&] { return desktop->element_tree(panel, 0); }, 1},
      {"panel with its visible child", [&] { return desktop->element_tree(panel, kWholeTree); }, 2},
      {"no such window", [&] { return desktop->element_tree(0x7777, kWholeTree); }, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(count(c.tree()), c.elements) << c.what;

  // A control that goes takes its reference with it; so does its window.
  const ElementRef submit = element("submit").ref;
  ASSERT_TRUE(desktop->remove_control(shop, "submit"));
  EXPECT_TRUE(desktop->element_tree(submit, 0).none());
  desktop->close_window(shop);
  EXPECT_TRUE(desktop->element_tree(panel, 0).none());
  EXPECT_TRUE(desktop->element_tree(shop, 0).none());
}

TEST_F(SimAutomationTest, TheSearchWalksBelowTheRootInPreOrderOutsideTheLock) {
  // Each element offered to the match, with its depth told by indentation-free names.
  auto visited = [&](uint32_t depth) {
    std::vector<std::string> names;
    const Found<Element> found = desktop->find_first(depth, [&](const Element& e) {
      names.push_back(e.name);
      // The match may ask the desktop: it runs outside the model's lock.
      EXPECT_FALSE(desktop->element_at(Point{1, 1}).failed());
      return false;
    });
    EXPECT_TRUE(found.none());
    return names;
  };
  const std::vector<std::string> windows = {"Orders - Shop", "Inbox - Mail"};
  EXPECT_EQ(visited(0), std::vector<std::string>{});
  EXPECT_EQ(visited(1), windows);
  const std::vector<std::string> two = {"Orders - Shop", "Submit", "Agree", "Help", "File", "More", "Quantity", "Off",
                                        "Panel", "Edge", "Outside", "Ready", "Inbox - Mail", "Meeting"};
  EXPECT_EQ(visited(2), two);
  const std::vector<std::string> all = {"Orders - Shop", "Submit", "Agree", "Help", "File", "More", "Quantity",
                                        "Off", "Panel", "Inner", "Edge", "Outside", "Ready", "Inbox - Mail",
                                        "Meeting"};
  EXPECT_EQ(visited(kWholeTree), all);

  // The first element accepted, whole.
  const Found<Element> inner = desktop->find_first(kWholeTree, [](const Element& e) {
    return e.control_type == control_type::kButton && e.name.starts_with("In");
  });
  EXPECT_EQ(inner.value(), element("inner"));
  EXPECT_TRUE(desktop->find_first(2, [](const Element& e) { return e.name == "Inner"; }).none());

  desktop->set_failure(SimDesktop::Facility::accessibility, "uia down");
  EXPECT_EQ(desktop->find_first(kWholeTree, [](const Element&) { return true; }).error(), "uia down");
}

TEST_F(SimAutomationTest, TheFocusedElementIsTheForegroundWindowsFocusedControlOrTheWindow) {
  // The first focusable control has the focus at opening.
  EXPECT_EQ(desktop->focused_element().value(), element("submit"));
  desktop->play(MouseEvent{.kind = MouseEvent::Kind::button_down, .at = *element("qty").clickable_point});
  desktop->play(MouseEvent{.kind = MouseEvent::Kind::button_up, .at = *element("qty").clickable_point});
  EXPECT_EQ(desktop->focused_element().value(), element("qty"));
  // The focused control goes: the window has the focus.
  ASSERT_TRUE(desktop->remove_control(shop, "qty"));
  EXPECT_EQ(desktop->focused_element().value(), desktop->window_element(shop, 0)->element);
  // No window in the foreground: none.
  desktop->clear_foreground();
  EXPECT_TRUE(desktop->focused_element().none());
}

// ---- Invoke ------------------------------------------------------------------------------------------

TEST_F(SimAutomationTest, InvokeRunsTheClickReactionOfInvokableControlsWithoutInput) {
  struct Case {
    std::string key;
    Result<bool> answer;
    std::string status;  // after the invocation
  };
  const std::vector<Case> cases = {
      {"submit", true, "Sent"},
      {"Help", true, "Helped"},
      {"file", true, "Filed"},
      {"more", true, "More"},
      {"agree", false, "Ready"},  // a check box has no Invoke pattern
      {"qty", false, "Ready"},
      {"panel", false, "Ready"},
      {"off", err("element is not enabled"), "Ready"},
  };
  const Point pointer = desktop->pointer();
  for (const Case& c : cases) {
    ASSERT_TRUE(desktop->set_control_text(shop, "status", "Ready"));
    const Result<bool> r = desktop->invoke(element(c.key).ref);
    ASSERT_EQ(r.ok(), c.answer.ok()) << c.key;
    if (r.ok()) {
      EXPECT_EQ(*r, *c.answer) << c.key;
    } else {
      EXPECT_EQ(r.error(), c.answer.error()) << c.key;
    }
    EXPECT_EQ(status(), c.status) << c.key;
  }
  EXPECT_FALSE(desktop->find_control(shop, "agree")->checked);
  EXPECT_EQ(desktop->invocations(),
            (std::vector<std::string>{"Orders - Shop/submit", "Orders - Shop/Help", "Orders - Shop/file",
                                      "Orders - Shop/more"}));
  // No input, no pointer move, no change of the foreground; the window has no Invoke pattern.
  EXPECT_TRUE(desktop->injected_input().empty());
  EXPECT_EQ(desktop->pointer(), pointer);
  desktop->focus(mail);
  EXPECT_TRUE(desktop->invoke(element("submit").ref).value());
  EXPECT_EQ(desktop->focused_control()->first, mail);
  EXPECT_FALSE(desktop->invoke(shop).value());
  // An element that is gone.
  const ElementRef submit = element("submit").ref;
  ASSERT_TRUE(desktop->remove_control(shop, "submit"));
  EXPECT_FALSE(desktop->invoke(submit).ok());
  EXPECT_FALSE(desktop->invoke(0x7777).ok());
  EXPECT_EQ(run("invoked", R"({"clear": true})").as_array().size(), 5u);
  EXPECT_TRUE(desktop->invocations().empty());
}

// ---- The virtual screen ----------------------------------------------------------------------------

TEST_F(SimAutomationTest, TheVirtualScreenHoldsTheDisplaysSideBySide) {
  struct Case {
    uint32_t monitors;
    bool failing;
    Rect screen;
  };
  const Case cases[] = {
      {1, false, {0, 0, 1920, 1080}},
      {3, false, {0, 0, 5760, 1080}},
      {0, false, {}},
      {2, true, {}},
  };
  for (const Case& c : cases) {
    desktop->set_monitor_count(c.monitors);
    desktop->set_failure(SimDesktop::Facility::capture, c.failing ? std::optional<std::string>("no screen") : std::nullopt);
    EXPECT_EQ(desktop->virtual_screen(), c.screen) << c.monitors << " " << c.failing;
  }
}

}  // namespace
}  // namespace orvela::platform::sim
