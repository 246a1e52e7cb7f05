// The simulated desktop: the clipboard facility.
#include "platform/sim/sim_desktop.h"

#include "base/fs.h"
#include "platform/sim/sim_desktop_internal.h"

namespace orvela::platform::sim {

// ---- Clipboard ----------------------------------------------------------------------------------

Result<ClipboardHolds> SimDesktop::clipboard_holds() {
  std::lock_guard<std::mutex> lock(mu_);
  note_locked("clipboard_holds");
  ORVELA_SIM_FAIL(clipboard);
  if (clipboard_other_) return ClipboardHolds::other;
  return clipboard_ ? ClipboardHolds::text : ClipboardHolds::nothing;
}

Result<bool> SimDesktop::owns_clipboard() {
  std::lock_guard<std::mutex> lock(mu_);
  note_locked("owns_clipboard");
  ORVELA_SIM_FAIL(clipboard);
  return clipboard_ours_;
}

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
  clipboard_other_ = false;
  clipboard_ours_ = true;
  return {};
}

void SimDesktop::clear_clipboard() {
  std::lock_guard<std::mutex> lock(mu_);
  clipboard_.reset();
  clipboard_other_ = false;
  clipboard_ours_ = false;
}

std::optional<std::string> SimDesktop::clipboard_contents() const {
  std::lock_guard<std::mutex> lock(mu_);
  return clipboard_;
}

bool SimDesktop::clipboard_is_ours() const {
  std::lock_guard<std::mutex> lock(mu_);
  return clipboard_ours_;
}

void SimDesktop::put_clipboard_text(std::string text) {
  std::lock_guard<std::mutex> lock(mu_);
  clipboard_ = std::move(text);
  clipboard_other_ = false;
  clipboard_ours_ = false;
}

void SimDesktop::take_clipboard_locked(std::string text) {
  clipboard_ = std::move(text);
  clipboard_other_ = false;
  clipboard_ours_ = false;
}

void SimDesktop::put_clipboard_other(std::optional<std::string> plain) {
  std::lock_guard<std::mutex> lock(mu_);
  clipboard_ = std::move(plain);
  clipboard_other_ = true;
  clipboard_ours_ = false;
}

}  // namespace orvela::platform::sim
