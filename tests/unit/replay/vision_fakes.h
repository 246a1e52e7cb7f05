// Small stand-ins for the verification, anchor and description tests: a screen capture that
// answers a given image (or none, or a failure) and counts its calls, an accessibility facility
// that answers a given focused element, and images made of grey levels.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/image/image.h"
#include "platform/accessibility.h"
#include "platform/capture.h"

namespace orvela::replay::vision_test {

class FakeCapture final : public platform::ScreenCapture {
 public:
  // The next captures answer this image (none: no display).
  void show(std::optional<platform::Bitmap> frame) { frame_ = std::move(frame); }
  void fail(bool failing) { failing_ = failing; }
  int calls() const { return calls_; }

  Result<uint32_t> monitor_count() override { return frame_ ? 1u : 0u; }
  Found<platform::Bitmap> capture_first_display() override {
    ++calls_;
    if (failing_) return Error{"capture failed"};
    if (!frame_) return kNone;
    return *frame_;
  }
  Result<int32_t> dpi() override { return 96; }

 private:
  std::optional<platform::Bitmap> frame_;
  bool failing_ = false;
  int calls_ = 0;
};

class FakeAccessibility final : public platform::Accessibility {
 public:
  Found<platform::Element> focused = kNone;

  Found<bool> focused_is_password() override { return kNone; }
  Found<platform::Element> element_at(platform::Point) override { return kNone; }
  Found<platform::Element> focused_element() override { return focused; }
  // The elements that say of themselves that they have the focus (none: not asked).
  std::optional<std::vector<platform::ElementRef>> own_focus;
  Found<bool> has_focus(platform::ElementRef element) override {
    if (!own_focus) return kNone;
    return std::find(own_focus->begin(), own_focus->end(), element) != own_focus->end();
  }
};

inline platform::Bitmap bitmap_of(const image::Image& img) {
  platform::Bitmap b;
  b.width = img.width;
  b.height = img.height;
  b.layout = platform::PixelLayout::rgba8;
  b.pixels = img.pixels;
  return b;
}

// An opaque RGBA image whose pixels are the grey levels given (row by row).
inline image::Image rgba_of_grey(const image::GreyImage& g) {
  image::Image img = image::Image::blank(g.width, g.height);
  for (size_t i = 0; i < g.pixels.size(); ++i) {
    img.pixels[i * 4] = img.pixels[i * 4 + 1] = img.pixels[i * 4 + 2] = g.pixels[i];
    img.pixels[i * 4 + 3] = 255;
  }
  return img;
}

inline image::GreyImage grey_filled(uint32_t w, uint32_t h, uint8_t v) {
  return image::GreyImage{w, h, std::vector<uint8_t>(size_t{w} * h, v)};
}

// A copy of the part of a grey image at (x, y), w × h pixels (inside the image).
inline image::GreyImage grey_crop(const image::GreyImage& g, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  image::GreyImage out{w, h, {}};
  out.pixels.reserve(size_t{w} * h);
  for (uint32_t r = 0; r < h; ++r) {
    for (uint32_t c = 0; c < w; ++c) out.pixels.push_back(g.pixels[size_t{y + r} * g.width + x + c]);
  }
  return out;
}

// Puts a grey image into another with its top-left corner at (x, y) (inside).
inline void grey_paste(image::GreyImage& dst, const image::GreyImage& src, uint32_t x, uint32_t y) {
  for (uint32_t r = 0; r < src.height; ++r) {
    for (uint32_t c = 0; c < src.width; ++c) {
      dst.pixels[size_t{y + r} * dst.width + x + c] = src.pixels[size_t{r} * src.width + c];
    }
  }
}

}  // namespace orvela::replay::vision_test
