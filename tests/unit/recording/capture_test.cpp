#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "base/image/image.h"
#include "recording/capture.h"
#include "recording_fixture.h"
#include "support/helpers.h"

namespace orvela::recording {
namespace {

using Facility = platform::sim::SimDesktop::Facility;

TEST(PrivateWindowTitle, PrivateBrowsingWindowsAreRecognisedByTheirTitle) {
  struct Case {
    const char* title;
    bool is_private;
  };
  const Case cases[] = {
      {"Secret Tab - Private Browsing - Browser", true},
      {"Privateer", false},
      {"Notes (Private) Memo", true},
      {"New Incognito Tab - Chrome", true},
      {"Start - InPrivate - Edge", true},
      {"Mozilla Firefox Private — Browsing", true},
      {"Page - PRIVATE - Firefox", true},
      {"private-", false},
      {"Private —x", false},
      {"Report - Word", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_private_window_title(c.title), c.is_private) << c.title;
}

TEST(CaptureInterval, TheIntervalFollowsTheIdleTime) {
  struct Case {
    uint64_t idle;
    uint64_t interval;
  };
  const Case cases[] = {{0, 1500},     {499, 1500},   {500, 3000},    {1999, 3000},
                        {2000, 5000},  {9999, 5000},  {10000, 8000},  {29999, 8000},
                        {30000, 12000}, {UINT64_MAX, 12000}};
  for (const Case c : cases) EXPECT_EQ(capture_interval_for_idle(c.idle), c.interval) << c.idle;
}

class CaptureTest : public RecordingTest {
 protected:
  Result<uint64_t> capture() { return capture_frame(services_); }

  // The frame file decoded.
  static Result<image::Image> frame(const std::filesystem::path& file) {
    auto bytes = fs::read_file(file);
    if (!bytes.ok()) return err(bytes.error());
    const std::string& b = bytes.value();
    return image::decode_jpeg(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(b.data()), b.size()), {});
  }
};

TEST_F(CaptureTest, GetCaptureIntervalCountsFromTheLastActivity) {
  RecorderStateCell& recorder = *services_.recorder_state;
  recorder.set_last_activity_ms(now());
  EXPECT_EQ(get_capture_interval(recorder), 1500u);
  clock_->advance(std::chrono::milliseconds(500));
  EXPECT_EQ(get_capture_interval(recorder), 3000u);
  clock_->advance(std::chrono::milliseconds(29500));
  EXPECT_EQ(get_capture_interval(recorder), 12000u);
  recorder.set_last_activity_ms(now() + 1000);  // a clock that went back: idle 0
  EXPECT_EQ(get_capture_interval(recorder), 1500u);
}

TEST_F(CaptureTest, EachRecorderStateCountsItsOwnActivity) {
  services_.recorder_state->set_last_activity_ms(now() - 60000);
  const SharedRecorderState other = make_recorder_state();
  clock_->advance(std::chrono::milliseconds(400));
  EXPECT_EQ(get_capture_interval(*other), 1500u) << "no activity seen yet: counted from the first look";
  clock_->advance(std::chrono::milliseconds(600));
  EXPECT_EQ(get_capture_interval(*other), 3000u);
  EXPECT_EQ(get_capture_interval(*services_.recorder_state), 12000u);
}

TEST_F(CaptureTest, FramesAreNumberedByAttemptAndPrivateWindowsAreSkipped) {
  const auto dir = start();
  const platform::WindowHandle notes = open_app_window("Notes");
  ASSERT_EQ(capture().value(), 1u);
  const platform::WindowHandle secret = open_app_window("Secret Tab - Private Browsing - Browser");
  ASSERT_EQ(capture().value(), 2u) << "a skipped frame still replies its number";
  desktop_->focus(notes);
  ASSERT_EQ(capture().value(), 3u);
  (void)secret;

  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    files.push_back(e.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{".recording", "events.jsonl", "frame_0001.jpg",
                                             "frame_0003.jpg"}));
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "Skipping capture — private window: Secret Tab - Private Browsing - Browser"}));
  EXPECT_EQ(services_.active_session->get()->frame_count, 3u);

  const Result<store::Box_> box = finish_session(services_, std::string("Notes"));
  ASSERT_TRUE(box.ok());
  EXPECT_EQ(box.value().screenshots_count, 2u) << "the entry counts the frames on disk";
}

TEST_F(CaptureTest, EveryScreenIsScaledTo1280x720WithoutBorders) {
  const auto dir = start();
  struct Case {
    uint32_t w;
    uint32_t h;
  };
  uint64_t n = 0;
  for (const Case c : {Case{3840, 2160}, Case{1280, 1024}, Case{1280, 720}, Case{800, 600}}) {
    desktop_->set_screen_size(c.w, c.h);
    n = capture().value();
    Result<image::Image> img = frame(dir / ("frame_000" + std::to_string(n) + ".jpg"));
    ASSERT_TRUE(img.ok()) << img.error();
    EXPECT_EQ(img.value().width, 1280u) << c.w << "x" << c.h;
    EXPECT_EQ(img.value().height, 720u) << c.w << "x" << c.h;
  }
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(std::filesystem::status(dir / "frame_0001.jpg").permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// A capture facility whose picture a test sets.
class FixedCapture final : public platform::ScreenCapture {
 public:
  explicit FixedCapture(platform::Bitmap shot) : shot_(std::move(shot)) {}
  Result<uint32_t> monitor_count() override { return 1u; }
  Found<platform::Bitmap> capture_first_display() override { return shot_; }
  Result<int32_t> dpi() override { return 96; }

 private:
  platform::Bitmap shot_;
};

// A capture that hands its pixels over only as a view (a copy is a failure), and counts the views.
class ViewOnlyCapture final : public platform::ScreenCapture {
 public:
  explicit ViewOnlyCapture(platform::Bitmap shot) : shot_(std::move(shot)) {}
  Result<uint32_t> monitor_count() override { return 1u; }
  Found<platform::Bitmap> capture_first_display() override { return err("copied"); }
  Found<bool> capture_first_display_view(const BitmapUser& use) override {
    ++views;
    use(platform::view_of(shot_));
    return true;
  }
  Result<int32_t> dpi() override { return 96; }
  int views = 0;

 private:
  platform::Bitmap shot_;
};

// The recorder reads the capture where the backend holds it, and a session's frames share one
// worker thread for the resize, started at the first frame and let go with the session.
TEST_F(CaptureTest, FramesAreMadeFromTheCapturesViewWithTheSessionsWorker) {
  const auto dir = start();
  platform::Bitmap shot;
  shot.width = 1600;
  shot.height = 900;
  shot.layout = platform::PixelLayout::bgrx8;
  shot.pixels.resize(size_t{1600} * 900 * 4);
  for (size_t i = 0; i < shot.pixels.size(); ++i) shot.pixels[i] = static_cast<uint8_t>(i * 7 / 13);
  Result<std::vector<uint8_t>> want = encode_frame(shot);
  ASSERT_TRUE(want.ok()) << want.error();
  auto capture_source = std::make_shared<ViewOnlyCapture>(shot);
  platform_.capture = capture_source;
  platform::install(platform_);
  ASSERT_EQ(capture().value(), 1u);
  ASSERT_EQ(capture().value(), 2u);
  EXPECT_EQ(capture_source->views, 2);
  for (const char* name : {"frame_0001.jpg", "frame_0002.jpg"}) {
    Result<std::string> bytes = fs::read_file(dir / name);
    ASSERT_TRUE(bytes.ok()) << name;
    EXPECT_TRUE(std::vector<uint8_t>(bytes->begin(), bytes->end()) == *want) << name;
  }
  std::shared_ptr<image::ResizeWorker> worker = services_.active_session->with(
      [](std::optional<ActiveSession>& a) { return a ? a->frame_worker : nullptr; });
  ASSERT_NE(worker, nullptr);
  EXPECT_EQ(worker->calls_served(), 2u);
  platform_.capture = desktop_;
  platform::install(platform_);
}

TEST_F(CaptureTest, ThePictureIsScaledFromTheCapturedPixels) {
  const auto dir = start();
  // Left half red, right half blue, 2560 × 1440, as RGB.
  platform::Bitmap shot;
  shot.width = 2560;
  shot.height = 1440;
  shot.layout = platform::PixelLayout::rgb8;
  shot.pixels.resize(shot.expected_bytes());
  for (uint32_t y = 0; y < shot.height; ++y) {
    for (uint32_t x = 0; x < shot.width; ++x) {
      uint8_t* p = &shot.pixels[(size_t{y} * shot.width + x) * 3];
      p[0] = x < 1280 ? 255 : 0;
      p[2] = x < 1280 ? 0 : 255;
    }
  }
  platform_.capture = std::make_shared<FixedCapture>(shot);
  platform::install(platform_);
  ASSERT_EQ(capture().value(), 1u);
  Result<image::Image> img = frame(dir / "frame_0001.jpg");
  ASSERT_TRUE(img.ok());
  const uint8_t* left = img.value().at(100, 360);
  const uint8_t* right = img.value().at(1180, 360);
  EXPECT_GT(left[0], 200);
  EXPECT_LT(left[2], 50);
  EXPECT_LT(right[0], 50);
  EXPECT_GT(right[2], 200);
}

// The frame bytes of a capture are the JPEG of the scaled capture, whatever the layout and
// whether the buffer is exact or longer than the size; a short one is refused.
TEST(EncodeFrame, TheJpegOfTheScaledCaptureInEveryLayout) {
  const uint32_t w = 1920;
  const uint32_t h = 1080;
  image::Image rgba = image::Image::blank(w, h);
  uint32_t seed = 7;
  uint8_t* const bytes = rgba.pixels.data();
  for (size_t i = 0; i < rgba.pixels.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    bytes[i] = i % 4 == 3 ? 255 : static_cast<uint8_t>((i / 4 % w) / 8 + (seed >> 29));
  }
  Result<image::Image> scaled = image::resize_triangle(rgba, kFrameWidth, kFrameHeight);
  ASSERT_TRUE(scaled.ok());
  Result<std::vector<uint8_t>> want = image::encode_jpeg(*scaled, kFrameQuality);
  ASSERT_TRUE(want.ok());

  // The pixels in each layout, made once: a case copies them, with its buffer longer or shorter.
  const auto pixels_in = [&](platform::PixelLayout layout) {
    const size_t px = platform::Bitmap{.layout = layout}.bytes_per_pixel();
    std::vector<uint8_t> out(size_t{w} * h * px);
    const uint8_t* from = rgba.pixels.data();
    uint8_t* to = out.data();
    for (size_t p = 0; p < size_t{w} * h; ++p, from += 4, to += px) {
      if (layout == platform::PixelLayout::bgrx8) {
        to[0] = from[2];
        to[1] = from[1];
        to[2] = from[0];
        to[3] = static_cast<uint8_t>(p * 4 * 13);  // the padding byte is whatever the screen holds: it must not count
      } else {
        for (size_t k = 0; k < px; ++k) to[k] = from[k];
      }
    }
    return out;
  };
  const std::map<platform::PixelLayout, std::vector<uint8_t>> exact = {
      {platform::PixelLayout::rgba8, pixels_in(platform::PixelLayout::rgba8)},
      {platform::PixelLayout::rgb8, pixels_in(platform::PixelLayout::rgb8)},
      {platform::PixelLayout::bgrx8, pixels_in(platform::PixelLayout::bgrx8)}};
  const auto bitmap = [&](platform::PixelLayout layout, ptrdiff_t extra) {
    platform::Bitmap b;
    b.width = w;
    b.height = h;
    b.layout = layout;
    b.pixels = exact.at(layout);
    b.pixels.resize(static_cast<size_t>(static_cast<ptrdiff_t>(b.pixels.size()) + extra), 0x55);
    return b;
  };
  struct Case {
    const char* name;
    platform::PixelLayout layout;
    ptrdiff_t extra;  // bytes beyond (or short of) the size
  };
  const Case cases[] = {{"RGBA", platform::PixelLayout::rgba8, 0},
                        {"RGBA, longer buffer", platform::PixelLayout::rgba8, 64},
                        {"RGB", platform::PixelLayout::rgb8, 0},
                        {"RGB, longer buffer", platform::PixelLayout::rgb8, 5},
                        {"BGRX", platform::PixelLayout::bgrx8, 0},
                        {"BGRX, longer buffer", platform::PixelLayout::bgrx8, 64},
                        {"RGBA, short", platform::PixelLayout::rgba8, -1},
                        {"RGB, short", platform::PixelLayout::rgb8, -3},
                        {"BGRX, short", platform::PixelLayout::bgrx8, -1}};
  image::ResizeWorker worker;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const platform::Bitmap shot = bitmap(c.layout, c.extra);
    // The bitmap, and its pixels seen through a view with the resize on a worker's thread.
    const Result<std::vector<uint8_t>> results[] = {encode_frame(shot), encode_frame(platform::view_of(shot), &worker)};
    for (const Result<std::vector<uint8_t>>& got : results) {
      if (c.extra < 0) {
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error(), "Image buffer failed");
      } else {
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_TRUE(*got == *want);
      }
    }
  }
  EXPECT_EQ(worker.calls_served(), 6u);  // the complete ones
}

TEST_F(CaptureTest, FailuresRejectAndUseUpTheirNumber) {
  EXPECT_EQ(capture().error(), "No active session");
  const auto dir = start();

  desktop_->set_monitor_count(0);
  EXPECT_EQ(capture().error(), "No screen");
  desktop_->set_monitor_count(1);

  desktop_->set_failure(Facility::capture, "the display server went away");
  EXPECT_EQ(capture().error(), "the display server went away");
  desktop_->set_failure(Facility::capture, std::nullopt);

  platform::Bitmap short_shot;
  short_shot.width = 100;
  short_shot.height = 100;
  short_shot.pixels.resize(100 * 100 * 4 - 1);
  platform_.capture = std::make_shared<FixedCapture>(short_shot);
  platform::install(platform_);
  EXPECT_EQ(capture().error(), "Image buffer failed");
  platform_.capture = desktop_;
  platform::install(platform_);

  ASSERT_TRUE(fs::create_dirs(dir / "frame_0004.jpg").ok());  // a folder stands in the way
  EXPECT_EQ(capture().error(), "Is a directory (os error 21)");

  EXPECT_EQ(capture().value(), 5u);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "frame_0005.jpg"));
  EXPECT_EQ(services_.active_session->get()->frame_count, 5u);

  ASSERT_TRUE(finish_session(services_, std::nullopt).ok());
  EXPECT_EQ(capture().error(), "No active session");
}

TEST_F(CaptureTest, TheCaptureCommandRepliesTheNumberAndTheIntervalCommandNeverFails) {
  ipc::CommandTable table;
  register_commands(table, services_);
  EXPECT_FALSE(testing::call_command(table, "capture_frame").ok);
  EXPECT_EQ(testing::call_command(table, "capture_frame").body, "No active session");
  start();
  const ipc::Reply r = testing::call_command(table, "capture_frame");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.body, "1");
  services_.recorder_state->set_last_activity_ms(now() - 2000);
  EXPECT_EQ(testing::call_command(table, "get_capture_interval").body, "5000");
}

}  // namespace
}  // namespace orvela::recording
