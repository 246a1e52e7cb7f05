#include "recording/capture.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "base/fs.h"
#include "base/image/image.h"
#include "base/log.h"
#include "base/text.h"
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

// The captured bitmap as a 4-byte-per-pixel image; nothing when its buffer is too short for its
// size. RGBA and BGRX pixels are moved into the image as they are (a screen is megabytes: a copy
// costs as much as a good part of the resize): the image's channels are then in the bitmap's
// order; RGB becomes RGBA.
std::optional<image::Image> to_image(platform::Bitmap&& shot) {
  if (!shot.complete()) return std::nullopt;
  image::Image img;
  img.width = shot.width;
  img.height = shot.height;
  const size_t pixels = size_t{shot.width} * shot.height;
  if (shot.layout != platform::PixelLayout::rgb8) {
    shot.pixels.resize(pixels * 4);  // only ever shorter: no new buffer
    img.pixels = std::move(shot.pixels);
    return img;
  }
  img.pixels.resize(pixels * 4);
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

Result<std::vector<uint8_t>> encode_frame(platform::Bitmap shot) {
  const image::ChannelOrder order =
      shot.layout == platform::PixelLayout::bgrx8 ? image::ChannelOrder::bgrx : image::ChannelOrder::rgbx;
  std::optional<image::Image> full = to_image(std::move(shot));
  if (!full) return err(kImageBufferFailed);
  // The resize treats the channels alike; the encoder is told their order.
  return image::resize_encode_jpeg(*full, kFrameWidth, kFrameHeight, kFrameQuality, order);
}

Status capture_screen_frame(const std::filesystem::path& session_dir, uint64_t number) {
  if (const std::optional<std::string> title = desktop::foreground_window_title();
      title && is_private_window_title(*title)) {
    log_line("Skipping capture — private window: " + *title);
    return {};
  }
  if (!platform::installed()) return err(kNoScreen);
  const std::shared_ptr<platform::ScreenCapture> capture = platform::current().capture;
  if (!capture) return err(kNoScreen);
  // The backend's own pixel order: encode_frame takes BGRX as well, which spares the capture a
  // conversion of every pixel.
  Found<platform::Bitmap> shot = capture->capture_first_display_native();
  if (shot.failed()) return err(shot.error());
  if (shot.none()) return err(kNoScreen);
  Result<std::vector<uint8_t>> jpeg = encode_frame(std::move(*shot));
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

uint64_t idle_ms() {
  const uint64_t last = last_activity_ms();
  const uint64_t now = store::now_ms();
  return now > last ? now - last : 0;
}

uint64_t get_capture_interval() { return capture_interval_for_idle(idle_ms()); }

}  // namespace orvela::recording
