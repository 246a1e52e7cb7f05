// The OCR facility by Tesseract on images drawn here with Pango: UI-like words in small sizes on
// light and dark backgrounds. Needs no display.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "platform/linux/desktop/facilities.h"
#include "support/temp_dir.h"
#include "text_image.h"

namespace orvela::platform::x11 {
namespace {

using desktop_test::DrawnWord;
using desktop_test::Rgb;
using desktop_test::TextImage;

constexpr Rgb kWhite{1, 1, 1};
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kDark{0.16, 0.17, 0.19};
constexpr Rgb kLight{0.92, 0.92, 0.92};

const std::vector<std::vector<std::string>> kLines{
    {"File", "Edit", "View"},
    {"Name", "Save", "Cancel"},
    {"Open", "Second", "Window"},
};

// The three lines drawn one below the other, 2.5 font sizes apart; the drawn words in order.
std::vector<DrawnWord> draw_lines(TextImage& image, int pixel_size, Rgb colour) {
  std::vector<DrawnWord> drawn;
  int y = 12;
  for (const auto& line : kLines) {
    for (DrawnWord& w : image.line(16, y, line, pixel_size, colour)) drawn.push_back(w);
    y += pixel_size * 5 / 2;
  }
  return drawn;
}

std::shared_ptr<Ocr> shared_ocr() {
  static std::shared_ptr<Ocr> ocr = make_ocr();
  return ocr;
}

std::string texts(const std::vector<OcrWord>& words) {
  std::string out;
  for (const OcrWord& w : words) out += (out.empty() ? "" : " ") + w.text + "/" + std::to_string(w.line);
  return out;
}

struct LabelCase {
  const char* name;
  Rgb background;
  Rgb colour;
  int pixel_size;
};

class OcrLabels : public ::testing::TestWithParam<LabelCase> {};

TEST_P(OcrLabels, ReadsTheWordsInOrderWithTheirLinesAndBoxes) {
  const LabelCase& c = GetParam();
  TextImage image(400, 160, c.background);
  const std::vector<DrawnWord> drawn = draw_lines(image, c.pixel_size, c.colour);

  Result<std::vector<OcrWord>> words = shared_ocr()->recognize(image.bitmap(PixelLayout::rgba8));
  ASSERT_TRUE(words.ok()) << words.error();
  std::string expected;
  for (size_t i = 0, n = 0; i < kLines.size(); ++i) {
    for (size_t j = 0; j < kLines[i].size(); ++j, ++n) {
      expected += (expected.empty() ? "" : " ") + drawn[n].text + "/" + std::to_string(i);
    }
  }
  ASSERT_EQ(texts(words.value()), expected);
  constexpr float kSlack = 3;
  for (size_t i = 0; i < drawn.size(); ++i) {
    const OcrWord& w = words.value()[i];
    const DrawnWord& d = drawn[i];
    SCOPED_TRACE(d.text);
    EXPECT_NEAR(w.x, d.x, kSlack);
    EXPECT_NEAR(w.y, d.y, kSlack);
    EXPECT_NEAR(w.x + w.width, d.x + d.width, kSlack);
    EXPECT_NEAR(w.y + w.height, d.y + d.height, kSlack);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, OcrLabels,
                         ::testing::Values(LabelCase{"white11", kWhite, kBlack, 11},
                                           LabelCase{"white12", kWhite, kBlack, 12},
                                           LabelCase{"white13", kWhite, kBlack, 13},
                                           LabelCase{"white14", kWhite, kBlack, 14},
                                           LabelCase{"white16", kWhite, kBlack, 16},
                                           LabelCase{"dark12", kDark, kLight, 12},
                                           LabelCase{"dark13", kDark, kLight, 13},
                                           LabelCase{"dark16", kDark, kLight, 16}),
                         [](const auto& info) { return std::string(info.param.name); });

// Labels scattered over a window as on a screen: a sidebar, form labels and fields at the same
// heights, give or take a few pixels. Each label is a line of its own; the lines come row by row,
// each row from the left.
TEST(Ocr, ScatteredLabelsComeInReadingOrder) {
  struct Label {
    int x, y;
    std::vector<std::string> words;
  };
  const std::vector<Label> labels{
      {20, 20, {"Dashboard"}}, {250, 20, {"Customer", "name"}}, {600, 20, {"Northwind"}},
      {20, 63, {"Suppliers"}}, {250, 60, {"Email", "address"}},
      {600, 98, {"Cancel"}},   {20, 103, {"Settings"}},         {250, 100, {"Reference"}},
  };
  TextImage image(800, 140, kWhite);
  image.fill(0, 0, 200, 140, Rgb{0.93, 0.94, 0.95});
  for (const Label& l : labels) image.line(l.x, l.y, l.words, 13, kBlack);

  Result<std::vector<OcrWord>> words = shared_ocr()->recognize(image.bitmap(PixelLayout::rgba8));
  ASSERT_TRUE(words.ok()) << words.error();
  EXPECT_EQ(texts(words.value()),
            "Dashboard/0 Customer/1 name/1 Northwind/2 Suppliers/3 Email/4 address/4 Settings/5 Reference/6 "
            "Cancel/7");
}

TEST(Ocr, RgbAndRgbaGiveTheSameWords) {
  TextImage image(400, 160, kWhite);
  draw_lines(image, 14, kBlack);
  Result<std::vector<OcrWord>> rgba = shared_ocr()->recognize(image.bitmap(PixelLayout::rgba8));
  Result<std::vector<OcrWord>> rgb = shared_ocr()->recognize(image.bitmap(PixelLayout::rgb8));
  ASSERT_TRUE(rgba.ok()) << rgba.error();
  ASSERT_TRUE(rgb.ok()) << rgb.error();
  EXPECT_FALSE(rgba.value().empty());
  EXPECT_EQ(rgba.value(), rgb.value());
}

TEST(Ocr, AnImageWithoutTextGivesNoWords) {
  struct Case {
    const char* name;
    uint32_t width, height;
    Rgb colour;
  };
  for (const Case& c : {Case{"white", 300, 100, kWhite}, Case{"black", 300, 100, kBlack},
                        Case{"dark", 640, 480, kDark}, Case{"empty", 0, 0, kWhite},
                        Case{"one pixel", 1, 1, kWhite}, Case{"thin", 2, 50, kBlack}}) {
    SCOPED_TRACE(c.name);
    Bitmap bitmap;
    if (c.width > 0) {
      TextImage image(static_cast<int>(c.width), static_cast<int>(c.height), c.colour);
      bitmap = image.bitmap(PixelLayout::rgba8);
    }
    Result<std::vector<OcrWord>> words = shared_ocr()->recognize(bitmap);
    ASSERT_TRUE(words.ok()) << words.error();
    EXPECT_EQ(texts(words.value()), "");
  }
}

TEST(Ocr, AnIncompleteBitmapFails) {
  for (PixelLayout layout : {PixelLayout::rgba8, PixelLayout::rgb8}) {
    TextImage image(40, 20, kWhite);
    Bitmap bitmap = image.bitmap(layout);
    bitmap.pixels.pop_back();
    Result<std::vector<OcrWord>> words = shared_ocr()->recognize(bitmap);
    EXPECT_FALSE(words.ok());
  }
}

TEST(Ocr, FourThreadsAtOnceReadTheSame) {
  std::vector<Bitmap> images;
  for (int size : {13, 15}) {
    TextImage image(400, 160, size == 13 ? kWhite : kDark);
    draw_lines(image, size, size == 13 ? kBlack : kLight);
    images.push_back(image.bitmap(PixelLayout::rgba8));
  }
  // A fresh facility: its engines are created by the threads at once.
  std::shared_ptr<Ocr> ocr = make_ocr();
  std::vector<std::string> alone;
  for (const Bitmap& b : images) {
    Result<std::vector<OcrWord>> words = shared_ocr()->recognize(b);
    ASSERT_TRUE(words.ok()) << words.error();
    alone.push_back(texts(words.value()));
  }
  std::mutex mu;
  std::vector<std::string> failures;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 2; ++round) {
        const size_t i = static_cast<size_t>(t + round) % images.size();
        Result<std::vector<OcrWord>> words = ocr->recognize(images[i]);
        const std::string got = words.ok() ? texts(words.value()) : "failed: " + words.error();
        if (got != alone[i]) {
          std::lock_guard<std::mutex> lock(mu);
          failures.push_back(got);
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_TRUE(failures.empty()) << failures.front();
}

// The ids of the process's threads.
std::set<std::string> thread_ids() {
  std::set<std::string> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    ids.insert(entry.path().filename().string());
  }
  return ids;
}

// A call runs on its caller's thread alone: no helper threads are started for it (they would
// spread one call over every core of a busy machine). Pango may end a thread of its own meanwhile.
TEST(Ocr, ARecognitionStaysOnItsThread) {
  TextImage image(400, 160, kWhite);
  draw_lines(image, 14, kBlack);
  const Bitmap bitmap = image.bitmap(PixelLayout::rgba8);
  std::shared_ptr<Ocr> ocr = make_ocr();
  const std::set<std::string> before = thread_ids();
  Result<std::vector<OcrWord>> words = ocr->recognize(bitmap);
  ASSERT_TRUE(words.ok()) << words.error();
  EXPECT_FALSE(words.value().empty());
  std::vector<std::string> started;
  for (const std::string& id : thread_ids()) {
    if (!before.count(id)) started.push_back(id);
  }
  EXPECT_TRUE(started.empty()) << started.size() << " threads started";
}

TEST(Ocr, MissingLanguageDataFailsNamingTheLanguageAndTheFolderAndLogsOnce) {
  testing::TempDir empty;
  testing::TempDir broken;
  std::ofstream(broken / "eng.traineddata") << "not language data";
  testing::TempDir zero;
  std::ofstream(zero / "eng.traineddata").flush();
  testing::TempDir folder_named;
  std::filesystem::create_directory(folder_named / "eng.traineddata");

  std::mutex mu;
  std::vector<std::string> lines;
  LogSink old = set_log_sink([&](std::string_view line) {
    std::lock_guard<std::mutex> lock(mu);
    lines.emplace_back(line);
  });
  TextImage image(100, 40, kWhite);
  image.line(4, 4, {"Save"}, 14, kBlack);
  const Bitmap bitmap = image.bitmap(PixelLayout::rgb8);

  struct Case {
    const char* name;
    OcrOptions options;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"empty folder", {empty.path(), "eng"}, "no OCR language data for eng in " + empty.path().string()},
      {"not language data", {broken.path(), "eng"}, "no OCR language data for eng in " + broken.path().string()},
      {"empty file", {zero.path(), "eng"}, "no OCR language data for eng in " + zero.path().string()},
      {"a folder", {folder_named.path(), "eng"}, "no OCR language data for eng in " + folder_named.path().string()},
      {"absent language", {{}, "xyz"}, "no OCR language data for xyz in /usr/share/tesseract-ocr/5/tessdata"},
      {"no language", {{}, ""}, "no OCR language data for  in /usr/share/tesseract-ocr/5/tessdata"},
      {"a path as language", {{}, "../eng"}, "no OCR language data for ../eng in /usr/share/tesseract-ocr/5/tessdata"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<Ocr> ocr = make_ocr(c.options);
    for (int call = 0; call < 2; ++call) {
      Result<std::vector<OcrWord>> words = ocr->recognize(bitmap);
      ASSERT_FALSE(words.ok());
      EXPECT_EQ(words.error(), c.expected);
    }
  }
  // The folder from the environment when none is given.
  ASSERT_EQ(::setenv("TESSDATA_PREFIX", empty.path().c_str(), 1), 0);
  std::shared_ptr<Ocr> from_env = make_ocr();
  ::unsetenv("TESSDATA_PREFIX");
  Result<std::vector<OcrWord>> words = from_env->recognize(bitmap);
  ASSERT_FALSE(words.ok());
  EXPECT_EQ(words.error(), "no OCR language data for eng in " + empty.path().string());

  set_log_sink(old);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Orvela: OCR is off: no OCR language data for eng in " + empty.path().string());
}

}  // namespace
}  // namespace orvela::platform::x11
