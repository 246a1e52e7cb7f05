// Anchor images: which file a step's anchor is, and where it is on the screen now.
#include "replay/anchor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/fs.h"
#include "platform/sim/sim_desktop.h"
#include "anchor_reference.h"
#include "support/data_folder.h"
#include "vision_fakes.h"

namespace orvela::replay {
namespace {

namespace stdfs = std::filesystem;
using vision_test::bitmap_of;
using vision_test::FakeCapture;
using vision_test::grey_crop;
using vision_test::grey_filled;
using vision_test::grey_paste;
using vision_test::rgba_of_grey;

constexpr const char* kAnchorPatternId = "20250314093000000";
constexpr const char* kOwnSession = "20250314_093000";

image::GreyImage noise(uint32_t w, uint32_t h, uint32_t seed, uint32_t block = 1) {
  std::mt19937 rng(seed);
  const uint32_t bw = (w + block - 1) / block;
  const uint32_t bh = (h + block - 1) / block;
  std::vector<uint8_t> cells(size_t{bw} * bh);
  for (uint8_t& c : cells) c = static_cast<uint8_t>(rng() & 0xFF);
  image::GreyImage g{w, h, std::vector<uint8_t>(size_t{w} * h)};
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) g.pixels[size_t{y} * w + x] = cells[size_t{y / block} * bw + x / block];
  }
  return g;
}

void expect_same_as_naive(const image::GreyImage& s, const image::GreyImage& t, int32_t ex, int32_t ey,
                          const std::string& what) {
  const AnchorMatch want = naive_search(s, t, ex, ey);
  for (AnchorKernel k : available_anchor_kernels()) {
    const AnchorMatch got = search_anchor_with(k, s, t, ex, ey);
    EXPECT_EQ(got.x, want.x) << what << " kernel " << static_cast<int>(k);
    EXPECT_EQ(got.y, want.y) << what << " kernel " << static_cast<int>(k);
    EXPECT_NEAR(got.score, want.score, 1e-9) << what << " kernel " << static_cast<int>(k);
  }
}

TEST(AnchorSearchTest, GivesTheSamePositionsAndScoresAsThePlainSearchOnRandomFrames) {
  struct Case {
    uint32_t sw, sh, tw, th;
    int32_t ex, ey;
    uint32_t block;
    bool bright = false;  // values 240 to 255: sums that pass 32 bits in the kernels' lanes
  };
  const Case cases[] = {
      {1280, 720, 80, 80, 640, 360, 6},  // the real sizes
      {420, 260, 23, 17, 200, 100, 3},   // an anchor whose width is no multiple of 16
      {300, 200, 40, 30, -100, 900, 1},  // expected point above and left, below
      {300, 200, 16, 16, 5000, 50, 2},   // far right: the refinement alone
      {200, 150, 33, 1, 90, 60, 1},      // one row high
      {200, 150, 1, 40, 90, 60, 1},      // one column wide
      {120, 90, 120, 90, 0, 0, 5},       // the anchor as large as the screen
      {100, 60, 120, 40, 10, 10, 1},     // wider than the screen: nothing fits
      {1296, 504, 1280, 500, 2, 2, 7, true},  // the widest anchor, bright, four windows in a row
  };
  uint32_t seed = 1;
  for (const Case& c : cases) {
    image::GreyImage s = noise(c.sw, c.sh, seed++, c.block);
    if (c.bright) {
      for (uint8_t& v : s.pixels) v = static_cast<uint8_t>(240 + v % 16);
    }
    // The template: a piece of the screen (when it fits) with a little noise on it.
    image::GreyImage t = noise(c.tw, c.th, seed++, c.block);
    if (c.tw <= c.sw && c.th <= c.sh) {
      t = grey_crop(s, (c.sw - c.tw) / 3, (c.sh - c.th) / 2, c.tw, c.th);
      std::mt19937 rng(seed++);
      for (uint8_t& v : t.pixels) v = static_cast<uint8_t>(std::clamp(int{v} + int(rng() % 21) - 10, 0, 255));
    }
    expect_same_as_naive(s, t, c.ex, c.ey,
                         std::to_string(c.sw) + "x" + std::to_string(c.sh) + " " + std::to_string(c.tw) + "x" +
                             std::to_string(c.th));
  }
}

TEST(AnchorSearchTest, KeepsTheFirstOfEqualScoresInTheSearchOrder) {
  // Copies of the anchor on a flat screen: columns come first, so the copy further left wins even
  // though it is lower; the copies' scores are equal.
  const image::GreyImage t = noise(24, 24, 7, 3);
  image::GreyImage s = grey_filled(640, 400, 90);
  grey_paste(s, t, 300, 100);
  grey_paste(s, t, 100, 300);
  grey_paste(s, t, 100, 200 + 2);  // off the coarse grid: not seen by the coarse pass
  expect_same_as_naive(s, t, 300, 200, "copies");
  const AnchorMatch m = search_anchor(s, t, 300, 200);
  EXPECT_EQ(m.x, 100);
  EXPECT_EQ(m.y, 300);
  EXPECT_DOUBLE_EQ(m.score, 1.0);

  // Stripes of period 4: every coarse window is the same; the first stays.
  image::GreyImage stripes = grey_filled(400, 300, 0);
  for (uint32_t y = 0; y < 300; ++y) {
    for (uint32_t x = 0; x < 400; ++x) stripes.pixels[size_t{y} * 400 + x] = (x % 4 < 2) ? 200 : 40;
  }
  const image::GreyImage st = grey_crop(stripes, 1, 0, 20, 20);
  expect_same_as_naive(stripes, st, 200, 150, "stripes");
}

TEST(AnchorSearchTest, SkipsFlatWindows) {
  // A flat screen: no window is scored, the best stays at (0, 0) with 0.
  const image::GreyImage t = noise(30, 30, 3);
  const AnchorMatch flat = search_anchor(grey_filled(400, 300, 128), t, 200, 150);
  EXPECT_EQ(flat.x, 0);
  EXPECT_EQ(flat.y, 0);
  EXPECT_EQ(flat.score, 0.0);
  // A flat area with a textured one: the flat windows are skipped, not scored as 0 / 0.
  image::GreyImage half = grey_filled(400, 300, 128);
  grey_paste(half, noise(200, 300, 4), 200, 0);
  expect_same_as_naive(half, t, 200, 150, "half flat");
}

// ---- Matching on the screen --------------------------------------------------------------------

class AnchorTest : public orvela::testing::DataFolderTest {
 protected:
  stdfs::path session(const std::string& name) {
    const stdfs::path dir = data() / "sessions" / name;
    EXPECT_TRUE(fs::create_dirs(dir).ok());
    return dir;
  }
  // Writes a grey image as an RGBA PNG.
  stdfs::path write_png(const stdfs::path& path, const image::GreyImage& g) {
    auto png = image::encode_png(rgba_of_grey(g));
    EXPECT_TRUE(png.ok());
    EXPECT_TRUE(fs::write_file_atomic(path, std::string(png.value().begin(), png.value().end())).ok());
    return path;
  }
  void use_fake_screen(const image::GreyImage& g) {
    fake_->show(bitmap_of(rgba_of_grey(g)));
    platform_.capture = fake_;
  }
  std::vector<std::string> anchor_lines() {
    std::vector<std::string> out;
    for (const std::string& l : log_lines()) {
      if (l.rfind("Anchor", 0) == 0) out.push_back(l);
    }
    return out;
  }
  std::shared_ptr<FakeCapture> fake_ = std::make_shared<FakeCapture>();
};

store::BehaviorStep click_at(std::optional<double> x, std::optional<double> y) {
  store::BehaviorStep s;
  s.action_type = "click";
  s.click_x = x;
  s.click_y = y;
  return s;
}

TEST_F(AnchorTest, LooksInThePatternsOwnSessionFirstThenInNameOrder) {
  const std::string name = "anchor_300_200.png";
  const stdfs::path own = session(kOwnSession) / name;
  const stdfs::path early = session("20240101_000000") / name;
  session("20240601_000000");  // holds none
  const stdfs::path late = session("20260101_000000") / name;
  for (const auto& p : {own, early, late}) ASSERT_TRUE(fs::write_file_atomic(p, "png").ok());
  const store::BehaviorStep step = click_at(300.9, 200.2);

  EXPECT_EQ(find_anchor_image(step, kAnchorPatternId), own);
  EXPECT_EQ(find_anchor_image(step, "20990101000000000"), early);
  stdfs::remove(own);
  EXPECT_EQ(find_anchor_image(step, kAnchorPatternId), early);
  const stdfs::path earlier = session("20230101_000000") / name;
  ASSERT_TRUE(fs::write_file_atomic(earlier, "png").ok());
  EXPECT_EQ(find_anchor_image(step, kAnchorPatternId), earlier);
  // A short id has no session of its own.
  EXPECT_EQ(find_anchor_image(step, "2025"), earlier);
  EXPECT_FALSE(find_anchor_image(click_at(301, 200), kAnchorPatternId));
}

TEST_F(AnchorTest, NamesTheFileByTheRecordedPointCutToWholePixels) {
  struct Case {
    std::optional<double> x, y;
    std::string name;
  };
  const Case cases[] = {
      {-5.7, 10.2, "anchor_-5_10.png"},
      {std::nullopt, 44.9, "anchor_0_44.png"},
      {12.0, std::nullopt, "anchor_12_0.png"},
      {std::nan(""), 1e12, "anchor_0_2147483647.png"},
  };
  for (const Case& c : cases) {
    const store::BehaviorStep step = click_at(c.x, c.y);
    EXPECT_EQ(anchor_file_name(step), c.name);
    const stdfs::path file = session(kOwnSession) / c.name;
    ASSERT_TRUE(fs::write_file_atomic(file, "png").ok());
    EXPECT_EQ(find_anchor_image(step, kAnchorPatternId), file);
  }
}

TEST_F(AnchorTest, CountsOnlyRegularFilesOfRealSessionFolders) {
  const std::string name = "anchor_300_200.png";
  const store::BehaviorStep step = click_at(300, 200);
  EXPECT_FALSE(find_anchor_image(step, kAnchorPatternId));  // no sessions folder

  const stdfs::path outside = home() / "elsewhere";
  ASSERT_TRUE(fs::create_dirs(outside).ok());
  ASSERT_TRUE(fs::write_file_atomic(outside / name, "png").ok());
  // The own session's file is a link: not followed.
  ASSERT_EQ(::symlink((outside / name).c_str(), (session(kOwnSession) / name).c_str()), 0);
  // A session that is a link to a folder.
  stdfs::create_directory_symlink(outside, data() / "sessions" / "20240101_000000");
  // A folder where the file should be.
  ASSERT_TRUE(fs::create_dirs(session("20240201_000000") / name).ok());
  // A file too large to be an anchor.
  const stdfs::path big = session("20240301_000000") / name;
  ASSERT_TRUE(fs::write_file_atomic(big, "").ok());
  stdfs::resize_file(big, (uint64_t{8} << 20) + 1);
  EXPECT_FALSE(find_anchor_image(step, kAnchorPatternId));

  const stdfs::path real = session("20240401_000000") / name;
  ASSERT_TRUE(fs::write_file_atomic(real, "png").ok());
  EXPECT_EQ(find_anchor_image(step, kAnchorPatternId), real);
}

TEST_F(AnchorTest, AnAnchorReachedThroughALinkBelowTheDataFolderIsNeitherFoundNorRead) {
  const image::GreyImage screen = noise(1280, 720, 21, 4);
  use_fake_screen(screen);
  const image::GreyImage anchor = grey_crop(screen, 600, 320, 80, 80);
  const std::string name = "anchor_640_360.png";
  const store::BehaviorStep step = click_at(640, 360);
  const stdfs::path outside = home() / "elsewhere";
  const stdfs::path own = data() / "sessions" / kOwnSession / name;
  struct Case {
    std::string name;
    std::function<void()> make;  // puts the anchor of the own session in place
    bool found;
  };
  const Case cases[] = {
      {"a real folder", [&] { write_png(session(kOwnSession) / name, anchor); }, true},
      {"sessions a link",
       [&] {
         ASSERT_TRUE(fs::create_dirs(outside / "sessions" / kOwnSession).ok());
         write_png(outside / "sessions" / kOwnSession / name, anchor);
         stdfs::create_directory_symlink(outside / "sessions", data() / "sessions");
       },
       false},
      {"the session folder a link",
       [&] {
         write_png(outside / name, anchor);
         ASSERT_TRUE(fs::create_dirs(data() / "sessions").ok());
         stdfs::create_directory_symlink(outside, data() / "sessions" / kOwnSession);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(data() / "sessions");
    stdfs::remove_all(outside);
    ASSERT_TRUE(fs::create_dirs(outside).ok());
    c.make();
    const std::optional<stdfs::path> found = find_anchor_image(step, kAnchorPatternId);
    EXPECT_EQ(found, c.found ? std::optional<stdfs::path>(own) : std::nullopt);
    // Nor is the file read when its path is given all the same.
    const auto at = match_anchor_on_screen(platform_, own, 640, 360);
    EXPECT_EQ(at.has_value(), c.found);
    if (at) {
      EXPECT_EQ(*at, std::make_pair(640.0, 360.0));
    }
  }
}

TEST_F(AnchorTest, FindsTheAnchorOnAFullHdScreenAtTheSearchScale) {
  // 1920 × 1080: sx = sy = 2/3, the expected point (960, 540) is (640, 360) in search pixels; the
  // anchor cut at search position (600, 320) answers (960, 540).
  const image::GreyImage display = noise(1920, 1080, 11, 12);
  fake_->show(bitmap_of(rgba_of_grey(display)));
  platform_.capture = fake_;
  auto search = image::resize_triangle(rgba_of_grey(display), 1280, 720);
  ASSERT_TRUE(search.ok());
  const image::GreyImage anchor = grey_crop(image::to_grey(search.value()), 600, 320, 80, 80);
  const stdfs::path file = write_png(session(kOwnSession) / "anchor_960_540.png", anchor);

  const auto at = match_anchor_on_screen(platform_, file, 960, 540);
  ASSERT_TRUE(at);
  EXPECT_DOUBLE_EQ(at->first, 960.0);
  EXPECT_DOUBLE_EQ(at->second, 540.0);
  EXPECT_EQ(anchor_lines(), (std::vector<std::string>{"Anchor best score: 1.000 (need > 0.80) → MATCH",
                                                      "Anchor match at (960,540)"}));
}

TEST_F(AnchorTest, FindsAControlThatMovedOnTheRenderedScreen) {
  auto desktop = platform::sim::sim_desktop(platform_);
  platform::sim::WindowSpec form;
  form.info.title = "Invoice - Books";
  form.info.process_id = 4242;
  form.info.visible = true;
  form.info.rect = {300, 150, 1100, 750};
  platform::sim::Control save;
  save.control_type = platform::control_type::kButton;
  save.automation_id = "save";
  save.name = "Save invoice";
  save.rect = {100, 120, 220, 150};
  form.controls.push_back(save);
  // A custom-drawn toolbar icon beside it, which no accessibility tree knows.
  platform::sim::Control icon;
  icon.control_type = platform::control_type::kButton;
  icon.automation_id = "print";
  icon.accessible = false;
  icon.picture = 4711;
  icon.rect = {100, 80, 132, 112};
  form.controls.push_back(icon);
  platform::sim::Control note;
  note.control_type = platform::control_type::kText;
  note.automation_id = "note";
  note.name = "Total due";
  note.rect = {100, 200, 300, 230};
  form.controls.push_back(note);
  const platform::WindowHandle h = desktop->open_window(std::move(form));
  desktop->focus(h);

  // The anchor is cut from the recorded 1280 × 720 frame around the click, as the analysis does.
  const int32_t x = 450;
  const int32_t y = 300;
  auto frame = desktop->capture_first_display();
  ASSERT_TRUE(frame);
  image::Image shot{frame->width, frame->height, frame->pixels};
  auto recorded = image::resize_triangle(shot, 1280, 720);
  ASSERT_TRUE(recorded.ok());
  const image::Image cut = image::crop(recorded.value(), image::Rect{x * 2 / 3 - 40, y * 2 / 3 - 40, 80, 80});
  // The icon's coloured blocks are in it.
  bool coloured = false;
  for (size_t i = 0; i < cut.pixels.size(); i += 4) coloured = coloured || cut.pixels[i] != cut.pixels[i + 2];
  EXPECT_TRUE(coloured);
  auto png = image::encode_png(cut);
  ASSERT_TRUE(png.ok());
  const stdfs::path file = session(kOwnSession) / "anchor_450_300.png";
  ASSERT_TRUE(fs::write_file_atomic(file, std::string(png.value().begin(), png.value().end())).ok());

  // The window moves 150 pixels right and 90 down.
  desktop->set_rect(h, {450, 240, 1250, 840});
  const auto at = match_anchor_on_screen(platform_, file, x, y);
  ASSERT_TRUE(at);
  EXPECT_NEAR(at->first, x + 150, 1.0);
  EXPECT_NEAR(at->second, y + 90, 1.0);
  ASSERT_EQ(anchor_lines().size(), 2u);
  EXPECT_EQ(anchor_lines()[0], "Anchor best score: 1.000 (need > 0.80) → MATCH");
}

TEST_F(AnchorTest, AScoreOfExactlyPointEightIsNoMatch) {
  // Template: bright top half, dark bottom half. On screen the same halves with a left-right
  // difference on top, orthogonal to it: the correlation is 20 / sqrt(20² + 15²) = 0.8 exactly.
  image::GreyImage anchor = grey_filled(80, 80, 0);
  image::GreyImage screen = grey_filled(1280, 720, 128);
  for (uint32_t r = 0; r < 80; ++r) {
    for (uint32_t c = 0; c < 80; ++c) {
      const int t = r < 40 ? 1 : -1;
      const int u = c < 40 ? 1 : -1;
      anchor.pixels[size_t{r} * 80 + c] = static_cast<uint8_t>(128 + 20 * t);
      screen.pixels[size_t{320 + r} * 1280 + 600 + c] = static_cast<uint8_t>(128 + 20 * t + 15 * u);
    }
  }
  const AnchorMatch m = search_anchor(screen, anchor, 640, 360);
  EXPECT_EQ(m.x, 600);
  EXPECT_EQ(m.y, 320);
  EXPECT_EQ(m.score, 0.8);

  use_fake_screen(screen);
  const stdfs::path file = write_png(session(kOwnSession) / "anchor_640_360.png", anchor);
  EXPECT_FALSE(match_anchor_on_screen(platform_, file, 640, 360));
  EXPECT_EQ(anchor_lines(), (std::vector<std::string>{"Anchor best score: 0.800 (need > 0.80) → no match"}));
}

TEST_F(AnchorTest, AnExpectedPointFarRightSearchesOnlyAroundTheTopLeftCorner) {
  const image::GreyImage anchor = noise(80, 80, 21, 4);
  image::GreyImage screen = noise(1280, 720, 22, 4);
  grey_paste(screen, anchor, 2, 3);
  grey_paste(screen, anchor, 1000, 300);
  use_fake_screen(screen);
  const stdfs::path file = write_png(session(kOwnSession) / "anchor_3000_340.png", anchor);
  const auto at = match_anchor_on_screen(platform_, file, 3000, 340);
  ASSERT_TRUE(at);
  EXPECT_EQ(*at, std::make_pair(42.0, 43.0));
}

TEST_F(AnchorTest, GivesNoneSilentlyForWhatCannotBeSearched) {
  use_fake_screen(noise(1280, 720, 5, 4));
  const stdfs::path dir = session(kOwnSession);
  // A single-colour anchor: no line at all.
  const stdfs::path flat = write_png(dir / "anchor_1_1.png", grey_filled(80, 80, 77));
  EXPECT_FALSE(match_anchor_on_screen(platform_, flat, 640, 360));
  // Not an image.
  const stdfs::path text = dir / "anchor_2_2.png";
  ASSERT_TRUE(fs::write_file_atomic(text, "not a picture").ok());
  EXPECT_FALSE(match_anchor_on_screen(platform_, text, 640, 360));
  // Larger than the recorded frames: not decoded.
  const stdfs::path wide = write_png(dir / "anchor_3_3.png", noise(1281, 8, 6));
  EXPECT_FALSE(match_anchor_on_screen(platform_, wide, 640, 360));
  // Missing, and a link to a good anchor.
  const stdfs::path good = write_png(home() / "good.png", noise(80, 80, 8));
  EXPECT_FALSE(match_anchor_on_screen(platform_, dir / "anchor_4_4.png", 640, 360));
  ASSERT_EQ(::symlink(good.c_str(), (dir / "anchor_5_5.png").c_str()), 0);
  EXPECT_FALSE(match_anchor_on_screen(platform_, dir / "anchor_5_5.png", 640, 360));
  // No screen.
  fake_->show(std::nullopt);
  EXPECT_FALSE(match_anchor_on_screen(platform_, good, 640, 360));
  EXPECT_TRUE(anchor_lines().empty());
  // A flat screen is searched: every window is skipped, the score stays 0.
  use_fake_screen(grey_filled(1280, 720, 128));
  EXPECT_FALSE(match_anchor_on_screen(platform_, good, 640, 360));
  EXPECT_EQ(anchor_lines(), (std::vector<std::string>{"Anchor best score: 0.000 (need > 0.80) → no match"}));
}

}  // namespace
}  // namespace orvela::replay
