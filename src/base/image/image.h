// Raster images as 8-bit RGBA pixels, with the operations that recording and replay share: crop,
// JPEG and PNG codecs, the triangle resize, the Gaussian blur of a box, the nearest-neighbour
// thumbnail and its cache key, and grey conversion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "base/result.h"

namespace orvela::image {

// An 8-bit RGBA image stored row by row from the top, 4 bytes per pixel (red, green, blue, alpha).
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes

  // A width x height image with every byte zero.
  static Image blank(std::uint32_t width, std::uint32_t height);

  bool empty() const { return width == 0 || height == 0; }
  std::size_t offset(std::uint32_t x, std::uint32_t y) const {
    return (static_cast<std::size_t>(y) * width + x) * 4;
  }
  std::uint8_t* at(std::uint32_t x, std::uint32_t y) { return pixels.data() + offset(x, y); }
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const { return pixels.data() + offset(x, y); }
};

// A rectangle in pixels; it may reach outside an image.
struct Rect {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
};

// The part of the rectangle that lies inside a width x height image (empty when none does).
Rect clamp_rect(Rect r, std::uint32_t width, std::uint32_t height);

// A copy of the part of the image inside the rectangle (clamped to the image; may be empty).
Image crop(const Image& img, Rect r);

// Draws src over dst with its top-left corner at (x, y), source-over alpha blending; the parts
// that fall outside dst are left out. An opaque source replaces the pixels it covers.
void draw_over(Image& dst, const Image& src, std::int64_t x, std::int64_t y);

// Bounds for decoding input from outside: checked against the header before any pixel buffer is
// allocated.
struct DecodeLimits {
  std::uint32_t max_width = 16384;
  std::uint32_t max_height = 16384;
  std::uint64_t max_pixels = 64ull * 1024 * 1024;
};

// The order of the bytes of a 4-byte pixel handed to the JPEG encoder: red, green, blue and a
// byte it ignores (an Image's RGBA), or blue, green, red and that byte (an X11 screen's pixels).
enum class ChannelOrder { rgbx, bgrx };

// JPEG of 8-bit RGB (alpha dropped), with the standard quantisation tables scaled for `quality`
// (1 to 100) and 4:2:0 chroma subsampling.
Result<std::vector<std::uint8_t>> encode_jpeg(const Image& img, int quality);
// The same JPEG, of a width x height RGBA image whose rows `rows` gives one at a time from the top
// (each row pointer is used only until the next row is asked for). With ChannelOrder::bgrx the rows
// hold blue, green, red and an ignored byte; the JPEG is the one of the same colours as RGBA.
using JpegRows = std::function<const std::uint8_t*(std::uint32_t y)>;
Result<std::vector<std::uint8_t>> encode_jpeg_rows(std::uint32_t width, std::uint32_t height, const JpegRows& rows,
                                                   int quality, ChannelOrder order = ChannelOrder::rgbx);
// Pixels held elsewhere, read only: width x height pixels of 4 bytes, row by row from the top
// without gaps, as an Image's. An Image converts to a view of its pixels.
struct ImageView {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  const std::uint8_t* pixels = nullptr;  // width * height * 4 bytes

  ImageView() = default;
  ImageView(std::uint32_t w, std::uint32_t h, const std::uint8_t* p) : width(w), height(h), pixels(p) {}
  ImageView(const Image& img) : width(img.width), height(img.height), pixels(img.pixels.data()) {}  // NOLINT(implicit)

  bool empty() const { return width == 0 || height == 0; }
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
    return pixels + (static_cast<std::size_t>(y) * width + x) * 4;
  }
};

// A second thread for resize_encode_jpeg: while the encoder compresses one band of rows, the thread
// resizes the next ones. It is started once, serves one call at a time (a call that finds it busy
// works alone), keeps its band buffers from call to call, and is stopped and joined when the object
// goes. The object must outlive the calls that use it. A thread that gets no processor in time (a
// busy machine) costs the call nothing: the encoder makes the bands the thread has not claimed.
class ResizeWorker {
 public:
  // Throws std::system_error when no thread can be started.
  ResizeWorker();
  ~ResizeWorker();
  ResizeWorker(const ResizeWorker&) = delete;
  ResizeWorker& operator=(const ResizeWorker&) = delete;

  // How many calls it has served, and how many bands of theirs its thread resized (the callers
  // make the bands the thread has not claimed in time).
  std::uint64_t calls_served() const;
  std::uint64_t bands_resized() const;

  // The thread's side, for resize_encode_jpeg.
  struct State;
  State& state() { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

// encode_jpeg(resize_triangle(img, width, height), quality), byte for byte, in less time: the
// resize is fed to the encoder band by band (the whole resized image is never held), on the
// worker's thread ahead of the encoder when a worker is given and free. The resize treats the four
// channels alike, so an image whose pixels are in ChannelOrder::bgrx (not RGBA) gives the JPEG of
// the same colours as RGBA, byte for byte.
Result<std::vector<std::uint8_t>> resize_encode_jpeg(const Image& img, std::uint32_t width, std::uint32_t height,
                                                     int quality, ChannelOrder order = ChannelOrder::rgbx,
                                                     ResizeWorker* worker = nullptr);
// The same of pixels held elsewhere (read while the call runs, never copied whole).
Result<std::vector<std::uint8_t>> resize_encode_jpeg(ImageView img, std::uint32_t width, std::uint32_t height,
                                                     int quality, ChannelOrder order = ChannelOrder::rgbx,
                                                     ResizeWorker* worker = nullptr);
// Any JPEG that libjpeg can turn into RGB (colour or grey) as RGBA with alpha 255. Damaged or
// truncated data is an error, not a partly grey picture; so is a multi-scan file with more than
// 300 scans, or whose scans cover the picture's blocks more than 64 times over (the work of a
// decode stays in proportion to the picture's size).
Result<Image> decode_jpeg(std::span<const std::uint8_t> data, const DecodeLimits& limits);
// Whether the bytes start as a JPEG: the start-of-image marker FF D8 FF, and a header that libjpeg
// reads up to the first scan with a size of at least one pixel. No pixel is decoded.
bool is_jpeg(std::span<const std::uint8_t> data);

// PNG of 8-bit RGBA.
Result<std::vector<std::uint8_t>> encode_png(const Image& img);
// Any PNG (every colour type and bit depth, interlaced or not) as 8-bit RGBA; images without
// transparency get alpha 255.
Result<Image> decode_png(std::span<const std::uint8_t> data, const DecodeLimits& limits);

// Resampling to exactly width x height with the triangle (linear) filter, aspect ratio not kept:
// first the height (each column), then the width (each row). For an axis of source length S and
// target T: s = S / T, r = max(1, s); output i has centre c = (i + 0.5) s and takes the source
// indices floor(c - r) <= j < ceil(c + r) limited to 0 <= j < S (at least one); index j weighs
// max(0, 1 - |(j - c + 0.5) / r|), the weights divided by their sum. Sums are 32-bit floats, kept
// between the passes and rounded to the nearest integer in 0..255 at the end. An image already of
// the target size is copied unchanged. An empty source or target size is an error.
Result<Image> resize_triangle(const Image& img, std::uint32_t width, std::uint32_t height);

// Gaussian blur of the whole image, standard deviation 12 pixels, 77 taps (centre 38): tap i
// weighs exp(-((i - 38) / 12)^2 / 2) / (sqrt(2 pi) 12), the taps divided by their sum. All four
// channels, 32-bit floats, rows first and then columns; a tap outside the image takes the nearest
// edge pixel; each pass's result is rounded to the nearest integer, halves away from zero.
Image gaussian_blur(const Image& img);
// The 77 normalised taps of that blur.
std::vector<float> gaussian_taps();
// Copies the box (clamped to the image) out, blurs the copy on its own and draws it back.
void blur_box(Image& img, Rect box);

// Nearest-neighbour reduction to max(floor(w / 6), 1) x max(floor(h / 6), 1): output (i, k) takes
// source (floor((i + 0.5) w / tw), floor((k + 0.5) h / th)), clamped to the image.
Image thumbnail(const Image& img);
// SipHash-1-3 with both keys zero over the byte count of the pixels (little-endian u64) followed
// by the RGBA bytes.
std::uint64_t thumbnail_key(const Image& thumb);

// SipHash with c compression and d finalisation rounds; 1-3 for cache keys, 2-4 is the reference.
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> data);
std::uint64_t siphash24(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> data);

// 8-bit grey, one byte per pixel row by row: the Rec. 709 luma 0.2126 R + 0.7152 G + 0.0722 B
// (alpha ignored) computed in 64-bit floats and rounded to the nearest integer.
struct GreyImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};
GreyImage to_grey(const Image& img);

}  // namespace orvela::image
