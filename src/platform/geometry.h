// Screen geometry in the terms the facilities speak: whole screen pixels, the origin at the top
// left of the first display, y growing downwards.
#pragma once

#include <cstdint>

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

}  // namespace orvela::platform
