// The control under a click where it lies in a pop-up window (a menu, a combo box's list, a
// menu popped up by a button), in a part of another control (a notebook's page tab, a list's
// row), and in a window whose accessible frame is not named as its X window: the accessibility
// facility's identity at the point, as the recorder names a clicked control, against the GTK 3
// pop-up window (popup_app.cpp) in a session with a window manager.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cctype>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accessibility_session.h"
#include "platform/linux/desktop/facilities.h"
#include "test_app.h"

namespace orvela::platform::x11 {
namespace {

using desktop_test::TestApp;
using namespace std::chrono_literals;

constexpr const char* kTitle = "Orvela Pop-ups";
// The control type of a menu (UIA_MenuControlTypeId).
constexpr int32_t kMenu = 50009;

// A widget's rectangle from the application's state line; none when it is not on the screen.
std::optional<Rect> place_of(const json::Value& state, const std::string& widget) {
  const json::Value* places = state.find("places");
  const json::Value* p = places ? places->find(widget) : nullptr;
  if (!p || !p->is_array() || p->as_array().size() != 4) return std::nullopt;
  const auto n = [&](size_t i) { return static_cast<int32_t>(p->as_array()[i].as_i64()); };
  return Rect{n(0), n(1), n(0) + n(2), n(1) + n(3)};
}

std::string path_of(const std::vector<PathStep>& path) {
  std::string out;
  for (const PathStep& s : path) out += "/" + std::to_string(s.control_type) + ":" + std::to_string(s.index);
  return out;
}

// How the window's frame is named on the accessibility bus.
enum class FrameName { title, empty, other };

struct Case {
  const char* what;
  const char* open;     // the command that shows the control ("": it is shown)
  const char* widget;   // its name in the state line
  int32_t role;
  const char* name;     // its accessible name ("": none asked)
  // Whether the control lies in a pop-up window of its own, which its identity is given in.
  bool own_window = false;
};

const Case kCases[] = {
    // A menu bar's item that opens a menu is the menu to the toolkit.
    {"a menu bar's item", "", "Edit", kMenu, "Edit"},
    {"a menu's item", "edit", "Paste Item", control_type::kMenuItem, "Paste Item"},
    {"a combo box list's item", "combo", "Banana", control_type::kMenuItem, "Banana"},
    {"an item of a menu popped up by a button", "popup", "Delete Item", control_type::kMenuItem, "Delete Item",
     true},
    // Drawn inside the window over the list, and listed after the window's content.
    {"a pop-over's check button", "popover", "Popover Check", control_type::kCheckBox, "Popover Check"},
    {"a notebook's page tab", "", "Second Page", control_type::kTabItem, "Second Page"},
    {"a list's row", "", "Row Two", control_type::kListItem, ""},
};

class PopupTest : public ::testing::TestWithParam<std::tuple<Case, FrameName>> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(desktop_test::open_accessibility(x_, accessibility_));
    ASSERT_NE(accessibility_, nullptr);
    std::vector<std::string> args;
    switch (std::get<1>(GetParam())) {
      case FrameName::title: break;
      case FrameName::empty: args.push_back(""); break;
      case FrameName::other: args.push_back("Another Name"); break;
    }
    ASSERT_TRUE(app_.start(ORVELA_POPUP_APP, args));
    ASSERT_TRUE(app_.wait_state([](const json::Value& s) { return place_of(s, "Row Two").has_value(); }, 30s));
    ASSERT_TRUE(desktop_test::eventually([&] { return (window_ = app_window()) != 0; }));
    // Its elements, once they are on the bus.
    ASSERT_TRUE(desktop_test::eventually([&] {
      Result<std::vector<Element>> tops = accessibility_->top_level_elements();
      if (!tops.ok()) return false;
      for (const Element& e : *tops) {
        if (e.native_window == window_ && e.ref != 0) return true;
      }
      return false;
    })) << "the window's frame was not matched to its X window";
  }

  void TearDown() override { app_.stop(); }

  xcb_window_t app_window() { return desktop_test::managed_window(*x_, app_.pid(), kTitle); }

  std::shared_ptr<Connection> x_;
  std::shared_ptr<Accessibility> accessibility_;
  TestApp app_;
  xcb_window_t window_ = 0;
};

TEST_P(PopupTest, TheIdentityAtAClickedControlIsThatControlInItsWindow) {
  const Case& c = std::get<0>(GetParam());
  if (*c.open) {
    ASSERT_TRUE(app_.send(c.open));
  }
  std::optional<json::Value> shown = app_.wait_state(
      [&](const json::Value& s) {
        return TestApp::text(s, "open") == c.open && place_of(s, c.widget).has_value();
      },
      20s);
  ASSERT_TRUE(shown) << c.widget << " was not shown: " << (app_.last() ? json::to_compact(*app_.last()) : "");
  const Rect r = *place_of(*shown, c.widget);
  const Point p = desktop_test::centre(r);
  // The toolkit tells its pop-ups to the bus as they open, and a window just started on a busy
  // machine builds its tree late: asked until the answer settles.
  Found<ElementIdentity> id = kNone;
  desktop_test::eventually(
      [&] {
        id = accessibility_->identity_at(p);
        return id.found() && id->element.control_type == c.role && (!*c.name || id->element.name == c.name);
      },
      30s, 100ms);
  ASSERT_TRUE(id.found()) << (id.failed() ? id.error() : "nothing at the point");
  EXPECT_EQ(id->element.control_type, c.role) << "found \"" << id->element.name << "\"";
  if (*c.name) {
    EXPECT_EQ(id->element.name, c.name);
  }
  EXPECT_EQ(id->element.process_id, static_cast<uint32_t>(app_.pid()));
  // Known by its place in its window too.
  ASSERT_FALSE(id->path.empty()) << "no path for \"" << id->element.name << "\"";
  EXPECT_EQ(id->path.back().control_type, c.role) << path_of(id->path);
  if (c.own_window) {
    EXPECT_NE(id->window, 0u);
  } else {
    EXPECT_EQ(id->window, window_) << path_of(id->path);
  }
  // The element is where the control is on the screen.
  EXPECT_TRUE(id->element.rect.contains(p)) << id->element.rect.left << "," << id->element.rect.top << " "
                                            << id->element.rect.right << "," << id->element.rect.bottom;
  ASSERT_TRUE(id->element.clickable_point.has_value());
}

INSTANTIATE_TEST_SUITE_P(Controls, PopupTest,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(FrameName::title, FrameName::empty,
                                                              FrameName::other)),
                         [](const auto& info) {
                           std::string name;
                           for (const char ch : std::string(std::get<0>(info.param).widget)) {
                             if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
                           }
                           switch (std::get<1>(info.param)) {
                             case FrameName::title: return name + "_FrameNamedAsTitle";
                             case FrameName::empty: return name + "_FrameWithoutName";
                             case FrameName::other: return name + "_FrameNamedOtherwise";
                           }
                           return name;
                         });

// A real program's page tabs (Debian's gtk3-widget-factory, its window drawn by the program
// itself): the identity at each tab is that tab, in the program's window.
TEST(RealProgramTabs, TheIdentityAtEachPageTabOfGtk3WidgetFactoryIsThatTab) {
  constexpr const char* kProgram = "/usr/bin/gtk3-widget-factory";
  if (::access(kProgram, X_OK) != 0) GTEST_SKIP() << kProgram << " is not installed (package gtk-3-examples)";
  std::shared_ptr<Connection> x;
  std::shared_ptr<Accessibility> accessibility;
  ASSERT_NO_FATAL_FAILURE(desktop_test::open_accessibility(x, accessibility));
  TestApp program;
  ASSERT_TRUE(program.start(kProgram));
  // Its window's tree, once its page tabs are on the bus.
  std::vector<Element> tabs;
  WindowHandle window = 0;
  ASSERT_TRUE(desktop_test::eventually([&] {
    Result<std::vector<Element>> tops = accessibility->top_level_elements();
    if (!tops.ok()) return false;
    for (const Element& top : *tops) {
      if (top.process_id != static_cast<uint32_t>(program.pid()) || top.native_window == 0 || top.ref == 0) continue;
      Found<ElementNode> tree = accessibility->window_element(top.native_window, kWholeTree);
      if (!tree.found()) continue;
      tabs.clear();
      std::vector<const ElementNode*> stack{&tree.value()};
      while (!stack.empty()) {
        const ElementNode* n = stack.back();
        stack.pop_back();
        if (n->element.control_type == control_type::kTabItem && n->element.clickable_point &&
            !n->element.name.empty()) {
          tabs.push_back(n->element);
        }
        for (const ElementNode& child : n->children) stack.push_back(&child);
      }
      window = top.native_window;
      if (!tabs.empty()) return true;
    }
    return false;
  }, 30s)) << "no page tab of the program was found";
  for (const Element& tab : tabs) {
    SCOPED_TRACE(tab.name);
    Found<ElementIdentity> id = accessibility->identity_at(*tab.clickable_point);
    ASSERT_TRUE(id.found()) << (id.failed() ? id.error() : "nothing at the point");
    EXPECT_EQ(id->element.control_type, control_type::kTabItem)
        << id->element.name << " " << path_of(id->path) << " at " << tab.clickable_point->x << "," << tab.clickable_point->y
        << " tab " << tab.rect.left << "," << tab.rect.top << "," << tab.rect.right << "," << tab.rect.bottom << " found "
        << id->element.rect.left << "," << id->element.rect.top << "," << id->element.rect.right << "," << id->element.rect.bottom;
    EXPECT_EQ(id->element.name, tab.name);
    EXPECT_EQ(id->window, window);
    ASSERT_FALSE(id->path.empty());
    EXPECT_EQ(id->path.back().control_type, control_type::kTabItem) << path_of(id->path);
  }
  program.stop();
}

}  // namespace
}  // namespace orvela::platform::x11
