#include "desktop/foreground.h"

#include <memory>

#include "base/text.h"
#include "platform/platform.h"

namespace orvela::desktop {
namespace {

// A window title as the system gives it into 512 UTF-16 units: at most 511 units.
constexpr size_t kTitleUnits = 511;
// Owners followed from a dialog to the window it belongs to.
constexpr int kMaxOwners = 8;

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

std::string window_program_of(platform::Windows& windows, const platform::WindowInfo& window) {
  // The topmost owner of the same process: the main window a dialog was opened for.
  platform::WindowInfo top = window;
  for (int depth = 0; depth < kMaxOwners && top.owner != 0; ++depth) {
    auto owner = windows.window(top.owner);
    if (!owner || owner->process_id != window.process_id) break;
    top = *owner;
  }
  if (std::string program = platform::window_program_name(top); !program.empty()) return program;
  if (std::string program = platform::window_program_name(window); !program.empty()) return program;
  if (window.process_id == 0) return {};
  auto all = windows.top_level_windows();
  if (!all.ok()) return {};
  for (const platform::WindowInfo& w : all.value()) {
    if (w.process_id != window.process_id) continue;
    if (std::string program = platform::window_program_name(w); !program.empty()) return program;
  }
  return {};
}

std::optional<std::string> foreground_window_program(const platform::Platform& p, DesktopMemory& memory) {
  auto handle = target_window(p, memory);
  if (!handle || !p.windows) return std::nullopt;
  auto info = p.windows->window(*handle);
  if (!info) return std::nullopt;
  std::string program = window_program_of(*p.windows, *info);
  if (program.empty()) return std::nullopt;
  return program;
}

}  // namespace orvela::desktop
