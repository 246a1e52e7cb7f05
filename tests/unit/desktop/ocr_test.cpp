// OCR words through the platform facility: conversion to whole pixels, blank words, failures.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "desktop/ocr.h"
#include "desktop_fixture.h"
#include "support/screen.h"

namespace orvela::desktop {
namespace {

using platform::sim::SimDesktop;
using testing::ocr_word;

class OcrTest : public DesktopTest {
 protected:
  image::Image image_ = testing::solid_image(64, 32, 10, 20, 30);
};

TEST(WholePixel, TruncatesTowardZeroWithinTheRange) {
  struct Case {
    double v;
    int32_t px;
  };
  const Case cases[] = {{10.7, 10},  {200.2, 200}, {-3.7, -3}, {-0.5, 0},
                        {3e9, INT32_MAX}, {-3e9, INT32_MIN}, {std::nan(""), 0},
                        {std::numeric_limits<double>::infinity(), INT32_MAX}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(whole_pixel(c.v), c.px);
  }
}

TEST_F(OcrTest, WordsWithTheirTopLeftCornerInReadingOrder) {
  desktop_->set_ocr_words({ocr_word("First", 10.7f, 200.2f, 0, 30.5f, 10.9f), ocr_word("line", 50, 200, 0),
                           ocr_word("Second", 10, 230, 1)});
  const auto labels = ocr_image(platform::current(), image_);
  EXPECT_EQ(labels, (std::vector<ScreenLabel>{{"First", 10, 200}, {"line", 50, 200}, {"Second", 10, 230}}));
  const auto words = ocr_words(platform::current(), image_);
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0].right, 41);   // 10.7 + 30.5
  EXPECT_EQ(words[0].bottom, 211);  // 200.2 + 10.9
  EXPECT_EQ(words[2].line, 1u);
}

TEST_F(OcrTest, BlankWordsAreLeftOutOthersKeptUntrimmed) {
  desktop_->set_ocr_words({ocr_word(" ", 1, 1), ocr_word("", 2, 2), ocr_word("\t\u3000", 3, 3),
                           ocr_word(" hi ", 4, 4)});
  EXPECT_EQ(ocr_image(platform::current(), image_), (std::vector<ScreenLabel>{{" hi ", 4, 4}}));
}

TEST_F(OcrTest, FailuresGiveTheEmptyList) {
  EXPECT_TRUE(ocr_image(platform::current(), image_).empty());  // no text
  desktop_->set_ocr_words({ocr_word("Text", 1, 1)});
  desktop_->set_failure(SimDesktop::Facility::ocr, "no OCR engine for the profile languages");
  EXPECT_TRUE(ocr_image(platform::current(), image_).empty());
  desktop_->set_failure(SimDesktop::Facility::ocr, std::nullopt);

  platform::Bitmap short_bitmap;
  short_bitmap.width = 10;
  short_bitmap.height = 10;
  short_bitmap.pixels.resize(12);
  EXPECT_TRUE(ocr_image(platform::current(), short_bitmap).empty());

  platform::Platform no_ocr = platform_;
  no_ocr.ocr = nullptr;
  platform::install(no_ocr);
  EXPECT_TRUE(ocr_image(platform::current(), image_).empty());
}

TEST_F(OcrTest, InPlaceRecognitionGivesThePixelsBack) {
  desktop_->set_ocr_words({ocr_word("Text", 1, 1)});
  image::Image img = image_;
  EXPECT_EQ(ocr_words_in_place(platform::current(), img).size(), 1u);
  EXPECT_EQ(img.pixels, image_.pixels);
  EXPECT_EQ(desktop_->ocr_calls(), 1u);
}

}  // namespace
}  // namespace orvela::desktop
