// The simulated desktop: the clipboard facility.
#include "platform/sim/sim_desktop.h"

#include "base/fs.h"
#include "platform/sim/sim_desktop_internal.h"

namespace orvela::platform::sim {

// ---- Clipboard ----------------------------------------------------------------------------------

Found<std::string> SimDesktop::clipboard_text() {
  std::lock_guard<std::mutex> lock(mu_);
  note_locked("clipboard_text");
  ORVELA_SIM_FAIL(clipboard);
  return Found<std::string>::from(clipboard_);
}

Status SimDesktop::set_clipboard_text(std::string_view utf8) {
  std::lock_guard<std::mutex> lock(mu_);
  note_locked("set_clipboard_text");
  ORVELA_SIM_FAIL(clipboard);
  if (!fs::is_utf8(utf8)) return err("the text is not valid UTF-8");
  clipboard_ = std::string(utf8);
  return {};
}

void SimDesktop::clear_clipboard() {
  std::lock_guard<std::mutex> lock(mu_);
  clipboard_.reset();
}

std::optional<std::string> SimDesktop::clipboard_contents() const {
  std::lock_guard<std::mutex> lock(mu_);
  return clipboard_;
}

void SimDesktop::put_clipboard_text(std::string text) {
  std::lock_guard<std::mutex> lock(mu_);
  clipboard_ = std::move(text);
}

}  // namespace orvela::platform::sim
