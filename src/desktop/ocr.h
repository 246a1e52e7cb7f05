// Reading the words of an image through the platform's OCR facility.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/image/image.h"
#include "desktop/labels.h"
#include "platform/bitmap.h"
#include "platform/ocr.h"
#include "platform/platform.h"

namespace orvela::desktop {

// One recognised word in pixels of the recognised image: its text, the left and top edge of its
// box (the ScreenLabel point), the right and bottom edge, and the index of its line. The analysis
// needs the extent and the line to find keywords of several words and the area to hide; other
// callers take the ScreenLabel form.
struct OcrText {
  std::string text;
  int32_t x = 0;
  int32_t y = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  uint32_t line = 0;
  friend bool operator==(const OcrText&, const OcrText&) = default;
};

// A coordinate of the engine as a whole pixel: truncated toward zero, held within the signed
// 32-bit range, not a number as 0.
int32_t whole_pixel(double v);

// The words of a recognition in the engine's order, each converted as above; words whose text is
// blank once white space is trimmed are left out.
std::vector<OcrText> ocr_texts_of(const std::vector<platform::OcrWord>& words);

// The words of an image in reading order (lines from the first to the last, the words of a line
// in order). Never fails: an image without text, an image that cannot be read, a missing OCR
// facility and a failed recognition all give the empty list. The recognition is the platform
// bundle's OCR facility.
std::vector<OcrText> ocr_words(const platform::Platform& p, const platform::Bitmap& image);
// The same for a decoded RGBA image.
std::vector<OcrText> ocr_words(const platform::Platform& p, const image::Image& image);
// The same without copying the pixels: they are lent to the recognition and are back in the image
// when the call returns.
std::vector<OcrText> ocr_words_in_place(const platform::Platform& p, image::Image& image);

// The words as ScreenLabels: the text and the top-left corner of the word's box.
std::vector<ScreenLabel> screen_labels(const std::vector<OcrText>& words);

// ocr_words as ScreenLabels.
std::vector<ScreenLabel> ocr_image(const platform::Platform& p, const platform::Bitmap& image);
std::vector<ScreenLabel> ocr_image(const platform::Platform& p, const image::Image& image);

}  // namespace orvela::desktop
