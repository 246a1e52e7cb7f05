// The words on the screen as the replay reads them.
#include "replay/screen_labels.h"

#include <gtest/gtest.h>

#include <vector>

#include "focus_fixture.h"
#include "replay/screen_words.h"

namespace orvela::replay {
namespace {

using desktop::ScreenLabel;
using sim_run::SimRunTest;

TEST_F(SimRunTest, ScreenLabelsAreTheWordsOfTheFirstDisplayAtTheirTopLeftCorners) {
  // A word from 100 to 160 across and 40 to 58 down is at (100, 40), not at its centre.
  desktop_->set_ocr_words({platform::OcrWord{.text = "Invoice", .x = 100.7, .y = 40.2, .width = 60, .height = 18},
                           platform::OcrWord{.text = "  ", .x = 5, .y = 5, .width = 10, .height = 10},
                           platform::OcrWord{.text = "Total", .x = 300, .y = 40, .width = 40, .height = 18}});
  EXPECT_EQ(ocr_screen_labels(platform_), (std::vector<ScreenLabel>{{"Invoice", 100, 40}, {"Total", 300, 40}}));
}

TEST_F(SimRunTest, ScreenLabelsReadWhatTheScreenShows) {
  load(R"({"windows": [{"title": "Book1 - Excel", "rect": [100, 100, 800, 500]}]})");
  const std::vector<ScreenLabel> labels = ocr_screen_labels(platform_);
  std::vector<std::string> texts;
  for (const ScreenLabel& l : labels) texts.push_back(l.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Book1", "-", "Excel"}));
}

TEST_F(SimRunTest, ScreenLabelsAreEmptyWithoutADisplayOrACapture) {
  desktop_->set_ocr_words({platform::OcrWord{.text = "Invoice", .x = 1, .y = 1, .width = 60, .height = 18}});
  desktop_->set_monitor_count(0);
  EXPECT_TRUE(ocr_screen_labels(platform_).empty());
  desktop_->set_monitor_count(1);
  desktop_->set_failure(platform::sim::SimDesktop::Facility::capture, "no screen");
  EXPECT_TRUE(ocr_screen_labels(platform_).empty());
  desktop_->set_failure(platform::sim::SimDesktop::Facility::capture, std::nullopt);
  platform_.capture = nullptr;
  EXPECT_TRUE(ocr_screen_labels(platform_).empty());
  EXPECT_EQ(desktop_->ocr_calls(), 0u);
}

// A run's reading of the screen: the same screen is read once, a screen that cannot be captured
// reads nothing and forgets nothing, and a changed screen is read again.
TEST_F(SimRunTest, ScreenWordsAreReadOncePerScreen) {
  load(R"({"windows": [{"title": "Book1 - Excel", "rect": [100, 100, 800, 500]}]})");
  ScreenWords words;
  const std::vector<std::string> book = {"Book1", "-", "Excel"};
  EXPECT_EQ(words.read(platform_), book);
  EXPECT_EQ(words.read(platform_), book);
  EXPECT_EQ(desktop_->ocr_calls(), 1u);
  desktop_->set_failure(platform::sim::SimDesktop::Facility::capture, "no screen");
  EXPECT_TRUE(words.read(platform_).empty());
  desktop_->set_failure(platform::sim::SimDesktop::Facility::capture, std::nullopt);
  EXPECT_EQ(words.read(platform_), book);
  EXPECT_EQ(desktop_->ocr_calls(), 1u);
  load(R"({"windows": [{"title": "Book2 - Excel", "rect": [100, 100, 800, 500]}]})");
  EXPECT_EQ(words.read(platform_), (std::vector<std::string>{"Book2", "-", "Excel"}));
  EXPECT_EQ(desktop_->ocr_calls(), 2u);
}

}  // namespace
}  // namespace orvela::replay
