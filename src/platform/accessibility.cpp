#include "platform/accessibility.h"

#include <array>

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

}  // namespace orvela::platform
