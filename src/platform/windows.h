// The windows facility: the top-level windows of the user's session as the window calls report
// them.
//
// Threads: every call may be made from any thread, several at once. None of them waits for
// another application (the answers come from the window manager's own bookkeeping), so they may
// be called on the input-hook thread too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/found.h"
#include "platform/geometry.h"

namespace orvela::platform {

// The failure text of activate_window on a desktop that cannot bring a window forward by itself
// (no window manager that takes activation requests).
inline constexpr std::string_view kActivationNotSupported = "not supported";

// A window handle (an HWND on Windows, an X11 window id on Linux); 0 is never a window.
using WindowHandle = uint64_t;

// One window as the window calls report it.
struct WindowInfo {
  WindowHandle handle = 0;
  // The window text (GetWindowTextW), whole and decoded to UTF-8; empty for an untitled window.
  std::string title;
  // The process that owns the window (GetWindowThreadProcessId).
  uint32_t process_id = 0;
  // The full path of that process's executable, and its file name; empty when unknown.
  std::string exe_path;
  std::string exe_name;
  // The window's class (the second string of its WM_CLASS on X11); empty when it has none or the
  // system has no such thing.
  std::string window_class;
  // IsWindowVisible.
  bool visible = false;
  // The window's rectangle on the screen (GetWindowRect).
  Rect rect;
  // The owner window (GetWindow with GW_OWNER; WM_TRANSIENT_FOR on X11); 0 for none.
  WindowHandle owner = 0;
  // Whether the window says it is a dialog by its type (_NET_WM_WINDOW_TYPE_DIALOG on X11).
  bool dialog_type = false;
};

// The kinds of window that window_kind tells apart.
inline constexpr std::string_view kDialogWindowKind = "dialog";
inline constexpr std::string_view kNormalWindowKind = "normal";

// A window's kind: kDialogWindowKind for a window that has an owner (WM_TRANSIENT_FOR) or is of
// the dialog type, else kNormalWindowKind.
std::string_view window_kind(const WindowInfo& w);

// The program a window belongs to: its class (trimmed), else its executable's file name without
// folder or a final ".exe" (letter case ignored), as written; empty when neither is known. Program
// names are compared ignoring letter case.
std::string window_program_name(const WindowInfo& w);

// window_program_name lower-cased.
std::string window_program(const WindowInfo& w);

class Windows {
 public:
  virtual ~Windows() = default;

  // The window in the foreground (GetForegroundWindow); none when no window is.
  virtual Found<WindowInfo> foreground_window() = 0;

  // The handle of the window in the foreground alone: foreground_window's handle, at a lower cost
  // where the desktop can tell it without reading the window.
  virtual Found<WindowHandle> foreground_handle();

  // A window by its handle; none when the handle is no longer a window (IsWindow false).
  virtual Found<WindowInfo> window(WindowHandle handle) = 0;

  // The window under a screen point (WindowFromPoint): the deepest window there, which may be a
  // child window; none when no window is under the point.
  virtual Found<WindowHandle> window_at(Point p) = 0;

  // The top-level window that holds the window (GetAncestor with GA_ROOT); for a top-level window
  // the window itself. None when the handle is no longer a window.
  virtual Found<WindowHandle> root_window(WindowHandle handle) = 0;

  // The owner window (GetWindow with GW_OWNER); none when the window has no owner or is no longer
  // a window.
  virtual Found<WindowHandle> owner_window(WindowHandle handle) = 0;

  // The window text, whole (GetWindowTextW); the empty text for an untitled window; none when
  // the handle is no longer a window.
  virtual Found<std::string> window_title(WindowHandle handle) = 0;

  // IsWindowVisible; none when the handle is no longer a window.
  virtual Found<bool> window_visible(WindowHandle handle) = 0;

  // The id of this process (GetCurrentProcessId). Never fails.
  virtual uint32_t own_process_id() = 0;

  // The top-level windows of the session, topmost first (EnumWindows): hidden ones, minimised
  // ones and those on other virtual desktops included. Bounded by the backend; a window that goes
  // away while the list is read is left out.
  virtual Result<std::vector<WindowInfo>> top_level_windows() = 0;

  // Asks for the window to come to the front with the keyboard focus: restored when minimised,
  // its virtual desktop made the current one when it is on another. Answers once the request was
  // made; whether the window came is seen in foreground_window. Fails with
  // kActivationNotSupported where the desktop cannot do this at all, and with another text when
  // this window cannot be activated (gone, hidden).
  virtual Status activate_window(WindowHandle handle) = 0;

  // Whether activate_window can work on this desktop as it is now (false where it would fail with
  // kActivationNotSupported).
  virtual bool can_activate_windows() = 0;
};

}  // namespace orvela::platform
