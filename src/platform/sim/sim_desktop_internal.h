// What the files of the simulated desktop (sim_desktop*.cpp) share: the finders of the control
// trees, the model's text bound, the size of the call log and the early return of a failing
// facility. Private to those files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "platform/sim/sim_desktop.h"

namespace orvela::platform::sim {

inline constexpr size_t kMaxCalls = 512;

// ---- Control trees ------------------------------------------------------------------------------

inline Control* find_by_id(std::vector<Control>& controls, uint32_t id) {
  for (Control& c : controls) {
    if (c.id == id) return &c;
    if (Control* hit = find_by_id(c.children, id)) return hit;
  }
  return nullptr;
}

inline Control* find_by_field(std::vector<Control>& controls, std::string_view key, bool by_id) {
  for (Control& c : controls) {
    if ((by_id ? c.automation_id : c.name) == key) return &c;
    if (Control* hit = find_by_field(c.children, key, by_id)) return hit;
  }
  return nullptr;
}

// By automation id first, then by name; an empty key finds nothing.
inline Control* find_by_key(std::vector<Control>& controls, std::string_view key) {
  if (key.empty()) return nullptr;
  if (Control* c = find_by_field(controls, key, true)) return c;
  return find_by_field(controls, key, false);
}

// The focusable, enabled, visible controls in tree order (none below a hidden control).
inline void collect_focusable(std::vector<Control>& controls, std::vector<Control*>& out) {
  for (Control& c : controls) {
    if (!c.visible) continue;
    if (c.enabled && is_focusable(c)) out.push_back(&c);
    collect_focusable(c.children, out);
  }
}

// A text held to the model's bound, cut at a character boundary.
inline std::string bounded(std::string_view text) {
  return std::string(utf8::cut(text, SimDesktop::kMaxText));
}

inline std::string point_text(Point p) { return std::to_string(p.x) + "," + std::to_string(p.y); }

inline bool is_multiline(const Control& c) { return c.multiline || c.control_type == control_type::kDocument; }

}  // namespace orvela::platform::sim

#define ORVELA_SIM_FAIL(facility)                                          \
  do {                                                                     \
    if (auto e = failure_locked(Facility::facility)) return err(*e);       \
  } while (0)
