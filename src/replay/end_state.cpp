#include "replay/end_state.h"

#include <optional>

#include "base/log.h"
#include "base/text.h"
#include "desktop/foreground.h"
#include "platform/windows.h"
#include "replay/focus.h"
#include "replay/gate.h"

namespace orvela::replay {

bool title_holds_replaced_text(std::string_view title, const std::map<std::string, std::string>& variables) {
  for (const auto& [recorded, typed] : variables) {
    if (!recorded.empty() && recorded != typed && text::contains(title, recorded)) return true;
  }
  return false;
}

namespace {

// Whether the window is the application's: by the rule its input is held to, or by the program of
// its process.
bool of_app(const platform::Platform& p, desktop::DesktopMemory& memory, platform::WindowHandle window,
            const store::AppName& app) {
  if (belongs_to_app(p, window, app)) return true;
  const std::optional<std::string> process = target_process_name(p, memory);
  return process && !process->empty() && names_match(*process, app.name);
}

}  // namespace

bool end_window_in_front(const platform::Platform& p, desktop::DesktopMemory& memory, const EndWindow& end,
                         const std::map<std::string, std::string>& variables) {
  const std::string expected = "a " + end.kind + " window of '" + text::escape_controls(end.app.name) + "' titled '" +
                               text::escape_controls(end.title) + "'";
  const std::optional<platform::WindowHandle> front = p.windows ? desktop::target_window(p, memory) : std::nullopt;
  std::optional<platform::WindowInfo> info;
  if (front) {
    if (auto read = p.windows->window(*front)) info = std::move(*read);
  }
  if (!front || !info) {
    log_line("End-state check: expected " + expected + ", got no window — ✗ FAIL");
    return false;
  }
  const std::string kind(platform::window_kind(*info));
  const std::string title = desktop::read_window_title(*p.windows, *front).value_or(std::string());
  const bool any_title = title_holds_replaced_text(end.title, variables);
  const bool ok = of_app(p, memory, *front, end.app) && kind == end.kind && (any_title || title == end.title);
  log_line("End-state check: expected " + expected + (any_title ? " (the title holds a replaced text)" : "") +
           ", got a " + kind + " window '" + text::escape_controls(title) + "' — " + (ok ? "✓ PASS" : "✗ FAIL"));
  return ok;
}

bool no_app_window_in_front(const platform::Platform& p, desktop::DesktopMemory& memory, const store::AppName& app) {
  const std::optional<platform::WindowHandle> front = p.windows ? desktop::target_window(p, memory) : std::nullopt;
  const bool away = !text::trim(app.name).empty() && !(front && belongs_to_app(p, *front, app));
  log_line("End-state check: the recording ended with no window of '" + text::escape_controls(app.name) +
           "' in front — " + (away ? "✓ PASS" : "✗ FAIL, one is in front"));
  return away;
}

}  // namespace orvela::replay
