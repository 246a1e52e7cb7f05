#include "replay/target.h"

#include <algorithm>
#include <vector>

#include "base/log.h"
#include "base/text.h"
#include "desktop/accessibility_worker.h"
#include "replay/gate.h"
#include "replay/accessibility_elements.h"

namespace orvela::replay {
namespace {

// How long the top-level list and each window's tree may take.
constexpr std::chrono::milliseconds kTargetSearchBound{3000};

std::string identity_text(std::string_view s) { return text::to_lower(text::trim(s)); }

// Where a toolkit puts an element that is not on the screen (a closed menu's item).
constexpr int32_t kOffScreen = -2147483647;
// The control type of a menu (UIA_MenuControlTypeId).
constexpr int32_t kMenuType = 50009;

// The node a path leads to from the window, each level's control type checked where both are
// known; null when the tree has no such node.
const platform::ElementNode* follow(const platform::ElementNode& window, const std::vector<platform::PathStep>& path) {
  const platform::ElementNode* at = &window;
  for (const platform::PathStep& step : path) {
    if (step.index >= at->children.size()) return nullptr;
    if (step.siblings != 0 && step.siblings != at->children.size()) return nullptr;
    at = &at->children[step.index];
    const int32_t type = at->element.control_type;
    if (step.control_type != 0 && type != 0 && type != step.control_type) return nullptr;
  }
  return at;
}

// The text the identity is known by, and which of the element's texts it is compared with.
enum class By { id, name, label, place };

By known_by(const store::ControlIdentity& id) {
  if (!text::trim(id.id).empty()) return By::id;
  if (!text::trim(id.name).empty()) return By::name;
  if (!text::trim(id.label).empty()) return By::label;
  return By::place;
}

bool carries(const platform::Element& e, const store::ControlIdentity& id, By by) {
  switch (by) {
    case By::id: return identity_text(e.automation_id) == identity_text(id.id);
    case By::name: return identity_text(e.name) == identity_text(id.name);
    case By::label: return text::trim(e.name).empty() && identity_text(e.label) == identity_text(id.label);
    case By::place: return true;
  }
  return false;
}

// The elements of the type that carry the identity and may be targets, in tree order.
void gather(const platform::ElementNode& node, const platform::Rect& window, bool in_popup, int32_t type,
            const store::ControlIdentity& id, By by, std::vector<const platform::ElementNode*>& out,
            uint32_t depth) {
  if (depth > kMaxFindDepth) return;
  const platform::Element& e = node.element;
  if (depth > 0 && e.control_type == type && shown_as_target(e, window, in_popup) && carries(e, id, by)) {
    out.push_back(&node);
  }
  const bool below_popup = in_popup || (depth > 0 && opens_popup(e.control_type));
  for (const platform::ElementNode& child : node.children) {
    gather(child, window, below_popup, type, id, by, out, depth + 1);
  }
}

}  // namespace

bool opens_popup(int32_t control_type) {
  return control_type == kMenuType || control_type == platform::control_type::kMenuItem ||
         control_type == platform::control_type::kComboBox;
}

bool shown_as_target(const platform::Element& e, const platform::Rect& window, bool in_popup) {
  if (!e.clickable_point || e.rect.width() <= 0 || e.rect.height() <= 0) return false;
  if (e.rect.left <= kOffScreen || e.rect.top <= kOffScreen) return false;
  const platform::Point at = *e.clickable_point;
  if (at.x <= kOffScreen || at.y <= kOffScreen) return false;
  if (in_popup || window.width() <= 0 || window.height() <= 0) return true;
  // The far edges count inside, as the accessibility rectangles give them.
  return at.x >= window.left && at.x <= window.right && at.y >= window.top && at.y <= window.bottom;
}

bool names_a_control(const store::ControlIdentity& id) {
  const std::optional<int32_t> type = platform::control_type_id(id.role);
  return type && *type != platform::control_type::kWindow;
}

const platform::ElementNode* match_identity(const platform::ElementNode& window, const store::ControlIdentity& id) {
  if (!names_a_control(id)) return nullptr;
  const int32_t type = *platform::control_type_id(id.role);
  const std::optional<std::vector<platform::PathStep>> path = platform::parse_path_text(id.path);
  const platform::ElementNode* at_path = path && !path->empty() ? follow(window, *path) : nullptr;
  const By by = known_by(id);
  std::vector<const platform::ElementNode*> candidates;
  if (by == By::place) {
    // The element at the path, when it is one that may be a target.
    if (!at_path || at_path->element.control_type != type) return nullptr;
    gather(window, window.element.rect, false, type, id, By::place, candidates, 0);
    return std::find(candidates.begin(), candidates.end(), at_path) != candidates.end() ? at_path : nullptr;
  }
  gather(window, window.element.rect, false, type, id, by, candidates, 0);
  if (candidates.empty()) return nullptr;
  for (const platform::ElementNode* c : candidates) {
    if (c == at_path) return c;
  }
  return candidates.front();
}

const platform::ElementNode* match_identity_at_place(const platform::ElementNode& window,
                                                     const store::ControlIdentity& id) {
  if (!names_a_control(id)) return nullptr;
  const std::optional<std::vector<platform::PathStep>> path = platform::parse_path_text(id.path);
  if (!path || path->empty()) return nullptr;
  const platform::ElementNode* at_path = follow(window, *path);
  if (!at_path) return nullptr;
  const int32_t type = *platform::control_type_id(id.role);
  std::vector<const platform::ElementNode*> candidates;
  gather(window, window.element.rect, false, type, id, known_by(id), candidates, 0);
  return std::find(candidates.begin(), candidates.end(), at_path) != candidates.end() ? at_path : nullptr;
}

bool focus_fits(const platform::ElementIdentity& focused, const store::ControlIdentity& id) {
  const platform::Element& e = focused.element;
  if (platform::control_type_name(e.control_type) != text::trim(id.role)) return false;
  if (e.control_type == platform::control_type::kWindow) return true;
  const By by = known_by(id);
  const bool at_place =
      !focused.path.empty() && !text::trim(id.path).empty() && platform::path_text(focused.path) == text::trim(id.path);
  if (by == By::id || by == By::place) return by == By::id ? carries(e, id, by) : at_place;
  // A control at its recorded place is that control whatever its name says now: a field's name may
  // follow its text, and a page tab's the document it shows ("Untitled", then "*Untitled").
  return at_place || carries(e, id, by);
}

std::optional<FoundControl> find_recorded_control(const platform::Platform& p, AccessibilitySearch& search,
                                                  const store::ControlIdentity& id, const store::AppName& app,
                                                  std::string_view window_title) {
  if (!p.accessibility || !names_a_control(id)) return std::nullopt;
  const std::string step_title(text::trim(window_title));
  auto tops = search.workers().ask(
      [accessibility = p.accessibility] { return accessibility->top_level_elements(); }, kTargetSearchBound);
  if (!tops || !tops->ok()) return std::nullopt;
  for (const platform::Element& top : tops->value()) {
    const platform::WindowHandle window = top.native_window;
    if (window == 0 || is_own_element(p, top) || !belongs_to_app(p, window, app)) continue;
    const std::optional<platform::ElementNode> tree =
        accessibility_window_tree(p, search.workers(), window, kMaxFindDepth, kTargetSearchBound);
    if (!tree) continue;
    bool same_window = step_title.empty();
    if (!same_window && p.windows) {
      const auto info = p.windows->window(window);
      // An untitled top level is a pop-up (a menu, a combo's list) the step's window opened.
      same_window = info && (text::trim(info->title).empty() || text::trim(info->title) == step_title);
    }
    const platform::ElementNode* found = same_window ? match_identity(*tree, id) : match_identity_at_place(*tree, id);
    if (found) return FoundControl{found->element, window};
  }
  return std::nullopt;
}

std::string describe_identity(const store::ControlIdentity& id) {
  std::string out = id.role.empty() ? std::string("control") : id.role;
  switch (known_by(id)) {
    case By::id: return out + " '" + text::escape_controls(id.id) + "'";
    case By::name: return out + " '" + text::escape_controls(id.name) + "'";
    case By::label: return out + " labelled '" + text::escape_controls(id.label) + "'";
    case By::place: return out + " at " + (id.path.empty() ? std::string("an unknown place") : text::escape_controls(id.path));
  }
  return out;
}

std::string describe_for_person(const store::ControlIdentity& id) {
  std::string out = id.role.empty() ? std::string("control") : id.role;
  if (!text::trim(id.name).empty()) return out + " '" + text::escape_controls(id.name) + "'";
  if (!text::trim(id.label).empty()) return out + " labelled '" + text::escape_controls(id.label) + "'";
  return out;
}

}  // namespace orvela::replay
