// Simulated desktop: top-level windows held in memory, one of which a test puts in the
// foreground.
#pragma once

#include <map>
#include <mutex>
#include <optional>

#include "platform/desktop.h"

namespace orvela::platform::sim {

class SimDesktop final : public Desktop {
 public:
  // The process id that the simulated program itself runs as.
  static constexpr uint32_t kOwnProcessId = 1000;

  explicit SimDesktop(uint32_t own_process_id = kOwnProcessId);

  std::optional<WindowInfo> foreground_window() override;
  std::optional<WindowInfo> window(WindowHandle handle) override;
  uint32_t own_process_id() override;

  // Adds a top-level window, or replaces the one with the same handle. A handle of 0 gets the
  // next free handle. Returns the window's handle. The foreground does not change.
  WindowHandle open_window(WindowInfo window);
  // Removes a window; when it was in the foreground, no window is.
  void close_window(WindowHandle handle);
  // Puts a window in the foreground; an unknown handle leaves no window there.
  void focus(WindowHandle handle);
  // Leaves no window in the foreground.
  void clear_foreground();

  void set_title(WindowHandle handle, std::string title);
  void set_visible(WindowHandle handle, bool visible);

 private:
  std::mutex mu_;
  uint32_t own_pid_;
  WindowHandle next_handle_ = 0x10000;
  std::map<WindowHandle, WindowInfo> windows_;
  std::optional<WindowHandle> foreground_;
};

}  // namespace orvela::platform::sim
