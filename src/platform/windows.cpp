#include "platform/windows.h"

#include "base/text.h"

namespace orvela::platform {

std::string window_program(const WindowInfo& w) {
  if (!text::trim(w.window_class).empty()) return text::to_lower(w.window_class);
  // The file name: after the last separator (a backslash, or a slash on a system that uses it).
  const std::string& exe = w.exe_name.empty() ? w.exe_path : w.exe_name;
  const size_t cut = exe.find_last_of("\\/");
  std::string name = text::to_lower(cut == std::string::npos ? exe : exe.substr(cut + 1));
  if (name.size() > 4 && name.ends_with(".exe")) name.resize(name.size() - 4);
  return name;
}

Found<WindowHandle> Windows::foreground_handle() {
  Found<WindowInfo> w = foreground_window();
  if (w.failed()) return Error{w.error()};
  if (w.none()) return kNone;
  return w->handle;
}

}  // namespace orvela::platform
