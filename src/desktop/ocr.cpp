#include "desktop/ocr.h"

#include <cmath>
#include <limits>
#include <utility>

#include "base/text.h"
#include "platform/platform.h"

namespace orvela::desktop {

int32_t whole_pixel(double v) {
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (v >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);  // truncation toward zero
}

std::vector<OcrText> ocr_texts_of(const std::vector<platform::OcrWord>& words) {
  std::vector<OcrText> out;
  out.reserve(words.size());
  for (const platform::OcrWord& w : words) {
    if (text::trim(w.text).empty()) continue;
    OcrText t;
    t.text = w.text;
    t.x = whole_pixel(w.x);
    t.y = whole_pixel(w.y);
    // The far edges in 64-bit floats, so that a huge box does not lose its left edge's precision.
    t.right = whole_pixel(static_cast<double>(w.x) + static_cast<double>(w.width));
    t.bottom = whole_pixel(static_cast<double>(w.y) + static_cast<double>(w.height));
    t.line = w.line;
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<OcrText> ocr_words(const platform::Platform& p, const platform::Bitmap& image) {
  const std::shared_ptr<platform::Ocr>& ocr = p.ocr;
  if (!ocr || !image.complete()) return {};
  auto words = ocr->recognize(image);
  if (!words.ok()) return {};
  return ocr_texts_of(words.value());
}

namespace {

platform::Bitmap bitmap_header(const image::Image& image) {
  platform::Bitmap bitmap;
  bitmap.width = image.width;
  bitmap.height = image.height;
  bitmap.layout = platform::PixelLayout::rgba8;
  return bitmap;
}

}  // namespace

std::vector<OcrText> ocr_words(const platform::Platform& p, const image::Image& image) {
  platform::Bitmap bitmap = bitmap_header(image);
  bitmap.pixels = image.pixels;
  return ocr_words(p, bitmap);
}

std::vector<OcrText> ocr_words_in_place(const platform::Platform& p, image::Image& image) {
  platform::Bitmap bitmap = bitmap_header(image);
  bitmap.pixels = std::move(image.pixels);
  // The pixels go back to the image however the recognition ends.
  struct GiveBack {
    image::Image& image;
    platform::Bitmap& bitmap;
    ~GiveBack() { image.pixels = std::move(bitmap.pixels); }
  } give_back{image, bitmap};
  return ocr_words(p, bitmap);
}

std::vector<ScreenLabel> screen_labels(const std::vector<OcrText>& words) {
  std::vector<ScreenLabel> out;
  out.reserve(words.size());
  for (const OcrText& w : words) out.push_back(ScreenLabel{w.text, w.x, w.y});
  return out;
}

std::vector<ScreenLabel> ocr_image(const platform::Platform& p, const platform::Bitmap& image) {
  return screen_labels(ocr_words(p, image));
}

std::vector<ScreenLabel> ocr_image(const platform::Platform& p, const image::Image& image) {
  return screen_labels(ocr_words(p, image));
}

}  // namespace orvela::desktop
