// A raster image in memory, as the screen capture gives it and the OCR reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvela::platform {

enum class PixelLayout {
  rgb8,   // 3 bytes per pixel: red, green, blue
  rgba8,  // 4 bytes per pixel: red, green, blue, alpha
  // 4 bytes per pixel: blue, green, red, and a byte of no meaning. The X server's own order, given
  // only by ScreenCapture::capture_first_display_native() to a caller that asked for it (the
  // recorder's frames); every other capture is rgba8 or rgb8.
  bgrx8,
};

// Rows from top to bottom, each row's pixels from left to right, no padding between rows.
struct Bitmap {
  uint32_t width = 0;
  uint32_t height = 0;
  PixelLayout layout = PixelLayout::rgba8;
  std::vector<uint8_t> pixels;

  size_t bytes_per_pixel() const { return layout == PixelLayout::rgb8 ? 3 : 4; }
  // The byte count that width and height call for.
  size_t expected_bytes() const { return size_t{width} * height * bytes_per_pixel(); }
  // Whether the buffer holds at least every pixel.
  bool complete() const { return pixels.size() >= expected_bytes(); }
};

// Pixels held elsewhere (a capture's own memory), read only, laid out as a Bitmap's: valid only
// while the function it is handed to runs.
struct BitmapView {
  uint32_t width = 0;
  uint32_t height = 0;
  PixelLayout layout = PixelLayout::rgba8;
  const uint8_t* pixels = nullptr;
  size_t size = 0;  // bytes at pixels

  size_t bytes_per_pixel() const { return layout == PixelLayout::rgb8 ? 3 : 4; }
  size_t expected_bytes() const { return size_t{width} * height * bytes_per_pixel(); }
  bool complete() const { return size >= expected_bytes(); }
};

// A view of a bitmap's pixels.
inline BitmapView view_of(const Bitmap& b) {
  return BitmapView{b.width, b.height, b.layout, b.pixels.data(), b.pixels.size()};
}

}  // namespace orvela::platform
