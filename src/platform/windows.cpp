#include "platform/windows.h"

#include "base/text.h"

namespace orvela::platform {

std::string window_program_name(const WindowInfo& w) {
  if (std::string cls = text::trim(w.window_class); !cls.empty()) return cls;
  // The file name: after the last separator (a backslash, or a slash on a system that uses it).
  const std::string& exe = w.exe_name.empty() ? w.exe_path : w.exe_name;
  const size_t cut = exe.find_last_of("\\/");
  std::string name = cut == std::string::npos ? exe : exe.substr(cut + 1);
  if (name.size() > 4 && text::to_lower(name.substr(name.size() - 4)) == ".exe") name.resize(name.size() - 4);
  return name;
}

std::string window_program(const WindowInfo& w) { return text::to_lower(window_program_name(w)); }

std::string_view window_kind(const WindowInfo& w) {
  return w.owner != 0 || w.dialog_type ? kDialogWindowKind : kNormalWindowKind;
}

Found<WindowHandle> Windows::foreground_handle() {
  Found<WindowInfo> w = foreground_window();
  if (w.failed()) return Error{w.error()};
  if (w.none()) return kNone;
  return w->handle;
}

}  // namespace orvela::platform
