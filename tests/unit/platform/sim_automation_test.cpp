// The simulated desktop as replay automation sees it: element references and trees, the search
// below the desktop's root, the focused element, Invoke, the virtual screen, custom-drawn content,
// pictures, controls that move or go, and a slow or hanging accessibility facility.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <set>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/image/image.h"
#include "base/json/value.h"
#include "platform/sim/sim_desktop.h"
#include "platform/sim/sim_scene.h"
#include "platform/sim/sim_script.h"

namespace orvela::platform::sim {
namespace {

// A shop window in front of a minimised mail window, and a hidden window. The shop's client area
// starts at (101, 121) and is 798 × 578 pixels.
constexpr const char* kAutomationScene = R"({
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

constexpr Point kAutomationClient{101, 121};

std::string key_of(const Element& e) { return e.automation_id.empty() ? e.name : e.automation_id; }

class SimAutomationTest : public ::testing::Test {
 public:
  void SetUp() override {
    Result<Scene> scene = read_scene(json::parse(kAutomationScene).value(), desktop->own_process_id());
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
  EXPECT_EQ(submit.rect, (Rect{kAutomationClient.x + 10, kAutomationClient.y + 10,
                               kAutomationClient.x + 110, kAutomationClient.y + 40}));
  EXPECT_EQ(submit.clickable_point, (Point{kAutomationClient.x + 60, kAutomationClient.y + 25}));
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
      // [380, 480) cut to the panel's [400, 480)
      {"inner", Point{kAutomationClient.x + 440, kAutomationClient.y + 35}},
      // [700, 900) cut to the client's [700, 798)
      {"edge", Point{kAutomationClient.x + 749, kAutomationClient.y + 315}},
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


// ---- Custom-drawn content, pictures, moving controls --------------------------------------------------

// A gallery: a custom-drawn canvas (no accessible element) with a child, two pictures, and a
// caption. The gallery's client area starts at (1, 21).
constexpr const char* kGallery = R"({
  "windows": [
    {"title": "Gallery", "rect": [0, 0, 1000, 700],
     "controls": [
       {"type": "Custom", "id": "canvas", "accessible": false, "rect": [10, 10, 300, 100],
        "on_click": [{"do": "set_text", "control": "caption", "text": "Canvas"}],
        "children": [{"type": "Text", "name": "Drawn", "text": "Drawn words", "rect": [20, 20, 200, 24]}]},
       {"type": "Image", "name": "Cat", "picture": 7, "accessible": false, "rect": [20, 200, 120, 120],
        "on_click": [{"do": "set_text", "control": "caption", "text": "Cat"}]},
       {"type": "Image", "name": "Dog", "picture": 8, "rect": [300, 200, 120, 120]},
       {"type": "Text", "id": "caption", "text": "None", "rect": [10, 600, 300, 24]}
     ]}
  ]
})";

constexpr Point kGalleryClient{1, 21};

// The pixels of a screen rectangle of an RGBA image, row after row.
std::vector<uint8_t> pixels_of(const Bitmap& image, const Rect& r) {
  std::vector<uint8_t> out;
  for (int32_t y = r.top; y < r.bottom; ++y) {
    const uint8_t* row = image.pixels.data() + (static_cast<size_t>(y) * image.width + static_cast<size_t>(r.left)) * 4;
    out.insert(out.end(), row, row + static_cast<size_t>(r.width()) * 4);
  }
  return out;
}

Rect screen_rect(Rect client_relative) {
  return offset_rect(client_relative, kGalleryClient.x, kGalleryClient.y);
}

class SimGalleryTest : public SimAutomationTest {
 public:
  void SetUp() override {
    run("load_scene", kGallery);
    gallery = desktop->find_window("Gallery").value();
  }
  Bitmap capture() { return desktop->capture_first_display().value(); }
  std::vector<std::string> words() {
    std::vector<std::string> out;
    const std::vector<OcrWord> read = desktop->recognize(capture()).value();
    for (const OcrWord& w : read) out.push_back(w.text);
    return out;
  }
  void click_at(Point p) {
    desktop->play(MouseEvent{.kind = MouseEvent::Kind::move, .at = p});
    desktop->play(MouseEvent{.kind = MouseEvent::Kind::button_down, .at = p});
    desktop->play(MouseEvent{.kind = MouseEvent::Kind::button_up, .at = p});
  }
  std::string caption() { return desktop->find_control(gallery, "caption")->text; }

  WindowHandle gallery = 0;
};

TEST_F(SimGalleryTest, ControlsWithoutAccessibleElementAreDrawnAndClickedButInNoTree) {
  // No tree and no search holds the canvas, its child, or the cat.
  std::vector<std::string> names;
  (void)desktop->find_first(kWholeTree, [&](const Element& e) {
    names.push_back(e.name);
    return false;
  });
  EXPECT_EQ(names, (std::vector<std::string>{"Gallery", "Dog", "None"}));
  EXPECT_EQ(desktop->window_element(gallery, kWholeTree)->children.size(), 2u);
  // Over them element_at finds nothing; beside them the window.
  for (const Point p : {Point{kGalleryClient.x + 15, kGalleryClient.y + 15}, Point{kGalleryClient.x + 30, kGalleryClient.y + 30},
                        Point{kGalleryClient.x + 80, kGalleryClient.y + 260}}) {
    EXPECT_TRUE(desktop->element_at(p).none()) << p.x << "," << p.y;
  }
  EXPECT_EQ(desktop->element_at(Point{kGalleryClient.x + 500, kGalleryClient.y + 500})->control_type,
            control_type::kWindow);
  // Drawn and read as usual; clicked as usual.
  const std::vector<std::string> read = words();
  EXPECT_NE(std::find(read.begin(), read.end(), "Drawn"), read.end());
  click_at(Point{kGalleryClient.x + 15, kGalleryClient.y + 15});
  EXPECT_EQ(caption(), "Canvas");
  click_at(Point{kGalleryClient.x + 80, kGalleryClient.y + 260});
  EXPECT_EQ(caption(), "Cat");
  // The read-back tells them.
  const json::Value controls = run("controls", R"({"window": "Gallery"})");
  EXPECT_FALSE(controls.as_array().at(0).find("accessible")->as_bool());
  EXPECT_EQ(controls.as_array().at(1).find("picture")->as_i64(), 7);
  EXPECT_TRUE(controls.as_array().at(2).find("accessible")->as_bool());
  EXPECT_TRUE(controls.as_array().at(3).find("picture")->is_null());
}

TEST_F(SimGalleryTest, PicturesAreTexturedBlocksOfTheirSeedThatMoveWithTheirControl) {
  const Rect cat = screen_rect(Rect{20, 200, 140, 320});
  const Rect dog = screen_rect(Rect{300, 200, 420, 320});
  const Bitmap before = capture();
  const std::vector<uint8_t> cat_pixels = pixels_of(before, cat);
  EXPECT_NE(cat_pixels, pixels_of(before, dog)) << "another seed, another picture";
  // Strongly textured: many colours, no words.
  std::set<uint32_t> colours;
  for (size_t i = 0; i + 3 < cat_pixels.size(); i += 4) {
    colours.insert(uint32_t{cat_pixels[i]} << 16 | uint32_t{cat_pixels[i + 1]} << 8 | cat_pixels[i + 2]);
  }
  EXPECT_GT(colours.size(), 100u);
  EXPECT_EQ(words(), (std::vector<std::string>{"Gallery", "Drawn", "words", "None"}));

  // The picture moves with its control, named by its name although it has no element.
  run("move_control", R"({"window": "Gallery", "control": "Cat", "to": [600, 300]})");
  const Bitmap after = capture();
  EXPECT_EQ(pixels_of(after, screen_rect(Rect{600, 300, 720, 420})), cat_pixels);
  EXPECT_NE(pixels_of(after, cat), cat_pixels);
  // The same seed gives the same picture in another control of the same size.
  EXPECT_EQ(desktop->find_control(gallery, "Cat")->rect, screen_rect(Rect{600, 300, 720, 420}));
  click_at(Point{kGalleryClient.x + 660, kGalleryClient.y + 360});
  EXPECT_EQ(caption(), "Cat");

  // Cut by the client area's edge, the rest of the picture stays where it was in the control.
  run("move_control", R"({"window": "Gallery", "control": "Cat", "to": [-21, 300]})");
  EXPECT_EQ(pixels_of(capture(), screen_rect(Rect{0, 300, 99, 420})),
            pixels_of(after, screen_rect(Rect{621, 300, 720, 420})));
}

TEST_F(SimGalleryTest, ThePictureAndAccessibleKeysAreChecked) {
  struct Case {
    const char* control;
    const char* error;
  };
  const Case cases[] = {
      {R"({"type": "Image", "picture": 0, "rect": [0, 0, 8, 8]})",
       "load_scene: windows[0].controls[0].picture: out of range 1 to 2147483647 (the picture's seed)"},
      {R"({"type": "Image", "picture": 2147483648, "rect": [0, 0, 8, 8]})",
       "load_scene: windows[0].controls[0].picture: out of range 1 to 2147483647 (the picture's seed)"},
      {R"({"type": "Image", "picture": "7", "rect": [0, 0, 8, 8]})",
       "load_scene: windows[0].controls[0].picture: expected a whole number (the picture's seed)"},
      {R"({"type": "Image", "accessible": "no", "rect": [0, 0, 8, 8]})",
       "load_scene: windows[0].controls[0].accessible: expected true or false"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rejection("load_scene", std::string(R"({"windows": [{"controls": [)") + c.control + "]}]}"), c.error)
        << c.control;
  }
  EXPECT_TRUE(desktop->find_window("Gallery")) << "a rejected scene changes nothing";
}

// The normalised cross-correlation of two grey images of the same size.
double ncc(const std::vector<double>& a, const std::vector<double>& b) {
  double ma = 0, mb = 0;
  for (size_t i = 0; i < a.size(); ++i) ma += a[i], mb += b[i];
  ma /= static_cast<double>(a.size());
  mb /= static_cast<double>(b.size());
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    ab += (a[i] - ma) * (b[i] - mb);
    aa += (a[i] - ma) * (a[i] - ma);
    bb += (b[i] - mb) * (b[i] - mb);
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// A grey 80×80 cut of an RGBA image with its top left at (x, y).
std::vector<double> grey_cut(const image::Image& img, int32_t x, int32_t y) {
  std::vector<double> out;
  for (int32_t row = y; row < y + 80; ++row) {
    for (int32_t col = x; col < x + 80; ++col) {
      const uint8_t* p = img.pixels.data() + (static_cast<size_t>(row) * img.width + static_cast<size_t>(col)) * 4;
      out.push_back(0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]);
    }
  }
  return out;
}

TEST_F(SimGalleryTest, AMovedPictureIsFoundAgainInARecordedFrame) {
  // Recorded frames: 1280×720 by the triangle filter, JPEG quality 75.
  auto recorded = [&] {
    const Bitmap shot = capture();
    image::Image img;
    img.width = shot.width;
    img.height = shot.height;
    img.pixels = shot.pixels;
    const image::Image small = image::resize_triangle(img, 1280, 720).value();
    return image::decode_jpeg(image::encode_jpeg(small, 75).value(), image::DecodeLimits{}).value();
  };
  // The cat's centre at 1280×720: the screen point times 2/3, and the cut 40 pixels around it.
  auto cut_at = [](const image::Image& img, Point screen_centre) {
    return grey_cut(img, screen_centre.x * 2 / 3 - 40, screen_centre.y * 2 / 3 - 40);
  };
  const image::Image first = recorded();
  const std::vector<double> anchor = cut_at(first, Point{kGalleryClient.x + 80, kGalleryClient.y + 260});
  run("move_control", R"({"window": "Gallery", "control": "Cat", "to": [600, 300]})");
  const image::Image second = recorded();
  const Point moved{kGalleryClient.x + 660, kGalleryClient.y + 360};
  EXPECT_GT(ncc(anchor, cut_at(second, moved)), 0.9);
  // Elsewhere, the dog included, nothing resembles it.
  for (const Point p : {Point{kGalleryClient.x + 360, kGalleryClient.y + 260}, Point{kGalleryClient.x + 80, kGalleryClient.y + 260},
                        Point{moved.x + 12, moved.y}, Point{moved.x, moved.y + 12}}) {
    EXPECT_LT(ncc(anchor, cut_at(second, p)), 0.5) << p.x << "," << p.y;
  }
}

TEST_F(SimGalleryTest, ControlsMoveAndGoWithTheirChildren) {
  run("move_control", R"({"window": "Gallery", "control": "canvas", "to": [500, 400]})");
  EXPECT_EQ(desktop->find_control(gallery, "canvas")->rect, screen_rect(Rect{500, 400, 800, 500}));
  EXPECT_EQ(desktop->find_control(gallery, "Drawn")->rect, screen_rect(Rect{510, 410, 710, 434}));
  click_at(Point{kGalleryClient.x + 15, kGalleryClient.y + 15});
  EXPECT_EQ(caption(), "None") << "nothing is left at the old place";
  click_at(Point{kGalleryClient.x + 790, kGalleryClient.y + 490});
  EXPECT_EQ(caption(), "Canvas");
  // An element moves with its control: its rectangle and clickable point.
  const ElementRef dog = desktop->find_first(kWholeTree, [](const Element& e) { return e.name == "Dog"; })->ref;
  run("move_control", R"({"window": "Gallery", "control": "Dog", "to": [0, 0]})");
  const Element moved = desktop->element_tree(dog, 0)->element;
  EXPECT_EQ(moved.rect, screen_rect(Rect{0, 0, 120, 120}));
  EXPECT_EQ(moved.clickable_point, (Point{kGalleryClient.x + 60, kGalleryClient.y + 60}));

  run("remove_control", R"({"window": "Gallery", "control": "canvas"})");
  EXPECT_FALSE(desktop->find_control(gallery, "canvas"));
  EXPECT_FALSE(desktop->find_control(gallery, "Drawn"));
  const std::vector<std::string> read = words();
  EXPECT_EQ(std::find(read.begin(), read.end(), "Drawn"), read.end());

  struct Case {
    const char* action;
    const char* args;
    const char* error;
  };
  const Case rejected[] = {
      {"move_control", R"({"window": "Gallery", "control": "canvas", "to": [0, 0]})",
       "move_control: control: no control \"canvas\" in the window \"Gallery\""},
      {"move_control", R"({"window": "Nowhere", "control": "Dog", "to": [0, 0]})",
       "move_control: window: no window has the title \"Nowhere\""},
      {"move_control", R"({"window": "Gallery", "control": "Dog"})", "move_control: to: missing: [x, y]"},
      {"remove_control", R"({"window": "Gallery"})", "remove_control: control: missing"},
  };
  for (const Case& c : rejected) EXPECT_EQ(rejection(c.action, c.args), c.error) << c.args;
}

// ---- A slow or hanging accessibility facility --------------------------------------------------------

TEST_F(SimAutomationTest, ADelayedFacilityWaitsInRealTimeWithoutHoldingTheModel) {
  using std::chrono::milliseconds;
  using std::chrono::steady_clock;
  run("set_delay", R"({"facility": "accessibility", "ms": 30})");
  // The delay outlives a new scene.
  run("load_scene", kAutomationScene);
  struct Case {
    const char* call;
    std::function<bool()> answered;
  };
  const Case cases[] = {
      {"element_at", [&] { return desktop->element_at(Point{300, 300}).found(); }},
      {"window_element", [&] { return desktop->window_element(desktop->find_window("Orders - Shop").value(), 1).found(); }},
      {"find_first", [&] { return desktop->find_first(1, [](const Element&) { return true; }).found(); }},
      {"focused_element", [&] { return desktop->focused_element().found(); }},
      {"top_level_elements", [&] { return desktop->top_level_elements().ok(); }},
      {"focused_is_password", [&] { return desktop->focused_is_password().found(); }},
      {"element_tree", [&] { return desktop->element_tree(desktop->find_window("Orders - Shop").value(), 0).found(); }},
      {"invoke", [&] { return desktop->invoke(desktop->find_window("Orders - Shop").value()).ok(); }},
  };
  for (const Case& c : cases) {
    const auto start = steady_clock::now();
    EXPECT_TRUE(c.answered()) << c.call;
    EXPECT_GE(steady_clock::now() - start, milliseconds(30)) << c.call;
  }
  run("set_delay", R"({"facility": "accessibility", "ms": 0})");
  EXPECT_EQ(desktop->accessibility_calls_waiting(), 0u);
  const auto start = steady_clock::now();
  EXPECT_TRUE(desktop->element_at(Point{300, 300}).found());
  EXPECT_LT(steady_clock::now() - start, milliseconds(30 * 100)) << "no delay once set back";
}

TEST_F(SimAutomationTest, AHangingFacilityBlocksUntilReleasedByAnotherThread) {
  run("set_delay", R"({"facility": "accessibility", "hang": true})");
  run("load_scene", kAutomationScene);
  const WindowHandle front = desktop->find_window("Orders - Shop").value();
  std::atomic<bool> done{false};
  Found<Element> answer = kNone;
  std::thread caller([&] {
    answer = desktop->focused_element();
    done = true;
  });
  // Whatever happens below, the caller is released and joined.
  struct Release {
    SimDesktop& desktop;
    std::thread& caller;
    ~Release() {
      desktop.set_accessibility_hang(false);
      caller.join();
    }
  } release_caller{*desktop, caller};
  // Wait until the call waits on the switch.
  for (int i = 0; i < 5000 && desktop->accessibility_calls_waiting() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(desktop->accessibility_calls_waiting(), 1u);
  EXPECT_FALSE(done.load());
  // The model is not held meanwhile: the other facilities and the script answer.
  EXPECT_EQ(desktop->foreground_window()->handle, front);
  run("click", R"({"window": "Orders - Shop", "control": "submit"})");
  EXPECT_EQ(desktop->find_control(front, "status")->text, "Sent");
  run("set_delay", R"({"facility": "accessibility", "hang": false})");
  for (int i = 0; i < 5000 && !done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(done.load());
  EXPECT_EQ(answer->automation_id, "submit");
  EXPECT_EQ(desktop->accessibility_calls_waiting(), 0u);

  // The C++ switch, released by another thread.
  desktop->set_accessibility_hang(true);
  std::thread release([&] {
    for (int i = 0; i < 5000 && desktop->accessibility_calls_waiting() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    desktop->set_accessibility_hang(false);
  });
  EXPECT_TRUE(desktop->invoke(front).ok());
  release.join();
  EXPECT_EQ(desktop->accessibility_calls_waiting(), 0u);
}

TEST_F(SimAutomationTest, TheDelaySwitchIsCheckedBeforeItActs) {
  struct Case {
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {R"({"facility": "ocr", "ms": 10})", "set_delay: facility: unknown facility \"ocr\" (accessibility)"},
      {R"({"facility": "accessibility", "ms": 60001})", "set_delay: ms: expected a whole number from 0 to 60000"},
      {R"({"facility": "accessibility"})", "set_delay: give either ms or hang"},
      {R"({"facility": "accessibility", "ms": 5, "hang": true})", "set_delay: give either ms or hang"},
      {R"({"facility": "accessibility", "hang": 1})", "set_delay: hang: expected true or false"},
      {R"({"ms": 5})", "set_delay: facility: missing"},
  };
  for (const Case& c : cases) EXPECT_EQ(rejection("set_delay", c.args), c.error) << c.args;
  EXPECT_EQ(desktop->accessibility_calls_waiting(), 0u);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(desktop->element_at(Point{300, 300}).found());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace orvela::platform::sim
