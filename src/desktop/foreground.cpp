#include "desktop/foreground.h"

#include <memory>

#include "base/text.h"
#include "platform/platform.h"

namespace orvela::desktop {
namespace {

// A window title as the system gives it into 512 UTF-16 units: at most 511 units.
constexpr size_t kTitleUnits = 511;

}  // namespace

std::optional<platform::WindowHandle> target_window(const platform::Platform& p, DesktopMemory& memory) {
  const std::shared_ptr<platform::Windows>& w = p.windows;
  if (!w) return std::nullopt;
  // A failed call counts as no window, as a foreground or window query that gives nothing.
  if (auto fg = w->foreground_window(); fg && fg->handle != 0 &&
                                        fg->process_id != w->own_process_id() && fg->visible &&
                                        !fg->title.empty()) {
    memory.remember_target_window(fg->handle);
    return fg->handle;
  }
  const platform::WindowHandle last = memory.last_target_window();
  if (last != 0) {
    if (auto visible = w->window_visible(last); visible && *visible) return last;
  }
  return std::nullopt;
}

std::optional<std::string> read_window_title(platform::Windows& windows,
                                             platform::WindowHandle handle) {
  auto title = windows.window_title(handle);
  if (!title) return std::nullopt;
  std::u16string units = text::to_utf16(*title);
  if (units.size() > kTitleUnits) units.resize(kTitleUnits);
  if (units.empty()) return std::nullopt;
  return text::from_utf16(units);
}

std::optional<std::string> read_window_kind(platform::Windows& windows, platform::WindowHandle handle) {
  auto info = windows.window(handle);
  if (!info) return std::nullopt;
  return std::string(platform::window_kind(*info));
}

std::optional<std::string> foreground_window_title(const platform::Platform& p, DesktopMemory& memory) {
  auto handle = target_window(p, memory);
  if (!handle || !p.windows) return std::nullopt;
  return read_window_title(*p.windows, *handle);
}

}  // namespace orvela::desktop
