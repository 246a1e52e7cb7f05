#include "replay/target.h"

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

bool has_position(const platform::Element& e) {
  return e.clickable_point.has_value() || (e.rect.width() > 0 && e.rect.height() > 0);
}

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
    case By::place: return false;
  }
  return false;
}

void gather(const platform::ElementNode& node, int32_t type, const store::ControlIdentity& id, By by,
            std::vector<const platform::ElementNode*>& out, uint32_t depth) {
  if (depth > kMaxFindDepth) return;
  const platform::Element& e = node.element;
  if (depth > 0 && e.control_type == type && has_position(e) && carries(e, id, by)) out.push_back(&node);
  for (const platform::ElementNode& child : node.children) gather(child, type, id, by, out, depth + 1);
}

}  // namespace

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
  if (by == By::place) {
    if (!at_path || at_path->element.control_type != type || !has_position(at_path->element)) return nullptr;
    return at_path;
  }
  std::vector<const platform::ElementNode*> candidates;
  gather(window, type, id, by, candidates, 0);
  if (candidates.empty()) return nullptr;
  for (const platform::ElementNode* c : candidates) {
    if (c == at_path) return c;
  }
  return candidates.front();
}

bool focus_fits(const platform::ElementIdentity& focused, const store::ControlIdentity& id) {
  const platform::Element& e = focused.element;
  if (platform::control_type_name(e.control_type) != text::trim(id.role)) return false;
  if (e.control_type == platform::control_type::kWindow) return true;
  const By by = known_by(id);
  if (by != By::place) return carries(e, id, by);
  return !focused.path.empty() && !text::trim(id.path).empty() && platform::path_text(focused.path) == text::trim(id.path);
}

std::optional<FoundControl> find_recorded_control(const platform::Platform& p, AccessibilitySearch& search,
                                                  const store::ControlIdentity& id, const store::AppName& app) {
  if (!p.accessibility || !names_a_control(id)) return std::nullopt;
  auto tops = search.workers().ask(
      [accessibility = p.accessibility] { return accessibility->top_level_elements(); }, kTargetSearchBound);
  if (!tops || !tops->ok()) return std::nullopt;
  for (const platform::Element& top : tops->value()) {
    const platform::WindowHandle window = top.native_window;
    if (window == 0 || is_own_element(p, top) || !belongs_to_app(p, window, app)) continue;
    const std::optional<platform::ElementNode> tree =
        accessibility_window_tree(p, search.workers(), window, kMaxFindDepth, kTargetSearchBound);
    if (!tree) continue;
    if (const platform::ElementNode* found = match_identity(*tree, id)) return FoundControl{found->element, window};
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
