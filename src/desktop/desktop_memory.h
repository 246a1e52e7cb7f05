// What the system keeps of the desktop from one question to the next: the window that recording
// and replay last took for the one in front, and the primary screen's size as first measured.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/windows.h"

namespace orvela::desktop {

// One per application: the application creates it and hands the same one to the recording, the
// replay and the patterns, which all ask target_window and primary_screen_size through it. Safe to
// use from any thread.
class DesktopMemory {
 public:
  DesktopMemory() = default;
  DesktopMemory(const DesktopMemory&) = delete;
  DesktopMemory& operator=(const DesktopMemory&) = delete;

  // The last window that target_window chose; 0 for none.
  platform::WindowHandle last_target_window() const { return last_target_window_.load(); }
  void remember_target_window(platform::WindowHandle window) { last_target_window_.store(window); }
  // A new recording begins with no window remembered.
  void forget_target_window() { last_target_window_.store(0); }

  // The primary screen's size as first measured; nothing until a measure was kept.
  std::optional<std::pair<uint32_t, uint32_t>> screen_size() const {
    std::lock_guard<std::mutex> lock(mu_);
    return screen_size_;
  }
  // Keeps the measured size unless one is kept already: the first one stays.
  void keep_screen_size(std::pair<uint32_t, uint32_t> measured) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!screen_size_) screen_size_ = measured;
  }

 private:
  std::atomic<platform::WindowHandle> last_target_window_{0};
  mutable std::mutex mu_;
  std::optional<std::pair<uint32_t, uint32_t>> screen_size_;
};

}  // namespace orvela::desktop
