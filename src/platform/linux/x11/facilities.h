// The factories of the X11 session's facilities, one per facility; add_desktop_facilities puts
// them together. Each answers a facility whatever is missing: what it cannot do it answers with a
// failure (and logs once why).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/desktop.h"
#include "platform/linux/x11/xconn.h"

namespace orvela::platform::x11 {

// Windows by the window manager's standard properties (and the plain window tree without one).
std::shared_ptr<Windows> make_windows(std::shared_ptr<Connection> conn);

// Monitors from RandR, DPI from the X resources, capture of the first monitor by MIT-SHM.
std::shared_ptr<ScreenCapture> make_capture(std::shared_ptr<Connection> conn);

// The input hook over XInput 2 raw events (a connection of its own, on a thread of its own).
std::shared_ptr<InputHook> make_input_hook(const std::string& display);

// Synthetic input through XTest.
std::shared_ptr<Injector> make_injector(const std::string& display);

// The accessibility tree over AT-SPI on the accessibility bus.
struct AccessibilityOptions {
  // The bound of every call to an application.
  std::chrono::milliseconds call_timeout{1000};
  // The bound of a whole call of the facility (a tree walk, a search).
  std::chrono::milliseconds walk_timeout{5000};
  // How long after the focused element lost the focus, with no other element announced yet, the
  // password question answers "not known" (the new element's event is usually on its way).
  std::chrono::milliseconds focus_settle{150};
  // How often a lost accessibility bus is looked for again.
  std::chrono::milliseconds reconnect_interval{1000};
  // The X connection whose windows give the stacking order and the frames' window handles (null:
  // one is opened on DISPLAY).
  std::shared_ptr<Connection> conn;
};
std::shared_ptr<Accessibility> make_accessibility(const AccessibilityOptions& options = {});

// OCR by Tesseract with the English language data.
struct OcrOptions {
  // Where the language data is looked for (empty: TESSDATA_PREFIX, then Debian's folder).
  std::filesystem::path tessdata;
  std::string language = "eng";
};
std::shared_ptr<Ocr> make_ocr(const OcrOptions& options = {});

// The session: the screen lock as the secure desktop, keep-awake through the screen saver's
// inhibit, over the session's D-Bus.
std::shared_ptr<Session> make_session();

// The clipboard through the toolkit on its UI thread (see DesktopOptions::run_on_ui).
std::shared_ptr<Clipboard> make_clipboard(std::function<void(std::function<void()>)> run_on_ui);

}  // namespace orvela::platform::x11
