#include "replay/environment.h"

#include "base/text.h"

namespace orvela::replay {
namespace {

// Lower-cased.
constexpr std::string_view kPromptTitles[] = {"user account control", "windows security alert",
                                              "open file - security warning"};

}  // namespace

bool is_secure_desktop(const platform::Platform& p) {
  return p.session && p.session->secure_desktop_up();
}

bool is_security_prompt(const platform::WindowInfo& w) {
  const std::string title = text::to_lower(w.title);
  for (std::string_view t : kPromptTitles) {
    if (text::contains(title, t)) return true;
  }
  const std::string program = platform::window_program(w);
  return text::contains(program, "polkit") || program == "gcr-prompter" || program.starts_with("pinentry");
}

bool security_prompt_up(const platform::Platform& p) {
  if (!p.windows) return false;
  Result<std::vector<platform::WindowInfo>> windows = p.windows->top_level_windows();
  if (!windows.ok()) return false;
  const uint32_t own = p.windows->own_process_id();
  for (const platform::WindowInfo& w : *windows) {
    if (w.visible && w.process_id != own && is_security_prompt(w)) return true;
  }
  return false;
}

bool debug_output(const platform::Platform& p) { return p.system && p.system->env("ORVELA_DEBUG").has_value(); }

}  // namespace orvela::replay
