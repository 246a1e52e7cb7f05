#include "platform/accessibility.h"

#include <array>
#include <charconv>

namespace orvela::platform {

std::string_view control_type_name(int32_t id) {
  static constexpr std::array<std::string_view, 41> kNames = {
      "Button",    "Calendar",    "CheckBox",     "ComboBox",   "Edit",        "Hyperlink",
      "Image",     "ListItem",    "List",         "Menu",       "MenuBar",     "MenuItem",
      "ProgressBar", "RadioButton", "ScrollBar",  "Slider",     "Spinner",     "StatusBar",
      "Tab",       "TabItem",     "Text",         "ToolBar",    "ToolTip",     "Tree",
      "TreeItem",  "Custom",      "Group",        "Thumb",      "DataGrid",    "DataItem",
      "Document",  "SplitButton", "Window",       "Pane",       "Header",      "HeaderItem",
      "Table",     "TitleBar",    "Separator",    "SemanticZoom", "AppBar",
  };
  if (id < control_type::kButton || id > control_type::kAppBar) return {};
  return kNames[static_cast<size_t>(id - control_type::kButton)];
}

std::optional<int32_t> control_type_id(std::string_view name) {
  for (int32_t id = control_type::kButton; id <= control_type::kAppBar; ++id) {
    if (control_type_name(id) == name) return id;
  }
  return std::nullopt;
}

std::string path_text(const std::vector<PathStep>& path) {
  std::string out;
  for (const PathStep& step : path) {
    if (!out.empty()) out += '/';
    out += control_type_name(step.control_type);
    out += '[' + std::to_string(step.index);
    if (step.siblings != 0) out += '/' + std::to_string(step.siblings);
    out += ']';
  }
  return out;
}

std::optional<std::vector<PathStep>> parse_path_text(std::string_view text) {
  std::vector<PathStep> out;
  if (text.empty()) return out;
  size_t at = 0;
  for (;;) {
    if (out.size() == kMaxPathDepth) return std::nullopt;
    const size_t open = text.find('[', at);
    if (open == std::string_view::npos) return std::nullopt;
    const size_t close = text.find(']', open);
    if (close == std::string_view::npos || close == open + 1) return std::nullopt;
    PathStep step;
    const std::string_view type = text.substr(at, open - at);
    if (!type.empty()) {
      const std::optional<int32_t> id = control_type_id(type);
      if (!id) return std::nullopt;
      step.control_type = *id;
    }
    const char* first = text.data() + open + 1;
    const char* last = text.data() + close;
    const auto r = std::from_chars(first, last, step.index);
    if (r.ec != std::errc() || r.ptr == first) return std::nullopt;
    if (r.ptr != last) {
      if (*r.ptr != '/') return std::nullopt;
      const auto c = std::from_chars(r.ptr + 1, last, step.siblings);
      if (c.ec != std::errc() || c.ptr != last || c.ptr == r.ptr + 1 || step.index >= step.siblings) return std::nullopt;
    }
    out.push_back(step);
    if (close + 1 == text.size()) return out;
    if (text[close + 1] != '/') return std::nullopt;
    at = close + 2;
  }
}

}  // namespace orvela::platform
