// The desktop facilities of an X11 session: windows, monitors and capture, the input hook and the
// injector over X (XCB with the XInput 2, XTest, MIT-SHM and RandR extensions), accessibility over
// AT-SPI on the accessibility bus, OCR by Tesseract, and the session's screen lock and keep-awake
// over D-Bus.
#pragma once

#include <functional>
#include <string>

#include "platform/platform.h"

namespace orvela::platform::x11 {

struct DesktopOptions {
  // The X display (empty: the DISPLAY variable).
  std::string display;
  // Runs a task on the toolkit's UI thread, where the clipboard lives. Empty: the clipboard runs a
  // toolkit thread of its own, which only a process that uses the toolkit nowhere else may do: the
  // desktop program passes its shell's post ([shell](auto task) { shell->post(std::move(task)); }),
  // whose dropping of tasks once the UI loop has ended fails the clipboard's call at once.
  std::function<void(std::function<void()>)> run_on_ui;
};

// Why recording and replay cannot run in this session ("Recording and replay need an X11 session
// ..."); empty when they can.
std::string desktop_unavailable_reason();

// Puts the desktop facilities into the bundle: windows, input_hook, injector, capture,
// accessibility, accessibility_switch, ocr, clipboard and session. A facility whose piece is missing (an extension, the
// accessibility bus, the language data) is still put in and answers each call with its failure;
// its absence is logged once, in one line. In a Wayland session, or without an X display, nothing
// is put in and the reason is logged. In every case a system facility already in the bundle is
// wrapped so that its sound device comes from the sound server first (with_sound_server).
void add_desktop_facilities(Platform& p, const DesktopOptions& options = {});

}  // namespace orvela::platform::x11
