// What the shell's tests share: a page asset as the build embeds it (Brotli-compressed), the pages'
// policy, and running GLib's main context until something happens.
#pragma once

#include <brotli/encode.h>
#include <glib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "platform/shell.h"

namespace orvela::platform::linux_backend::shell_test {

using namespace std::chrono_literals;

// The pages' policy, as the program gives it.
inline constexpr const char* kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' "
    "data:; connect-src 'self' ipc: http://ipc.localhost; font-src 'self'; object-src 'none'; "
    "base-uri 'self'; frame-ancestors 'none'";

inline Asset compressed(std::string mime, const std::string& text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
  size_t size = out.size();
  const bool ok = BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW,
                                        BROTLI_MODE_GENERIC, text.size(),
                                        reinterpret_cast<const uint8_t*>(text.data()), &size,
                                        reinterpret_cast<uint8_t*>(out.data()));
  if (!ok) throw std::runtime_error("brotli failed");
  out.resize(size);
  return Asset{std::move(mime), std::move(out)};
}

// The recorder pill's window as the program makes it: hidden at first, fixed size, no frame,
// transparent, on top, off the taskbar, and never taking focus.
inline WindowConfig pill_window() {
  WindowConfig recorder;
  recorder.label = "recorder";
  recorder.url = "recorder.html";
  recorder.width = 720;
  recorder.height = 100;
  recorder.visible = false;
  recorder.resizable = false;
  recorder.decorations = false;
  recorder.transparent = true;
  recorder.always_on_top = true;
  recorder.skip_taskbar = true;
  recorder.focus = false;
  return recorder;
}

// Runs GLib's main context until done() or the time limit.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

inline void pump_for(std::chrono::milliseconds time) {
  pump_until([] { return false; }, time);
}

}  // namespace orvela::platform::linux_backend::shell_test
