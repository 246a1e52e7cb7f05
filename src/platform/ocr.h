// The OCR facility: the words that optical character recognition reads in an image.
//
// Threads: any thread, several at once; a call blocks its thread for the whole recognition
// (hundreds of milliseconds for a full screen), so keep it off the input-hook thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/bitmap.h"

namespace orvela::platform {

// One recognised word with its bounding box in pixels of the input image, as the engine gives it
// (fractions kept; the callers decide how to round).
struct OcrWord {
  std::string text;  // exactly as recognised, not trimmed
  float x = 0;       // left
  float y = 0;       // top
  float width = 0;
  float height = 0;
  uint32_t line = 0;  // the index of the word's line, from 0 at the first line
  friend bool operator==(const OcrWord&, const OcrWord&) = default;
};

class Ocr {
 public:
  virtual ~Ocr() = default;

  // The words of the image in reading order: lines from the first to the last, the words of a
  // line in order. An image without text gives an empty list; failed when the recognition itself
  // fails (the image cannot be read, no engine for the user's languages).
  virtual Result<std::vector<OcrWord>> recognize(const Bitmap& image) = 0;
};

}  // namespace orvela::platform
