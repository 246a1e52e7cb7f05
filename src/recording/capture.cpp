#include "recording/capture.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "base/fs.h"
#include "base/image/image.h"
#include "base/log.h"
#include "base/text.h"
#include "base/time.h"
#include "desktop/foreground.h"
#include "platform/platform.h"
#include "recording/frames.h"
#include "recording/recorder_state.h"

namespace orvela::recording {
namespace {

constexpr const char* kNoScreen = "No screen";
constexpr const char* kImageBufferFailed = "Image buffer failed";

// Matched as plain substrings of the lower-cased title, in this order.
constexpr std::string_view kPrivateWindowPatterns[] = {
    "incognito", "inprivate", "private browsing", "private — ", "private - ", "(private)"};

// RGB pixels as RGBA (alpha 255).
image::Image rgba_of_rgb(const platform::BitmapView& shot) {
  image::Image img = image::Image::blank(shot.width, shot.height);
  const size_t pixels = size_t{shot.width} * shot.height;
  for (size_t i = 0; i < pixels; ++i) {
    img.pixels[i * 4] = shot.pixels[i * 3];
    img.pixels[i * 4 + 1] = shot.pixels[i * 3 + 1];
    img.pixels[i * 4 + 2] = shot.pixels[i * 3 + 2];
    img.pixels[i * 4 + 3] = 0xFF;
  }
  return img;
}

}  // namespace

bool is_private_window_title(std::string_view title) {
  const std::string lower = text::to_lower(title);
  return std::any_of(std::begin(kPrivateWindowPatterns), std::end(kPrivateWindowPatterns),
                     [&](std::string_view p) { return lower.find(p) != std::string::npos; });
}

Result<std::vector<uint8_t>> encode_frame(const platform::BitmapView& shot, image::ResizeWorker* worker) {
  if (shot.pixels == nullptr || !shot.complete()) return err(kImageBufferFailed);
  if (shot.layout == platform::PixelLayout::rgb8) {
    return image::resize_encode_jpeg(rgba_of_rgb(shot), kFrameWidth, kFrameHeight, kFrameQuality,
                                      image::ChannelOrder::rgbx, worker);
  }
  // RGBA and BGRX pixels are read where they lie (a screen is megabytes: a copy costs as much as a
  // good part of the resize). The resize treats the channels alike; the encoder is told their
  // order.
  const image::ChannelOrder order =
      shot.layout == platform::PixelLayout::bgrx8 ? image::ChannelOrder::bgrx : image::ChannelOrder::rgbx;
  return image::resize_encode_jpeg(image::ImageView(shot.width, shot.height, shot.pixels), kFrameWidth, kFrameHeight,
                                    kFrameQuality, order, worker);
}

Result<std::vector<uint8_t>> encode_frame(const platform::Bitmap& shot, image::ResizeWorker* worker) {
  return encode_frame(platform::view_of(shot), worker);
}

Status capture_screen_frame(const platform::Platform& p, desktop::DesktopMemory& memory,
                            const std::filesystem::path& session_dir, uint64_t number, image::ResizeWorker* worker) {
  if (const std::optional<std::string> title = desktop::foreground_window_title(p, memory);
      title && is_private_window_title(*title)) {
    log_line("Skipping capture — private window: " + *title);
    return {};
  }
  const std::shared_ptr<platform::ScreenCapture>& capture = p.capture;
  if (!capture) return err(kNoScreen);
  // The backend's own pixel order, read where the backend holds the pixels: encode_frame takes BGRX
  // as well, which spares the capture a conversion of every pixel, and the view a copy of them.
  Result<std::vector<uint8_t>> jpeg = err(kNoScreen);
  Found<bool> shot = capture->capture_first_display_view(
      [&](const platform::BitmapView& pixels) { jpeg = encode_frame(pixels, worker); });
  if (shot.failed()) return err(shot.error());
  if (shot.none()) return err(kNoScreen);
  if (!jpeg.ok()) return err(jpeg.error());
  const std::vector<uint8_t>& bytes = jpeg.value();
  return fs::write_file_atomic(
      session_dir / frame_file_name(number),
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

uint64_t capture_interval_for_idle(uint64_t idle) {
  if (idle < 500) return 1500;
  if (idle < 2000) return 3000;
  if (idle < 10000) return 5000;
  if (idle < 30000) return 8000;
  return 12000;
}

uint64_t idle_ms(RecorderStateCell& recorder) {
  const uint64_t last = recorder.last_activity_ms();
  const uint64_t now = now_ms();
  return now > last ? now - last : 0;
}

uint64_t get_capture_interval(RecorderStateCell& recorder) { return capture_interval_for_idle(idle_ms(recorder)); }

}  // namespace orvela::recording
