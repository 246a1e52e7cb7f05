#include "app/icons.h"

#include <algorithm>
#include <cmath>

namespace orvela::app {

namespace {

struct Rgb {
  double r, g, b;
};

// std::lround of a value in [0, 255], without the library call (four per pixel made most of the
// drawing's time): the fraction v - trunc(v) of a double is exact, so this rounds halves up
// exactly as lround does for a value that is not negative.
uint8_t round_channel(double v) {
  const auto whole = static_cast<uint32_t>(v);
  return static_cast<uint8_t>(v - whole >= 0.5 ? whole + 1 : whole);
}

// A rounded square tile with a ring (the letter O) and a small dot beside it, drawn with soft
// edges: coverage of each shape is its signed distance clamped to one pixel.
platform::Image draw_icon(Rgb tile, Rgb mark, Rgb dot) {
  platform::Image img;
  img.width = kIconSize;
  img.height = kIconSize;
  img.rgba.resize(static_cast<size_t>(kIconSize) * kIconSize * 4);
  const double half = kIconSize / 2.0;
  const double corner = 56.0;
  const double inset = 8.0;
  // One pixel, the dot included or not.
  const auto draw = [&](uint32_t x, uint32_t y, bool with_dot, uint8_t* p) {
    const double px = x + 0.5;
    const double py = y + 0.5;
    // The distances are taken only where a shape can cover the pixel: a coverage of 0 leaves
    // the colour exactly as it was, and the distance to a corner is the plain offset along a
    // straight edge (hypot of a value and 0 is that value), so the pixels stay the same.
    // Rounded square.
    const double qx = std::abs(px - half) - (half - inset - corner);
    const double qy = std::abs(py - half) - (half - inset - corner);
    const double ox = std::max(qx, 0.0);
    const double oy = std::max(qy, 0.0);
    const double outside = ox == 0.0 ? oy : oy == 0.0 ? ox : std::hypot(ox, oy);
    const double d_tile = outside + std::min(std::max(qx, qy), 0.0) - corner;
    const double a_tile = std::clamp(0.5 - d_tile, 0.0, 1.0);

    Rgb c = tile;
    const auto blend = [&](const Rgb& over, double a) {
      c.r = c.r * (1 - a) + over.r * a;
      c.g = c.g * (1 - a) + over.g * a;
      c.b = c.b * (1 - a) + over.b * a;
    };
    // Ring: covers only pixels between 45.5 and 86.5 from the centre, and covers whole those
    // between 46.5 and 85.5. The squared distance of a pixel centre is exact (half-integers this
    // small), so it sorts the pixels with a margin of a pixel; only the two edge bands take the
    // distance itself. A coverage of 1 leaves exactly the mark's colour.
    const double rx = px - half;
    const double ry = py - half;
    const double r2 = rx * rx + ry * ry;
    if (r2 > 45.0 * 45.0 && r2 < 87.0 * 87.0) {
      if (r2 >= 47.0 * 47.0 && r2 <= 85.0 * 85.0) {
        c = mark;
      } else {
        const double r = std::hypot(rx, ry);
        const double d_ring = std::abs(r - 66.0) - 20.0;
        blend(mark, std::clamp(0.5 - d_ring, 0.0, 1.0));
      }
    }
    // Dot at the ring's upper right: covers only pixels within 18.5 of its centre.
    const double dx = px - (half + 62.0);
    const double dy = py - (half - 62.0);
    if (with_dot && std::abs(dx) < 19.0 && std::abs(dy) < 19.0) {
      const double d_dot = std::hypot(dx, dy) - 18.0;
      blend(dot, std::clamp(0.5 - d_dot, 0.0, 1.0));
    }
    p[0] = round_channel(c.r);
    p[1] = round_channel(c.g);
    p[2] = round_channel(c.b);
    p[3] = round_channel(a_tile * 255.0);
  };
  const auto at = [&](uint32_t x, uint32_t y) {
    return &img.rgba[(static_cast<size_t>(y) * kIconSize + x) * 4];
  };
  // The tile and the ring are the same in the four quarters: the mirrored pixel's offsets from
  // the centre differ only in sign, and every distance above takes them through abs, a square or
  // hypot, which ignore it. So one quarter is drawn and mirrored, and then the pixels the dot may
  // cover (within 19 of its centre) are drawn whole.
  const uint32_t last = kIconSize - 1;
  for (uint32_t y = 0; y < kIconSize / 2; ++y) {
    for (uint32_t x = 0; x < kIconSize / 2; ++x) {
      uint8_t* p = at(x, y);
      draw(x, y, false, p);
      std::copy(p, p + 4, at(last - x, y));
      std::copy(p, p + 4, at(x, last - y));
      std::copy(p, p + 4, at(last - x, last - y));
    }
  }
  constexpr uint32_t kDotX = kIconSize / 2 + 62;
  constexpr uint32_t kDotY = kIconSize / 2 - 62;
  for (uint32_t y = kDotY - 19; y <= kDotY + 19; ++y) {
    for (uint32_t x = kDotX - 19; x <= kDotX + 19; ++x) draw(x, y, true, at(x, y));
  }
  return img;
}

}  // namespace

// Each image is drawn the first time it is asked for, not at every start of the process: a start
// draws only the light one, for its context (draw_app_icon).
const platform::Image& app_icon(bool dark) {
  if (dark) {
    static const platform::Image icon = draw_app_icon(true);
    return icon;
  }
  static const platform::Image icon = draw_app_icon(false);
  return icon;
}

platform::Image draw_app_icon(bool dark) {
  if (dark) return draw_icon({24, 24, 24}, {247, 244, 237}, {232, 121, 72});
  return draw_icon({247, 244, 237}, {24, 24, 24}, {232, 121, 72});
}

}  // namespace orvela::app
