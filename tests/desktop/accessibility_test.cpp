// The accessibility facility over AT-SPI against the test application, in a session of its own
// (x-session --wm: the accessibility bus is started on demand).
#include <gtest/gtest.h>
#include <signal.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "accessibility_session.h"
#include "platform/linux/desktop/facilities.h"
#include "test_app.h"

namespace orvela::platform::x11 {
namespace {

using desktop_test::centre;
using desktop_test::contains;
using desktop_test::find_in;
using desktop_test::TestApp;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kAppTitle = "Orvela Test App";

// Polls until the test holds, up to the time-out.
bool eventually(const std::function<bool()>& test, std::chrono::milliseconds timeout = 10s) {
  return desktop_test::eventually(test, timeout, 20ms);
}

// The names of a tree in pre-order.
void names_of(const ElementNode& node, std::vector<std::string>& out) {
  out.push_back(node.element.name);
  for (const ElementNode& c : node.children) names_of(c, out);
}

// The depth of the first element of that name below the node (0: the node), -1 when none.
int depth_of(const ElementNode& node, const std::string& name) {
  if (node.element.name == name) return 0;
  for (const ElementNode& c : node.children) {
    if (const int d = depth_of(c, name); d >= 0) return d + 1;
  }
  return -1;
}

// The node a path leads to from the root of a window's tree; null when it leads nowhere or a
// step's control type differs.
const ElementNode* follow(const ElementNode& root, const std::vector<PathStep>& path) {
  const ElementNode* at = &root;
  for (const PathStep& step : path) {
    if (step.index >= at->children.size()) return nullptr;
    at = &at->children[step.index];
    if (at->element.control_type != step.control_type) return nullptr;
  }
  return at;
}

// The elements of a tree without a name of their own, of one control type, in pre-order.
void unnamed_of(const ElementNode& node, int32_t type, std::vector<Element>& out) {
  if (node.element.name.empty() && node.element.control_type == type) out.push_back(node.element);
  for (const ElementNode& c : node.children) unnamed_of(c, type, out);
}

class AccessibilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The facility first: in the first test of the session it starts the accessibility bus, and
    // the application's focus comes to it as events.
    ASSERT_NO_FATAL_FAILURE(desktop_test::open_accessibility(x_, accessibility_));
    ASSERT_NE(accessibility_, nullptr);
    ASSERT_TRUE(app_.start());
    ASSERT_TRUE(app_.wait_ready());
    // The application's window, once the window manager has it (by title and process).
    ASSERT_TRUE(eventually([&] { return (window_ = app_window()) != 0; }));
  }

  void TearDown() override {
    if (stopped_) ::kill(app_.pid(), SIGCONT);
    app_.stop();
  }

  xcb_window_t app_window() { return window_of(app_, kAppTitle); }

  // The managed window of that application with that title; 0 when there is none.
  xcb_window_t window_of(const TestApp& app, const std::string& wanted) {
    return desktop_test::managed_window(*x_, app.pid(), wanted);
  }

  // Where a window's own origin is on the screen.
  Point origin_of(xcb_window_t w) {
    auto r = reply(*x_, xcb_translate_coordinates_reply,
                   xcb_translate_coordinates(x_->get(), w, x_->root(), 0, 0));
    return r.ok() ? Point{(*r)->dst_x, (*r)->dst_y} : Point{-1, -1};
  }

  // A window's own rectangle on the screen.
  Rect x_window_rect(xcb_window_t w) {
    const Point o = origin_of(w);
    auto g = reply(*x_, xcb_get_geometry_reply, xcb_get_geometry(x_->get(), w));
    return g.ok() ? Rect{o.x, o.y, o.x + (*g)->width, o.y + (*g)->height} : Rect{};
  }

  // Moves the pointer there and clicks the first button, through XTest.
  void click_at(Point p) {
    xcb_test_fake_input(x_->get(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, x_->root(),
                        static_cast<int16_t>(p.x), static_cast<int16_t>(p.y), 0);
    xcb_test_fake_input(x_->get(), XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(x_->get(), XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(x_->get());
  }

  // The application's tree as the facility reads it, once its controls are there.
  ElementNode app_tree() {
    std::optional<ElementNode> tree;
    EXPECT_TRUE(eventually([&] {
      Found<ElementNode> t = accessibility_->window_element(window_, kWholeTree);
      if (!t.found() || !find_in(*t, "Cherries")) return false;
      tree = std::move(t).value();
      return true;
    })) << "the test application's tree did not come";
    return tree.value_or(ElementNode{});
  }

  Rect rect_of(const std::string& name) {
    const ElementNode tree = app_tree();
    const Element* e = find_in(tree, name);
    EXPECT_NE(e, nullptr) << name;
    return e ? e->rect : Rect{};
  }

  Point pointer() {
    auto r = reply(*x_, xcb_query_pointer_reply, xcb_query_pointer(x_->get(), x_->root()));
    return r.ok() ? Point{(*r)->root_x, (*r)->root_y} : Point{-1, -1};
  }

  // Presses and releases Tab through XTest (to the focused window).
  void press_tab() {
    const xcb_setup_t* setup = xcb_get_setup(x_->get());
    const uint8_t first = setup->min_keycode;
    const uint8_t count = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    auto map = reply(*x_, xcb_get_keyboard_mapping_reply, xcb_get_keyboard_mapping(x_->get(), first, count));
    ASSERT_TRUE(map.ok());
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map->get());
    const int per = (*map)->keysyms_per_keycode;
    uint8_t tab = 0;
    for (int i = 0; i < count && !tab; ++i) {
      for (int k = 0; k < per; ++k) {
        if (syms[i * per + k] == 0xff09) tab = static_cast<uint8_t>(first + i);
      }
    }
    ASSERT_NE(tab, 0);
    xcb_test_fake_input(x_->get(), XCB_KEY_PRESS, tab, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(x_->get(), XCB_KEY_RELEASE, tab, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(x_->get());
  }

  std::shared_ptr<Connection> x_;
  TestApp app_;
  xcb_window_t window_ = 0;
  std::shared_ptr<Accessibility> accessibility_;
  bool stopped_ = false;
};

TEST_F(AccessibilityTest, ElementAtAControlGivesItsTypeNameRectAndProcess) {
  struct Case {
    const char* name;
    int32_t control_type;
    bool password;
  };
  for (const Case& c : {Case{"Save", control_type::kButton, false},
                        Case{"Bananas", control_type::kListItem, false},
                        Case{"Name", control_type::kEdit, false},
                        Case{"Password", control_type::kEdit, true}}) {
    SCOPED_TRACE(c.name);
    const Point p = centre(rect_of(c.name));
    Found<Element> e = accessibility_->element_at(p);
    ASSERT_TRUE(e.found()) << (e.failed() ? e.error() : "none");
    EXPECT_EQ(e->name, c.name);
    EXPECT_EQ(e->control_type, c.control_type);
    EXPECT_EQ(e->is_password, c.password);
    EXPECT_TRUE(contains(e->rect, p));
    EXPECT_EQ(e->process_id, static_cast<uint32_t>(app_.pid()));
    EXPECT_NE(e->ref, 0u);
    ASSERT_TRUE(e->clickable_point.has_value());
    EXPECT_TRUE(contains(e->rect, *e->clickable_point));
  }
}

TEST_F(AccessibilityTest, ElementAtAnEmptySpotOfTheWindowGivesTheWindowOrAPane) {
  const ElementNode tree = app_tree();
  // Inside the window's border, where no control is.
  const Point p{static_cast<int32_t>(tree.element.rect.left + 4), static_cast<int32_t>(tree.element.rect.top + 4)};
  Found<Element> e = accessibility_->element_at(p);
  ASSERT_TRUE(e.found()) << (e.failed() ? e.error() : "none");
  EXPECT_TRUE(e->control_type == control_type::kWindow || e->control_type == control_type::kPane)
      << e->control_type << " " << e->name;
  EXPECT_EQ(e->process_id, static_cast<uint32_t>(app_.pid()));
  // Outside every window: nothing.
  EXPECT_TRUE(accessibility_->element_at(Point{1900, 1060}).none());
}

TEST_F(AccessibilityTest, WindowElementHoldsTheControlsInTreeOrder) {
  const ElementNode tree = app_tree();
  EXPECT_EQ(tree.element.name, kAppTitle);
  EXPECT_EQ(tree.element.control_type, control_type::kWindow);
  EXPECT_EQ(tree.element.native_window, window_);
  EXPECT_EQ(tree.element.process_id, static_cast<uint32_t>(app_.pid()));
  std::vector<std::string> names;
  names_of(tree, names);
  const auto at = [&](const std::string& n) {
    return std::find(names.begin(), names.end(), n) - names.begin();
  };
  for (const char* n : {"Name", "Password", "Save", "Fruit", "Apples", "Bananas", "Cherries"}) {
    EXPECT_LT(at(n), static_cast<long>(names.size())) << n;
  }
  EXPECT_LT(at("Apples"), at("Bananas"));
  EXPECT_LT(at("Bananas"), at("Cherries"));
  EXPECT_LT(at("Fruit"), at("Apples"));
  const Element* bananas = find_in(tree, "Bananas");
  ASSERT_NE(bananas, nullptr);
  EXPECT_EQ(bananas->control_type, control_type::kListItem);
  EXPECT_EQ(bananas->native_window, 0u);
  const Element* password = find_in(tree, "Password");
  ASSERT_NE(password, nullptr);
  EXPECT_TRUE(password->is_password);

  // Depth limits: the window alone, then one level.
  Found<ElementNode> alone = accessibility_->window_element(window_, 0);
  ASSERT_TRUE(alone.found());
  EXPECT_TRUE(alone->children.empty());
  EXPECT_EQ(alone->element.name, kAppTitle);
  Found<ElementNode> one = accessibility_->window_element(window_, 1);
  ASSERT_TRUE(one.found());
  ASSERT_FALSE(one->children.empty());
  for (const ElementNode& c : one->children) EXPECT_TRUE(c.children.empty());

  // The same tree again from the element's reference.
  Found<ElementNode> again = accessibility_->element_tree(tree.element.ref, kWholeTree);
  ASSERT_TRUE(again.found());
  EXPECT_NE(find_in(*again, "Cherries"), nullptr);

  // A handle that is no window, and a reference never given: none.
  EXPECT_TRUE(accessibility_->window_element(0x7ffffff, 3).none());
  EXPECT_TRUE(accessibility_->element_tree(0xfffffffffull, 3).none());
}

TEST_F(AccessibilityTest, FindFirstSearchesInPreOrderWithinTheDepth) {
  const ElementNode tree = app_tree();
  const int depth = depth_of(tree, "Bananas");
  ASSERT_GT(depth, 0);
  const auto named = [](const std::string& n) {
    return [n](const Element& e) { return e.name == n; };
  };
  // The top-level windows are at depth 1.
  const uint32_t bananas_depth = static_cast<uint32_t>(depth) + 1;
  Found<Element> found = accessibility_->find_first(bananas_depth, named("Bananas"));
  ASSERT_TRUE(found.found()) << (found.failed() ? found.error() : "none");
  EXPECT_EQ(found->control_type, control_type::kListItem);
  EXPECT_EQ(found->process_id, static_cast<uint32_t>(app_.pid()));
  EXPECT_TRUE(accessibility_->find_first(bananas_depth - 1, named("Bananas")).none());
  EXPECT_TRUE(accessibility_->find_first(kWholeTree, named("No Such Control")).none());

  Found<Element> window = accessibility_->find_first(1, named(kAppTitle));
  ASSERT_TRUE(window.found());
  EXPECT_EQ(window->native_window, window_);
  // Pre-order: the window before any of its controls.
  Found<Element> first_of_app = accessibility_->find_first(
      kWholeTree, [&](const Element& e) { return e.process_id == static_cast<uint32_t>(app_.pid()); });
  ASSERT_TRUE(first_of_app.found());
  EXPECT_EQ(first_of_app->name, kAppTitle);

  Result<std::vector<Element>> tops = accessibility_->top_level_elements();
  ASSERT_TRUE(tops.ok()) << tops.error();
  ASSERT_FALSE(tops->empty());
  EXPECT_EQ(tops->front().name, kAppTitle);
  EXPECT_EQ(tops->front().native_window, window_);
}

TEST_F(AccessibilityTest, TheTopmostWindowComesFirst) {
  const ElementNode tree = app_tree();
  const Element* open = find_in(tree, "Open Second Window");
  ASSERT_NE(open, nullptr);
  ASSERT_TRUE(accessibility_->invoke(open->ref).ok());
  ASSERT_TRUE(app_.wait_state([](const json::Value& s) {
    const json::Value* v = s.find("second_window");
    return v && v->is_bool() && v->as_bool() && TestApp::text(s, "focus") == "Notes";
  }));
  const auto pid = static_cast<uint32_t>(app_.pid());
  // The new window is raised above the main one: it comes first, and so do its controls.
  ASSERT_TRUE(eventually([&] {
    Result<std::vector<Element>> tops = accessibility_->top_level_elements();
    return tops.ok() && tops->size() >= 2 && tops->at(0).name == "Orvela Second Window" &&
           tops->at(1).name == kAppTitle;
  }));
  Found<Element> first = accessibility_->find_first(kWholeTree, [&](const Element& e) {
    return e.process_id == pid && e.control_type == control_type::kButton;
  });
  ASSERT_TRUE(first.found());
  EXPECT_EQ(first->name, "Close");
  // Each window's element at a point of it.
  Found<Element> notes =
      accessibility_->find_first(kWholeTree, [](const Element& e) { return e.name == "Notes"; });
  ASSERT_TRUE(notes.found());
  Found<Element> at = accessibility_->element_at(centre(notes->rect));
  ASSERT_TRUE(at.found());
  EXPECT_EQ(at->name, "Notes");
  EXPECT_TRUE(eventually([&] {
    Found<Element> f = accessibility_->focused_element();
    return f.found() && f->name == "Notes";
  }));
}

TEST_F(AccessibilityTest, InvokePressesTheButtonWithoutMovingThePointer) {
  const ElementNode tree = app_tree();
  const Element* save = find_in(tree, "Save");
  ASSERT_NE(save, nullptr);
  const Point before = pointer();
  Result<bool> done = accessibility_->invoke(save->ref);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_TRUE(done.value());
  EXPECT_TRUE(app_.wait_state([](const json::Value& s) { return TestApp::number(s, "saves") == 1; }));
  EXPECT_EQ(pointer(), before);
  // A label has no action to invoke.
  const Element* status = find_in(tree, "Status");
  ASSERT_NE(status, nullptr);
  Result<bool> label = accessibility_->invoke(status->ref);
  ASSERT_TRUE(label.ok()) << label.error();
  EXPECT_FALSE(label.value());
  // A text field's only action is what Enter does there: it is no invocation, and nothing is done.
  const Element* name = find_in(tree, "Name");
  ASSERT_NE(name, nullptr);
  Result<bool> entry = accessibility_->invoke(name->ref);
  ASSERT_TRUE(entry.ok()) << entry.error();
  EXPECT_FALSE(entry.value());
  EXPECT_FALSE(accessibility_->invoke(0xfffffffffull).ok());
  EXPECT_EQ(TestApp::number(*app_.wait_state([](const json::Value&) { return true; }), "name_enters"), 0);
}

TEST_F(AccessibilityTest, FocusIsKeptFromTheEvents) {
  ASSERT_TRUE(app_.wait_state([](const json::Value& s) { return TestApp::text(s, "focus") == "Name"; }));
  ASSERT_TRUE(eventually([&] {
    Found<bool> p = accessibility_->focused_is_password();
    return p.found() && !p.value();
  }));
  Found<Element> focused = accessibility_->focused_element();
  ASSERT_TRUE(focused.found()) << (focused.failed() ? focused.error() : "none");
  EXPECT_EQ(focused->name, "Name");
  EXPECT_EQ(focused->control_type, control_type::kEdit);

  press_tab();
  ASSERT_TRUE(app_.wait_state([](const json::Value& s) { return TestApp::text(s, "focus") == "Password"; }));
  EXPECT_TRUE(eventually([&] {
    Found<bool> p = accessibility_->focused_is_password();
    return p.found() && p.value();
  }));
  focused = accessibility_->focused_element();
  ASSERT_TRUE(focused.found());
  EXPECT_EQ(focused->name, "Password");
  EXPECT_TRUE(focused->is_password);
}

TEST_F(AccessibilityTest, TheFocusLeavingForAWindowWithoutElementsIsNotKnownForAMomentThenNone) {
  AccessibilityOptions options;
  options.conn = x_;
  options.focus_settle = 2s;
  std::shared_ptr<Accessibility> accessibility = make_accessibility(options);
  press_tab();
  ASSERT_TRUE(app_.wait_state([](const json::Value& s) { return TestApp::text(s, "focus") == "Password"; }));
  ASSERT_TRUE(eventually([&] {
    Found<bool> p = accessibility->focused_is_password();
    return p.found() && p.value();
  }));
  // A plain X window of the test's own (no accessible elements) takes the focus.
  const xcb_window_t plain = xcb_generate_id(x_->get());
  xcb_create_window(x_->get(), XCB_COPY_FROM_PARENT, plain, x_->root(), 900, 500, 200, 100, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, x_->screen().root_visual, 0, nullptr);
  xcb_map_window(x_->get(), plain);
  xcb_flush(x_->get());
  ASSERT_TRUE(app_.wait_state([](const json::Value& s) { return TestApp::text(s, "focus").empty(); }));
  // Not known while another element may still be announced, then nothing focused.
  bool moving = false;
  bool none = false;
  EXPECT_TRUE(eventually([&] {
    Found<bool> p = accessibility->focused_is_password();
    if (p.failed() && p.error().find("moving") != std::string::npos) moving = true;
    none = p.none();
    return none;
  }));
  EXPECT_TRUE(moving);
  EXPECT_TRUE(none);
  xcb_destroy_window(x_->get(), plain);
  xcb_flush(x_->get());
}

TEST_F(AccessibilityTest, AStoppedApplicationGivesFailuresInBoundedTimeAndTheFocusFromMemory) {
  AccessibilityOptions options;
  options.conn = x_;
  options.call_timeout = 300ms;
  options.walk_timeout = 1500ms;
  std::shared_ptr<Accessibility> quick = make_accessibility(options);
  const Point save = centre(rect_of("Save"));
  // Made after the application has its focus: the first search finds it.
  ASSERT_TRUE(eventually([&] { return quick->focused_is_password().found(); }));
  EXPECT_FALSE(quick->focused_is_password().value());
  ASSERT_TRUE(quick->element_at(save).found());

  ASSERT_EQ(::kill(app_.pid(), SIGSTOP), 0);
  stopped_ = true;
  auto start = Clock::now();
  Found<bool> password = quick->focused_is_password();
  EXPECT_LT(Clock::now() - start, 50ms);
  EXPECT_TRUE(password.found());

  start = Clock::now();
  Found<Element> at = quick->element_at(save);
  const auto took = Clock::now() - start;
  EXPECT_TRUE(at.failed());
  if (at.failed()) {
    EXPECT_NE(at.error().find("did not answer"), std::string::npos) << at.error();
  }
  // Each question is bounded by the call time-out and the whole call by the walk time-out.
  EXPECT_LT(took, 3s);
  start = Clock::now();
  EXPECT_TRUE(quick->window_element(window_, kWholeTree).failed());
  EXPECT_LT(Clock::now() - start, 3s);
  EXPECT_TRUE(quick->focused_is_password().found());

  ::kill(app_.pid(), SIGCONT);
  stopped_ = false;
  EXPECT_TRUE(eventually([&] { return quick->element_at(save).found(); }));
}

// The form window's tree once its three entries are there, and the entries without a name, the
// one labelled "City" first.
struct Form {
  xcb_window_t window = 0;
  ElementNode tree;
  std::vector<Element> entries;
};

class AccessibilityFormTest : public AccessibilityTest {
 protected:
  Form form() {
    Form f;
    EXPECT_TRUE(eventually([&] { return (f.window = window_of(app_, "Orvela Form Window")) != 0; }));
    EXPECT_TRUE(eventually([&] {
      Found<ElementNode> t = accessibility_->window_element(f.window, kWholeTree);
      if (!t.found()) return false;
      std::vector<Element> entries;
      unnamed_of(*t, control_type::kEdit, entries);
      if (entries.size() != 3 || std::any_of(entries.begin(), entries.end(), [](const Element& e) {
            return e.rect.width() <= 0;
          })) {
        return false;
      }
      f.tree = std::move(t).value();
      std::stable_partition(entries.begin(), entries.end(), [](const Element& e) { return !e.label.empty(); });
      f.entries = std::move(entries);
      return true;
    })) << "the form window's entries did not come";
    return f;
  }
};

TEST_F(AccessibilityFormTest, AnUnnamedEntryIsKnownByTheLabelThatLabelsIt) {
  ASSERT_TRUE(app_.send("form"));
  const Form f = form();
  ASSERT_EQ(f.entries.size(), 3u);
  EXPECT_EQ(f.entries[0].label, "City");
  EXPECT_EQ(f.entries[1].label, "");
  EXPECT_EQ(f.entries[2].label, "");
  // A label is never read for an element with a name of its own.
  const ElementNode main_tree = app_tree();
  const Element* name = find_in(main_tree, "Name");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->label, "");

  const Point p = centre(f.entries[0].rect);
  Found<Element> at = accessibility_->element_at(p);
  ASSERT_TRUE(at.found()) << (at.failed() ? at.error() : "none");
  EXPECT_EQ(at->ref, f.entries[0].ref);
  EXPECT_EQ(at->name, "");
  EXPECT_EQ(at->label, "City");
  Found<ElementIdentity> id = accessibility_->identity_at(p);
  ASSERT_TRUE(id.found()) << (id.failed() ? id.error() : "none");
  EXPECT_EQ(id->element.label, "City");
}

TEST_F(AccessibilityFormTest, UnnamedEntriesHaveTheirOwnPathsInTheirWindowThatStayWhenItMoves) {
  ASSERT_TRUE(app_.send("form"));
  Form f = form();
  ASSERT_EQ(f.entries.size(), 3u);
  // Each entry's identity: itself, its window, and a path that leads to it in the window's tree.
  const auto identities = [&](const Form& in) {
    std::vector<std::vector<PathStep>> paths;
    for (const Element& e : in.entries) {
      SCOPED_TRACE(e.label);
      Found<ElementIdentity> id = accessibility_->identity_at(centre(e.rect));
      EXPECT_TRUE(id.found()) << (id.failed() ? id.error() : "none");
      if (!id.found()) return paths;
      EXPECT_EQ(id->element.ref, e.ref);
      EXPECT_EQ(id->window, in.window);
      EXPECT_FALSE(id->path.empty());
      if (id->path.empty()) return paths;
      EXPECT_EQ(id->path.back().control_type, control_type::kEdit);
      Found<ElementNode> tree = accessibility_->window_element(in.window, kWholeTree);
      EXPECT_TRUE(tree.found());
      if (!tree.found()) return paths;
      const ElementNode* node = follow(*tree, id->path);
      EXPECT_NE(node, nullptr);
      if (node) {
        EXPECT_EQ(node->element.ref, e.ref);
      }
      paths.push_back(id->path);
    }
    return paths;
  };
  const std::vector<std::vector<PathStep>> before = identities(f);
  ASSERT_EQ(before.size(), 3u);
  EXPECT_NE(before[1], before[2]);
  EXPECT_NE(before[0], before[1]);

  // Moved 300 px and made larger: the entries move, their paths stay.
  const Rect was = f.entries[1].rect;
  const Point origin = origin_of(f.window);
  ASSERT_TRUE(app_.send("form-place " + std::to_string(origin.x + 300) + " " + std::to_string(origin.y + 300) +
                        " 520 260"));
  ASSERT_TRUE(eventually([&] {
    f = form();
    return f.entries.size() == 3 && f.entries[1].rect.left >= was.left + 250 &&
           f.entries[1].rect.width() != was.width();
  })) << "the form window did not move";
  EXPECT_EQ(identities(f), before);
}

TEST_F(AccessibilityFormTest, AControlOfAWindowThatCannotBeToldFromAnotherHasNoPathOrWindow) {
  ASSERT_TRUE(app_.send("form"));
  const Form f = form();
  ASSERT_EQ(f.entries.size(), 3u);
  ASSERT_TRUE(app_.send("form-twin"));
  // Two windows of the same process and title once the window manager has both.
  ASSERT_TRUE(eventually([&] {
    int n = 0;
    for (uint32_t w : x_->property32(x_->root(), x_->atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW)) {
      n += x_->property_bytes(w, x_->atom("_NET_WM_NAME"), x_->atom("UTF8_STRING")) == "Orvela Form Window";
    }
    return n == 2;
  }));
  ASSERT_TRUE(eventually([&] {
    Result<std::vector<Element>> tops = accessibility_->top_level_elements();
    return tops.ok() && std::count_if(tops->begin(), tops->end(), [](const Element& e) {
             return e.name == "Orvela Form Window" && e.ref != 0;
           }) == 2;
  }));
  Found<ElementIdentity> id = accessibility_->identity_at(centre(f.entries[0].rect));
  ASSERT_TRUE(id.found()) << (id.failed() ? id.error() : "none");
  EXPECT_EQ(id->element.ref, f.entries[0].ref);
  EXPECT_EQ(id->element.label, "City");
  EXPECT_EQ(id->window, 0u);
  EXPECT_TRUE(id->path.empty());
}

// The GTK 4 application: positions relative to its window, moved by the window's place.
class AccessibilityGtk4Test : public AccessibilityTest {
 protected:
  void TearDown() override {
    gtk4_.stop();
    AccessibilityTest::TearDown();
  }

  // Its button's centre on the screen, as the application and the X server tell it.
  Point button_place() {
    std::optional<json::Value> s = gtk4_.wait_state([](const json::Value&) { return true; });
    if (!s) return Point{-1, -1};
    const json::Value* b = s->find("button");
    if (!b || !b->is_array() || b->as_array().size() != 2) return Point{-1, -1};
    const Point o = origin_of(gtk4_window_);
    return Point{static_cast<int32_t>(o.x + b->as_array()[0].as_i64()),
                 static_cast<int32_t>(o.y + b->as_array()[1].as_i64())};
  }

  void start_gtk4() {
    ASSERT_TRUE(gtk4_.start(ORVELA_TEST_APP_GTK4));
    ASSERT_TRUE(gtk4_.wait_ready());
    ASSERT_TRUE(eventually([&] { return (gtk4_window_ = window_of(gtk4_, "Orvela GTK4 Test")) != 0; }));
    // Its elements, once they are on the bus.
    ASSERT_TRUE(eventually([&] {
      Found<ElementNode> t = accessibility_->window_element(gtk4_window_, kWholeTree);
      return t.found() && find_in(*t, "Press");
    }));
  }

  TestApp gtk4_;
  xcb_window_t gtk4_window_ = 0;
};

TEST_F(AccessibilityGtk4Test, ElementAtAButtonsScreenPlaceGivesTheButtonAlsoAfterTheWindowMoves) {
  start_gtk4();
  for (int moved = 0; moved < 2; ++moved) {
    SCOPED_TRACE(moved ? "moved" : "where it opened");
    if (moved) {
      const Point o = origin_of(gtk4_window_);
      const uint32_t to[] = {static_cast<uint32_t>(o.x - 300), static_cast<uint32_t>(o.y - 200)};
      xcb_configure_window(x_->get(), gtk4_window_, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, to);
      xcb_flush(x_->get());
      ASSERT_TRUE(eventually([&] { return origin_of(gtk4_window_).x <= o.x - 250; }));
    }
    const Point p = button_place();
    Found<Element> e = accessibility_->element_at(p);
    ASSERT_TRUE(e.found()) << (e.failed() ? e.error() : "none");
    EXPECT_EQ(e->name, "Press");
    EXPECT_EQ(e->control_type, control_type::kButton);
    EXPECT_TRUE(contains(e->rect, p)) << e->rect.left << "," << e->rect.top << " " << p.x << "," << p.y;
    ASSERT_TRUE(e->clickable_point.has_value());
    // The point the element gives is one that presses the button.
    const int64_t presses = TestApp::number(*gtk4_.last(), "presses");
    click_at(*e->clickable_point);
    EXPECT_TRUE(gtk4_.wait_state(
        [&](const json::Value& s) { return TestApp::number(s, "presses") == presses + 1; }));
    // The window's tree places the button at the same spot.
    Found<ElementNode> tree = accessibility_->window_element(gtk4_window_, kWholeTree);
    ASSERT_TRUE(tree.found());
    const Element* press = find_in(*tree, "Press");
    ASSERT_NE(press, nullptr);
    EXPECT_EQ(press->rect, e->rect);
  }
  // Beside the button, inside the window: not the button.
  Found<Element> beside = accessibility_->element_at(Point{button_place().x, button_place().y + 60});
  ASSERT_TRUE(beside.found());
  EXPECT_NE(beside->name, "Press");
}

TEST_F(AccessibilityGtk4Test, IdentityAtTheButtonGivesItsWindowAndPath) {
  start_gtk4();
  Found<ElementIdentity> id = accessibility_->identity_at(button_place());
  ASSERT_TRUE(id.found()) << (id.failed() ? id.error() : "none");
  EXPECT_EQ(id->element.name, "Press");
  EXPECT_EQ(id->window, gtk4_window_);
  ASSERT_FALSE(id->path.empty());
  EXPECT_EQ(id->path.back().control_type, control_type::kButton);
  Found<ElementNode> tree = accessibility_->window_element(gtk4_window_, kWholeTree);
  ASSERT_TRUE(tree.found());
  const ElementNode* node = follow(*tree, id->path);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->element.ref, id->element.ref);
}

TEST_F(AccessibilityGtk4Test, AnElementOfAWindowThatCannotBeToldFromAnotherHasNoPosition) {
  start_gtk4();
  const Point p = button_place();
  ASSERT_TRUE(gtk4_.send("twin"));
  ASSERT_TRUE(eventually([&] {
    Result<std::vector<Element>> tops = accessibility_->top_level_elements();
    return tops.ok() && std::count_if(tops->begin(), tops->end(), [](const Element& e) {
             return e.name == "Orvela GTK4 Test" && e.ref != 0;
           }) == 2;
  }));
  // Whatever is found at the point, it has no position to be taken for a screen point.
  for (Point at : {p, centre(x_window_rect(gtk4_window_))}) {
    Found<ElementIdentity> id = accessibility_->identity_at(at);
    ASSERT_FALSE(id.failed()) << id.error();
    if (!id.found()) continue;
    EXPECT_EQ(id->element.rect, Rect{}) << id->element.name;
    EXPECT_FALSE(id->element.clickable_point.has_value()) << id->element.name;
    EXPECT_EQ(id->window, 0u);
    EXPECT_TRUE(id->path.empty());
  }
}

// GTK 4 announces no focus change: the facility keeps the focus another application announced,
// and the control clicked says of itself that it has the focus now.
TEST_F(AccessibilityGtk4Test, AClickedControlSaysOfItselfThatItHasTheFocus) {
  start_gtk4();
  // The focus announced last is the GTK 3 application's entry.
  const Rect name = rect_of("Name");
  click_at(centre(name));
  ASSERT_TRUE(eventually([&] {
    Found<Element> f = accessibility_->focused_element();
    return f.found() && f->rect == name;
  }));
  const Point p = button_place();
  Found<Element> button = accessibility_->element_at(p);
  ASSERT_TRUE(button.found()) << (button.failed() ? button.error() : "none");
  ASSERT_EQ(button->name, "Press");
  click_at(p);
  EXPECT_TRUE(eventually([&] {
    Found<bool> own = accessibility_->has_focus(button->ref);
    return own.found() && own.value();
  })) << "the button never said it has the focus";
  // The GTK 3 entry no longer has it.
  Found<Element> entry = accessibility_->element_at(centre(name));
  ASSERT_TRUE(entry.found());
  Found<bool> entry_focus = accessibility_->has_focus(entry->ref);
  ASSERT_TRUE(entry_focus.found());
  EXPECT_FALSE(entry_focus.value());
}

}  // namespace
}  // namespace orvela::platform::x11
