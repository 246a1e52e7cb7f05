#include "platform/linux/desktop/x11_platform.h"

#include <cstdlib>

#include "base/log.h"
#include "platform/linux/desktop/facilities.h"

namespace orvela::platform::x11 {

std::string desktop_unavailable_reason() {
  if (wayland_session()) {
    return "Recording and replay need an X11 session: this is a Wayland session, where Orvela can "
           "neither see nor move other programs' windows. Log in with an X11 (Xorg) session to "
           "record and replay tasks.";
  }
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return "Recording and replay need an X11 session: DISPLAY is not set.";
  return {};
}

void add_desktop_facilities(Platform& p, const DesktopOptions& options) {
  // The sound server does not need the X display: its answer is taken in any session.
  if (p.system) p.system = with_sound_server(p.system);
  if (const std::string reason = desktop_unavailable_reason(); !reason.empty()) {
    log_line("Orvela: " + reason);
    p.desktop_unavailable = reason;
    return;
  }
  Result<std::shared_ptr<Connection>> conn = Connection::open(options.display);
  if (!conn.ok()) {
    log_line("Orvela: recording and replay are off: " + conn.error());
    p.desktop_unavailable = "Recording and replay need an X11 session: " + conn.error();
    return;
  }
  const std::string display = conn.value()->display_name();
  p.windows = make_windows(conn.value());
  p.capture = make_capture(conn.value());
  p.input_hook = make_input_hook(display);
  p.injector = make_injector(display);
  p.accessibility = make_accessibility({.conn = conn.value()});
  p.ocr = make_ocr();
  p.session = make_session();
  p.accessibility_switch = make_accessibility_switch();
  p.clipboard = make_clipboard(options.run_on_ui);
}

}  // namespace orvela::platform::x11
