// The factories of the X11 session's facilities, one per facility; add_desktop_facilities puts
// them together. Each answers a facility whatever is missing: what it cannot do it answers with a
// failure (and logs once why).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/desktop.h"
#include "platform/system.h"
#include "platform/linux/desktop/xconn.h"

namespace orvela::platform::x11 {

// Windows by the window manager's standard properties (and the plain window tree without one).
std::shared_ptr<Windows> make_windows(std::shared_ptr<Connection> conn);

// Monitors from RandR, DPI from the X resources, capture of the first monitor by MIT-SHM.
std::shared_ptr<ScreenCapture> make_capture(std::shared_ptr<Connection> conn);

// The input hook over XInput 2 raw events (a connection of its own, on a thread of its own).
struct InputHookOptions {
  // The extension and the version asked for (null: XInputExtension). Tests name another to play a
  // server without XInput 2, or ask for an older version to play an old server.
  xcb_extension_t* xinput = nullptr;
  uint16_t xi_major = 2;
  uint16_t xi_minor = 2;
  // The repeat of a held key (zero: the keyboard's own, as the X server's keyboard controls say).
  std::chrono::milliseconds repeat_delay{0};
  std::chrono::milliseconds repeat_interval{0};
};
std::shared_ptr<InputHook> make_input_hook(const std::string& display,
                                           const InputHookOptions& options = {});

// Synthetic input through XTest.
struct InjectorOptions {
  // How many spare key codes (codes without symbols) may be mapped at once to type characters that
  // the keyboard lacks.
  size_t spare_codes = 10;
  // How long a spare code stays quiet after its last key event before it is mapped to another
  // symbol or emptied: the time the applications have to read that event.
  std::chrono::milliseconds reuse_gap{250};
  // A wait after mapping a spare code, before pressing it (none needed for toolkits that read the
  // mapping when they translate the key event).
  std::chrono::milliseconds remap_settle{0};
  // Spare codes not used for this long are emptied again (0: only when the injector goes away).
  std::chrono::milliseconds idle_empty{10000};
};
std::shared_ptr<Injector> make_injector(const std::string& display);
std::shared_ptr<Injector> make_injector(const std::string& display, const InjectorOptions& options);

// The accessibility tree over AT-SPI on the accessibility bus.
struct AccessibilityOptions {
  // The bound of every call to an application.
  std::chrono::milliseconds call_timeout{1000};
  // The bound of a whole call of the facility (a tree walk, a search).
  std::chrono::milliseconds walk_timeout{5000};
  // How long after the focused element lost the focus, with no other element announced yet, the
  // password question answers "not known" (the new element's event is usually on its way).
  std::chrono::milliseconds focus_settle{150};
  // How often a lost accessibility bus is looked for again. While its focus events are listened
  // to, the connection is looked at ten times as seldom (a closed one answers the password
  // question with "not known" at once).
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
struct SessionOptions {
  // The bound of each question to the screen saver (all the services asked in one go share it).
  std::chrono::milliseconds call_timeout{500};
  // How long an answer about the lock is used before the screen saver is asked again; a screen
  // saver that did not answer is asked again only after the longer time.
  std::chrono::milliseconds cache_for{250};
  std::chrono::milliseconds unanswered_cache_for{5000};
  // How long after a failed attempt to reach the session bus the next one is made.
  std::chrono::milliseconds reconnect_after{5000};
};
std::shared_ptr<Session> make_session(const SessionOptions& options = {});

// The desktop's accessibility switch: the accessibility bus's `org.a11y.Status` `IsEnabled` on the
// session bus. A session without the accessibility bus fails each call.
struct AccessibilitySwitchOptions {
  // The bound of connecting to the session bus and of each call (the bus may have to start the
  // accessibility bus's launcher first).
  std::chrono::milliseconds call_timeout{2000};
};
std::shared_ptr<AccessibilitySwitch> make_accessibility_switch(const AccessibilitySwitchOptions& options = {});

// The clipboard through the toolkit on its UI thread (see DesktopOptions::run_on_ui): each call
// is posted there and waited for up to the time-out (a clipboard owner that never answers makes
// the call fail, it does not hold it up). Without a runner, the clipboard starts a toolkit thread
// of its own, once per process; a process that uses the toolkit itself must pass the runner of its
// UI thread instead (GtkShell::post), since the toolkit is only ever used from one thread. A call
// made on that UI thread itself cannot be answered while it waits: it fails after the time-out.
struct ClipboardOptions {
  std::chrono::milliseconds timeout{2000};
  // The longest text taken from the clipboard; a longer one fails.
  size_t max_bytes = 16 * 1024 * 1024;
};
std::shared_ptr<Clipboard> make_clipboard(std::function<void(std::function<void()>)> run_on_ui,
                                          const ClipboardOptions& options = {});

// The sound device from the sound server (PulseAudio's API, which PipeWire serves too): the
// description of the server's default output. Failed when the server cannot be reached or does not
// answer within the time-out; none when it has no default output.
struct SoundOptions {
  // The bound of the whole question, from connecting to the answer.
  std::chrono::milliseconds timeout{1000};
  // The server to ask ("unix:/run/user/1000/pulse/native"); empty: the client's default
  // (PULSE_SERVER, then the user's runtime folder). The server is never started.
  std::string server;
};
Found<std::string> sound_server_output(const SoundOptions& options = {});

// The system facility with sound_device answered by the sound server's default output, and by
// the inner facility (the kernel's list of sound cards) when the server is absent, silent or has
// none; everything else is the inner facility's.
std::shared_ptr<System> with_sound_server(std::shared_ptr<System> inner,
                                          const SoundOptions& options = {});

}  // namespace orvela::platform::x11
