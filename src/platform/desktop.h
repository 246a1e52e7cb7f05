// The desktop facility: the top-level windows of the user's session as the system sees them.
// For now it holds what the foreground-window helpers need; it grows with the recorder and the
// replay (input hook, injector, capture, accessibility tree, OCR).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orvela::platform {

// A top-level window handle (an HWND on Windows); 0 is never a window.
using WindowHandle = uint64_t;

// One top-level window as the window calls report it.
struct WindowInfo {
  WindowHandle handle = 0;
  // The window text (GetWindowTextW), whole and decoded to UTF-8; empty for an untitled window.
  std::string title;
  // The process that owns the window (GetWindowThreadProcessId).
  uint32_t process_id = 0;
  // The full path of that process's executable, and its file name; empty when unknown.
  std::string exe_path;
  std::string exe_name;
  // IsWindowVisible.
  bool visible = false;
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  // The window in the foreground (GetForegroundWindow); nothing when no window is.
  virtual std::optional<WindowInfo> foreground_window() = 0;

  // A window by its handle; nothing when the handle is no longer a window (IsWindow false).
  virtual std::optional<WindowInfo> window(WindowHandle handle) = 0;

  // The id of this process (GetCurrentProcessId).
  virtual uint32_t own_process_id() = 0;
};

}  // namespace orvela::platform
