// On-screen text with a place, as OCR and the accessibility searches give it, and the label
// nearest a point.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvela::desktop {

// A piece of on-screen text with a position in pixels. For OCR words the point is the top-left
// corner of the word's box in the recognised image; for accessibility elements the centre of the
// element.
struct ScreenLabel {
  std::string text;
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const ScreenLabel&, const ScreenLabel&) = default;
};

// The text of the label nearest the point when it lies within 150 pixels.
std::optional<std::string> nearest_label(double x, double y, const std::vector<ScreenLabel>& labels);

}  // namespace orvela::desktop
