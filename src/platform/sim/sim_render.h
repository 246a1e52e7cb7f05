// The simulated desktop's framebuffer: the windows and their controls drawn into an RGBA image
// with the desktop's own font, and the words that the drawing put on the screen.
//
// What a frame shows, bottom to top: the desktop background; each shown window (not hidden, not
// minimised) from the bottom of the z-order up: a one-pixel frame, a title bar (dark blue for the
// foreground window, grey otherwise) with the title, the client area, and the controls in order,
// each child over its parent and clipped to it. Controls draw their background and border by
// type, their text (an edit field's contents, else the text or, for captioned controls, the name),
// a password field's text as one '*' per character, check marks, and a focus marker around the
// focused control of each window (an edit field also shows its caret). A picture control draws
// 8×8-pixel blocks coloured from its seed and each block's place in the control instead (no text).
// The same model gives the same pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/bitmap.h"
#include "platform/geometry.h"
#include "platform/sim/sim_controls.h"

namespace orvela::platform::sim {

struct RenderWindow {
  Rect rect;
  std::string title;
  bool foreground = false;
  std::vector<ControlView> controls;  // screen rectangles
};

struct RenderInput {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t text_scale = 1;
  std::vector<RenderWindow> windows;  // bottom to top, shown ones only
};

// One word the frame shows whole: its text as drawn (the mask for a password field), its box in
// screen pixels (the cells of its characters, less the spacing column after the last one, from
// the glyphs' top row to their bottom row), and its line in reading order.
struct RenderedWord {
  std::string text;
  Rect box;
  uint32_t line = 0;
  friend bool operator==(const RenderedWord&, const RenderedWord&) = default;
};

struct RenderedFrame {
  Bitmap image;  // rgba8, width × height
  // The words not covered by anything drawn later and not cut by their control's edge, in reading
  // order: lines from the top (words whose tops lie within half a word's height of the line's
  // first word share its line), and each line's words from left to right.
  std::vector<RenderedWord> words;
};

RenderedFrame render(const RenderInput& input);

}  // namespace orvela::platform::sim
