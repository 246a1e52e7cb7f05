// The simulated desktop's own bitmap font: printable ASCII in 5×9 glyphs (capitals and digits 7
// rows high, two rows below for descenders) in a 6×12 cell, drawn at an integer scale. Every
// other character is drawn as a box.
#pragma once

#include <array>
#include <cstdint>

namespace orvela::platform::sim::font {

// The cell of one character at scale 1, in pixels: the glyph and its spacing.
inline constexpr uint32_t kCellWidth = 6;
inline constexpr uint32_t kCellHeight = 12;
// The glyph inside the cell: its columns start at the cell's left edge, its rows one row below
// the cell's top.
inline constexpr uint32_t kGlyphWidth = 5;
inline constexpr uint32_t kGlyphHeight = 9;
inline constexpr uint32_t kGlyphTop = 1;

// One glyph: a row per entry, top first; bit 4 is the leftmost column.
using Glyph = std::array<uint8_t, kGlyphHeight>;

// The glyph of a code point: its own for U+0020 to U+007E, the box for every other one.
const Glyph& glyph(char32_t c);

}  // namespace orvela::platform::sim::font
