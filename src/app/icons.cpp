#include "app/icons.h"

#include <algorithm>
#include <cmath>

namespace orvela::app {

namespace {

struct Rgb {
  double r, g, b;
};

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
  for (uint32_t y = 0; y < kIconSize; ++y) {
    for (uint32_t x = 0; x < kIconSize; ++x) {
      const double px = x + 0.5;
      const double py = y + 0.5;
      // Rounded square.
      const double qx = std::abs(px - half) - (half - inset - corner);
      const double qy = std::abs(py - half) - (half - inset - corner);
      const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
      const double d_tile = outside + std::min(std::max(qx, qy), 0.0) - corner;
      const double a_tile = std::clamp(0.5 - d_tile, 0.0, 1.0);
      // Ring.
      const double r = std::hypot(px - half, py - half);
      const double d_ring = std::abs(r - 66.0) - 20.0;
      const double a_ring = std::clamp(0.5 - d_ring, 0.0, 1.0);
      // Dot at the ring's upper right.
      const double d_dot = std::hypot(px - (half + 62.0), py - (half - 62.0)) - 18.0;
      const double a_dot = std::clamp(0.5 - d_dot, 0.0, 1.0);

      Rgb c = tile;
      const auto blend = [&](const Rgb& over, double a) {
        c.r = c.r * (1 - a) + over.r * a;
        c.g = c.g * (1 - a) + over.g * a;
        c.b = c.b * (1 - a) + over.b * a;
      };
      blend(mark, a_ring);
      blend(dot, a_dot);
      uint8_t* p = &img.rgba[(static_cast<size_t>(y) * kIconSize + x) * 4];
      p[0] = static_cast<uint8_t>(std::lround(c.r));
      p[1] = static_cast<uint8_t>(std::lround(c.g));
      p[2] = static_cast<uint8_t>(std::lround(c.b));
      p[3] = static_cast<uint8_t>(std::lround(a_tile * 255.0));
    }
  }
  return img;
}

}  // namespace

const platform::Image APP_ICON_DARK = draw_icon({24, 24, 24}, {247, 244, 237}, {232, 121, 72});
const platform::Image APP_ICON_LIGHT = draw_icon({247, 244, 237}, {24, 24, 24}, {232, 121, 72});

const platform::Image& app_icon(bool dark) { return dark ? APP_ICON_DARK : APP_ICON_LIGHT; }

}  // namespace orvela::app
