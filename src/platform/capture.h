// The screen-capture facility: the displays, a capture of the first one, and the screen's DPI.
//
// Threads: any thread, several at once. A capture copies the whole first display and may take
// tens of milliseconds; keep it off the input-hook thread.
#pragma once

#include <cstdint>
#include <functional>

#include "base/found.h"
#include "base/result.h"
#include "platform/bitmap.h"
#include "platform/geometry.h"

namespace orvela::platform {

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;

  // How many displays the session has (0 when it has none).
  virtual Result<uint32_t> monitor_count() = 0;

  // The first display of the system's display list, captured at its full size as an RGBA image
  // (PixelLayout::rgba8). None when there is no display; failed when the list cannot be read or
  // the capture fails.
  virtual Found<Bitmap> capture_first_display() = 0;

  // The same capture, in the layout the backend reads it in when that saves a conversion of every
  // pixel: rgba8, or bgrx8 (which only a caller that handles it asks for). By default the
  // capture_first_display() above.
  virtual Found<Bitmap> capture_first_display_native() { return capture_first_display(); }

  // The capture of capture_first_display_native(), handed to `use` where the backend holds its
  // pixels instead of copied into a Bitmap (the X11 capture: the shared-memory segment the server
  // wrote, which no other capture writes until `use` returns). The view is valid only during the
  // call. Found (true) once `use` has run; none and failed as the capture's, and `use` is then not
  // called. By default `use` sees the Bitmap of capture_first_display_native().
  using BitmapUser = std::function<void(const BitmapView&)>;
  virtual Found<bool> capture_first_display_view(const BitmapUser& use) {
    Found<Bitmap> shot = capture_first_display_native();
    if (!shot.found()) return shot.failed() ? Found<bool>(Error{shot.error()}) : Found<bool>(kNone);
    use(view_of(*shot));
    return true;
  }

  // The horizontal logical DPI of the screen as the system reports it (LOGPIXELSX of the screen's
  // device context); it may be 0 or negative when the system has no sensible value.
  virtual Result<int32_t> dpi() = 0;

  // The virtual desktop: the rectangle that holds every display (SM_XVIRTUALSCREEN,
  // SM_YVIRTUALSCREEN, SM_CXVIRTUALSCREEN, SM_CYVIRTUALSCREEN). An empty rectangle when the system
  // gives no sensible value (and from a backend that cannot tell).
  virtual Rect virtual_screen() { return Rect{}; }
};

}  // namespace orvela::platform
