// Screen geometry in the terms the facilities speak: whole screen pixels, the origin at the top
// left of the first display, y growing downwards.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace orvela::platform {

struct Point {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// A rectangle as the window and accessibility calls give it: left and top inside, right and
// bottom just outside (a RECT).
struct Rect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  friend bool operator==(const Rect&, const Rect&) = default;

  int64_t width() const { return int64_t{right} - left; }
  int64_t height() const { return int64_t{bottom} - top; }
  bool contains(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
};

// A point given in real screen pixels as whole pixels: each coordinate cut towards zero and held
// within the signed 32-bit range; a coordinate that is not a number counts as 0.
inline int32_t to_pixel(double v) {
  if (std::isnan(v)) return 0;
  constexpr double kMin = std::numeric_limits<int32_t>::min();
  constexpr double kMax = std::numeric_limits<int32_t>::max();
  if (v <= kMin) return std::numeric_limits<int32_t>::min();
  if (v >= kMax) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(std::trunc(v));
}
inline Point to_pixel_point(double x, double y) { return Point{to_pixel(x), to_pixel(y)}; }

// The nearest whole pixel, halves away from zero, held within the signed 32-bit range; a
// coordinate that is not a number counts as 0.
inline int32_t round_pixel(double v) { return to_pixel(std::round(v)); }
inline Point round_point(double x, double y) { return Point{round_pixel(x), round_pixel(y)}; }

}  // namespace orvela::platform
