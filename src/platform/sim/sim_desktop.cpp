#include "platform/sim/sim_desktop.h"

namespace orvela::platform::sim {

SimDesktop::SimDesktop(uint32_t own_process_id) : own_pid_(own_process_id) {}

std::optional<WindowInfo> SimDesktop::foreground_window() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!foreground_) return std::nullopt;
  auto it = windows_.find(*foreground_);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::optional<WindowInfo> SimDesktop::window(WindowHandle handle) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = windows_.find(handle);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

uint32_t SimDesktop::own_process_id() {
  std::lock_guard<std::mutex> lock(mu_);
  return own_pid_;
}

WindowHandle SimDesktop::open_window(WindowInfo window) {
  std::lock_guard<std::mutex> lock(mu_);
  if (window.handle == 0) {
    while (windows_.contains(next_handle_)) next_handle_ += 4;
    window.handle = next_handle_;
    next_handle_ += 4;
  }
  const WindowHandle h = window.handle;
  windows_[h] = std::move(window);
  return h;
}

void SimDesktop::close_window(WindowHandle handle) {
  std::lock_guard<std::mutex> lock(mu_);
  windows_.erase(handle);
  if (foreground_ == handle) foreground_.reset();
}

void SimDesktop::focus(WindowHandle handle) {
  std::lock_guard<std::mutex> lock(mu_);
  if (windows_.contains(handle)) {
    foreground_ = handle;
  } else {
    foreground_.reset();
  }
}

void SimDesktop::clear_foreground() {
  std::lock_guard<std::mutex> lock(mu_);
  foreground_.reset();
}

void SimDesktop::set_title(WindowHandle handle, std::string title) {
  std::lock_guard<std::mutex> lock(mu_);
  if (auto it = windows_.find(handle); it != windows_.end()) it->second.title = std::move(title);
}

void SimDesktop::set_visible(WindowHandle handle, bool visible) {
  std::lock_guard<std::mutex> lock(mu_);
  if (auto it = windows_.find(handle); it != windows_.end()) it->second.visible = visible;
}

}  // namespace orvela::platform::sim
