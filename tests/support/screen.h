// Screen pieces for tests: solid images and OCR words as the simulated desktop answers them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "base/image/image.h"
#include "platform/ocr.h"

namespace orvela::testing {

// A solid image of one colour.
inline image::Image solid_image(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
  image::Image img = image::Image::blank(w, h);
  for (size_t i = 0; i < img.pixels.size(); i += 4) {
    img.pixels[i] = r;
    img.pixels[i + 1] = g;
    img.pixels[i + 2] = b;
    img.pixels[i + 3] = 255;
  }
  return img;
}

inline platform::OcrWord ocr_word(std::string text, float x, float y, uint32_t line = 0, float w = 40,
                                  float h = 12) {
  platform::OcrWord word;
  word.text = std::move(text);
  word.x = x;
  word.y = y;
  word.width = w;
  word.height = h;
  word.line = line;
  return word;
}

}  // namespace orvela::testing
