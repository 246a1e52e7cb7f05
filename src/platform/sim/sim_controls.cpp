#include "platform/sim/sim_controls.h"

#include <algorithm>

#include "base/text.h"
#include "base/utf8.h"
#include "platform/sim/sim_font.h"

namespace orvela::platform::sim {

bool is_editable_type(int32_t type) {
  return type == control_type::kEdit || type == control_type::kDocument;
}

bool is_activatable_type(int32_t type) {
  switch (type) {
    case control_type::kButton:
    case control_type::kCheckBox:
    case control_type::kHyperlink:
    case control_type::kListItem:
    case control_type::kMenuItem:
    case control_type::kRadioButton:
    case control_type::kTabItem:
    case control_type::kSplitButton:
    case control_type::kComboBox:
      return true;
    default:
      return false;
  }
}

bool is_focusable(const Control& c) {
  if (c.focusable) return *c.focusable;
  return is_editable_type(c.control_type) || is_activatable_type(c.control_type);
}

std::string accessible_name(const Control& c) {
  if (!c.name.empty() || is_editable_type(c.control_type) || c.password) return c.name;
  return c.text;
}

std::optional<int32_t> control_type_of(std::string_view name) { return control_type_id(name); }

std::string file_name_of(std::string_view path) {
  const size_t cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

namespace {

std::string without_exe(const std::string& lower_name) {
  if (lower_name.size() > 4 && lower_name.ends_with(".exe")) return lower_name.substr(0, lower_name.size() - 4);
  return lower_name;
}

}  // namespace

bool file_name_matches(std::string_view path, std::string_view name) {
  const std::string wanted = without_exe(text::to_lower(name));
  if (wanted.empty()) return false;
  return wanted == without_exe(text::to_lower(file_name_of(path)));
}

bool app_matches(const AppSpec& app, std::string_view program) {
  if (program.empty()) return false;
  if (program == app.exe_path) return true;
  const std::string name = file_name_of(program);
  if (file_name_matches(app.exe_path, name)) return true;
  return std::any_of(app.aliases.begin(), app.aliases.end(),
                     [&](const std::string& alias) { return file_name_matches(alias, name); });
}

bool program_matches(const ProgramSpec& declared, std::string_view program) {
  if (program.empty()) return false;
  return program == declared.program || file_name_matches(declared.program, file_name_of(program));
}

int32_t title_bar_height(uint32_t text_scale) {
  return static_cast<int32_t>(font::kCellHeight * text_scale + 8);
}

Rect client_rect(const Rect& window, uint32_t text_scale) {
  Rect c{window.left + 1, window.top + 1 + title_bar_height(text_scale), window.right - 1, window.bottom - 1};
  if (c.bottom < c.top) c.bottom = c.top;
  if (c.right < c.left) c.right = c.left;
  return c;
}

Rect offset_rect(const Rect& r, int32_t dx, int32_t dy) {
  return Rect{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

Rect intersect(const Rect& a, const Rect& b) {
  Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

bool is_empty(const Rect& r) { return r.right <= r.left || r.bottom <= r.top; }

std::string masked(std::string_view text) { return std::string(utf8::count(text), '*'); }

}  // namespace orvela::platform::sim
