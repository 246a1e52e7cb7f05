// Which element of a window's tree a recorded click identity names.
#include "replay/target.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orvela::replay {
namespace {

using platform::Element;
using platform::ElementNode;
namespace ct = platform::control_type;

ElementNode node(int32_t type, std::string name, std::vector<ElementNode> children = {}, std::string label = {},
                 bool positioned = true) {
  Element e;
  e.control_type = type;
  e.name = std::move(name);
  e.label = std::move(label);
  // Shown on the screen as a facility gives it: its extents and a point to click (a window holds
  // its controls).
  if (positioned) {
    e.rect = type == ct::kWindow ? platform::Rect{0, 0, 400, 300} : platform::Rect{10, 10, 50, 30};
    e.clickable_point = platform::Point{(e.rect.left + e.rect.right) / 2, (e.rect.top + e.rect.bottom) / 2};
  }
  return ElementNode{e, std::move(children)};
}

store::ControlIdentity identity(std::string role, std::string name, std::string path, std::string label = {},
                                std::string id = {}) {
  return store::ControlIdentity{std::move(role), std::move(name), std::move(label), std::move(id), std::move(path)};
}

// A dialog: a pane with a caption, an entry labelled "Name", a second caption, an unnamed entry,
// two buttons named "OK" (one hidden, without a position) and a nested pane holding a third entry.
ElementNode dialog() {
  return node(ct::kWindow, "Visitor card",
              {node(ct::kPane, "",
                    {node(ct::kText, "Name"), node(ct::kEdit, "", {}, "Name"), node(ct::kText, "oK"),
                     node(ct::kEdit, ""), node(ct::kButton, "OK", {}, {}, false), node(ct::kButton, "OK"),
                     node(ct::kPane, "", {node(ct::kEdit, "")})})});
}

TEST(MatchIdentity, FindsTheRecordedControlAndNothingElse) {
  const ElementNode tree = dialog();
  const ElementNode& pane = tree.children[0];
  struct Case {
    const char* what;
    store::ControlIdentity id;
    const ElementNode* expected;
  };
  const std::vector<Case> cases = {
      {"by its label", identity("Edit", "", "Pane[0]/Edit[1]", "name"), &pane.children[1]},
      {"by its label, also away from its recorded place", identity("Edit", "", "Pane[0]/Edit[3]", "Name"),
       &pane.children[1]},
      {"an unnamed field by its place", identity("Edit", "", "Pane[0]/Edit[3]"), &pane.children[3]},
      {"a deeper unnamed field by its place", identity("Edit", "", "Pane[0]/Pane[6]/Edit[0]"),
       &pane.children[6].children[0]},
      {"by name: the button with a position", identity("Button", "OK", "Pane[0]/Button[4]"), &pane.children[5]},
      {"by name, letter case ignored", identity("Button", "oK", ""), &pane.children[5]},
      {"a field's caption words name no field", identity("Edit", "oK", "Pane[0]/Edit[3]"), nullptr},
      {"another role at the place", identity("Button", "", "Pane[0]/Edit[3]"), nullptr},
      {"a place whose levels have other roles", identity("Edit", "", "Button[0]/Edit[3]"), nullptr},
      {"a place past the children", identity("Edit", "", "Pane[0]/Edit[9]"), nullptr},
      {"a place with its parent's count of children", identity("Edit", "", "Pane[0/1]/Edit[3/7]"), &pane.children[3]},
      {"a place whose parent has another count of children (a field more or less)",
       identity("Edit", "", "Pane[0/1]/Edit[3/8]"), nullptr},
      {"a window is never a target", identity("Window", "Visitor card", ""), nullptr},
      {"an unknown role names nothing", identity("", "OK", ""), nullptr},
      {"no name and no place", identity("Edit", "", ""), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(match_identity(tree, c.id), c.expected);
  }
}

TEST(MatchIdentity, OfSeveralWithTheNameTheOneAtTheRecordedPlaceWins) {
  const ElementNode tree =
      node(ct::kWindow, "Files", {node(ct::kButton, "Open"), node(ct::kPane, "", {node(ct::kButton, "Open")})});
  EXPECT_EQ(match_identity(tree, identity("Button", "Open", "Pane[1]/Button[0]")), &tree.children[1].children[0]);
  EXPECT_EQ(match_identity(tree, identity("Button", "Open", "")), &tree.children[0]);
}

// An element the toolkit does not show where a click can reach it is never the target: it is
// opened through the control that shows it.
TEST(MatchIdentity, AnElementHiddenOffTheScreenOrOutsideItsWindowIsNoTarget) {
  constexpr int32_t kMenu = 50009;
  constexpr int32_t kOff = -2147483647;
  struct Case {
    const char* what;
    platform::Rect rect;
    std::optional<platform::Point> point;  // the point to click the facility gives (none: hidden)
    bool in_menu;                           // shown in a pop-up menu
    bool target;
  };
  const Case cases[] = {
      {"shown inside its window", {10, 10, 50, 30}, platform::Point{30, 20}, false, true},
      {"hidden (no point to click)", {10, 10, 50, 30}, std::nullopt, false, false},
      {"a closed menu's item, hidden", {kOff, kOff, kOff + 40, kOff + 20}, std::nullopt, true, false},
      {"off the screen with a point", {kOff, kOff, kOff + 40, kOff + 20}, platform::Point{kOff + 20, kOff + 10},
       true, false},
      {"empty extents", {10, 10, 10, 10}, platform::Point{10, 10}, false, false},
      {"outside its window", {500, 400, 540, 420}, platform::Point{520, 410}, false, false},
      {"an open menu's item below its window", {20, 320, 120, 340}, platform::Point{70, 330}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ElementNode item = node(ct::kMenuItem, "Delete");
    item.element.rect = c.rect;
    item.element.clickable_point = c.point;
    ElementNode item_at_place = item;
    item_at_place.element.name.clear();
    const ElementNode tree =
        c.in_menu ? node(ct::kWindow, "Form", {node(kMenu, "Edit", {item}), node(kMenu, "More", {item_at_place})})
                  : node(ct::kWindow, "Form", {item, item_at_place});
    const ElementNode* by_name = match_identity(tree, identity("MenuItem", "Delete", ""));
    const ElementNode* by_place =
        match_identity(tree, identity("MenuItem", "", c.in_menu ? "Menu[1]/MenuItem[0]" : "MenuItem[1]"));
    EXPECT_EQ(by_name != nullptr, c.target);
    EXPECT_EQ(by_place != nullptr, c.target);
    EXPECT_EQ(shown_as_target(item.element, tree.element.rect, c.in_menu), c.target);
  }
}

TEST(MatchIdentity, PathsReadBackAsWritten) {
  const std::vector<platform::PathStep> path = {{ct::kPane, 0, 0}, {0, 12, 13}, {ct::kEdit, 3, 4}};
  EXPECT_EQ(platform::path_text(path), "Pane[0]/[12/13]/Edit[3/4]");
  EXPECT_EQ(platform::parse_path_text("Pane[0]/[12/13]/Edit[3/4]"), path);
  for (const char* bad : {"Pane", "Pane[]", "Pane[x]", "Pane[0]Edit[1]", "Nothing[0]", "Pane[0]/", "Pane[-1]",
                          "Edit[1/]", "Edit[/4]", "Edit[4/4]", "Edit[1/4/5]"}) {
    EXPECT_FALSE(platform::parse_path_text(bad).has_value()) << bad;
  }
  std::string deep;
  for (int i = 0; i < 65; ++i) deep += (i ? "/" : "") + std::string("Pane[0]");
  EXPECT_FALSE(platform::parse_path_text(deep).has_value()) << "deeper than kept";
}

}  // namespace
}  // namespace orvela::replay

namespace orvela::replay {
namespace {

// What the person reads of a control names it by its role and its name, never by its automation id
// or its place in the tree; the log keeps them.
TEST(DescribeIdentity, ThePersonReadsRoleAndNameTheLogAlsoIdAndPlace) {
  struct Case {
    store::ControlIdentity id;
    std::string for_person;
    std::string in_log;
  };
  const Case cases[] = {
      {{"Button", "Save", "", "btnSave", "Pane[0/1]/Button[2/3]"}, "Button 'Save'", "Button 'btnSave'"},
      {{"Edit", "", "Name", "", "Pane[0/1]/Edit[1/4]"}, "Edit labelled 'Name'", "Edit labelled 'Name'"},
      {{"Tab", "", "", "", "Pane[0/1]/Tab[4/6]"}, "Tab", "Tab at Pane[0/1]/Tab[4/6]"},
      {{"Edit", "", "", "searchBox", "Pane[0/1]/Edit[0/1]"}, "Edit", "Edit 'searchBox'"},
      {{"", "\x1b[2J", "", "", ""}, "control '\\u{1b}[2J'", "control '\\u{1b}[2J'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe_for_person(c.id), c.for_person) << c.in_log;
    EXPECT_EQ(describe_identity(c.id), c.in_log);
  }
}

}  // namespace
}  // namespace orvela::replay

namespace orvela::replay {
namespace {

platform::ElementIdentity focused(int32_t type, std::string name, std::string path, std::string label = {},
                                  std::string id = {}) {
  platform::Element e;
  e.control_type = type;
  e.name = std::move(name);
  e.label = std::move(label);
  e.automation_id = std::move(id);
  platform::ElementIdentity out{e, {}, 0};
  if (!path.empty()) out.path = *platform::parse_path_text(path);
  return out;
}

// The focused control is the one a typing step's keys went to only when it has the recorded role
// and either the recorded automation id, or (known by no id) the recorded place or the recorded
// name or label.
TEST(FocusFits, OnlyTheRecordedControlHoldsTheFocus) {
  struct Case {
    const char* what;
    platform::ElementIdentity focus;
    store::ControlIdentity target;
    bool fits;
  };
  const std::vector<Case> cases = {
      {"the file name field by its label", focused(ct::kEdit, "", "Pane[0/2]/Edit[1/3]", "Name"),
       identity("Edit", "", "Pane[0/2]/Edit[1/3]", "Name"), true},
      {"the search field of the same dialog", focused(ct::kEdit, "Search", "Pane[0/2]/Edit[0/3]"),
       identity("Edit", "", "Pane[0/2]/Edit[1/3]", "Name"), false},
      {"a menu item left open", focused(ct::kMenuItem, "Undo", "Menu[0/1]/MenuItem[0/4]"),
       identity("Edit", "", "Pane[0/2]/Edit[1/3]", "Name"), false},
      {"by automation id, letter case ignored", focused(ct::kEdit, "x", "", "", "Body"),
       identity("Edit", "y", "", "", "body"), true},
      {"by name", focused(ct::kEdit, "Message", ""), identity("Edit", "message", "Pane[0]/Edit[0]"), true},
      {"another role of the same name", focused(ct::kButton, "Message", ""), identity("Edit", "Message", ""), false},
      {"an unnamed field at its place", focused(ct::kEdit, "", "Pane[0/1]/Edit[3/6]"),
       identity("Edit", "", "Pane[0/1]/Edit[3/6]"), true},
      {"an unnamed field at another place", focused(ct::kEdit, "", "Pane[0/1]/Edit[1/6]"),
       identity("Edit", "", "Pane[0/1]/Edit[3/6]"), false},
      {"an unnamed field whose place is not known", focused(ct::kEdit, "", ""),
       identity("Edit", "", "Pane[0/1]/Edit[3/6]"), false},
      {"a page tab at its place, its document's name changed since",
       focused(ct::kTabItem, "Untitled", "Pane[0/5]/Tab[3/4]/TabItem[0/3]"),
       identity("TabItem", "*Untitled", "Pane[0/5]/Tab[3/4]/TabItem[0/3]"), true},
      {"a labelled field at its place, its label changed since", focused(ct::kEdit, "", "Pane[0/2]/Edit[1/3]", "Nom"),
       identity("Edit", "", "Pane[0/2]/Edit[1/3]", "Name"), true},
      {"another page tab of that name", focused(ct::kTabItem, "Untitled", "Pane[0/5]/Tab[3/4]/TabItem[1/3]"),
       identity("TabItem", "*Untitled", "Pane[0/5]/Tab[3/4]/TabItem[0/3]"), false},
      {"another automation id at the place", focused(ct::kEdit, "x", "Pane[0/1]/Edit[3/6]", "", "subject"),
       identity("Edit", "x", "Pane[0/1]/Edit[3/6]", "", "body"), false},
      {"a window without a focused control", focused(ct::kWindow, "*Untitled", ""), identity("Window", "Untitled", ""),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(focus_fits(c.focus, c.target), c.fits);
  }
}

}  // namespace
}  // namespace orvela::replay
