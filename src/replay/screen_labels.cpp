#include "replay/screen_labels.h"

#include "desktop/ocr.h"

namespace orvela::replay {

std::vector<desktop::ScreenLabel> ocr_screen_labels(const platform::Platform& p) {
  if (!p.capture) return {};
  auto frame = p.capture->capture_first_display();
  if (!frame) return {};
  const platform::Bitmap& bitmap = frame.value();
  if (bitmap.layout != platform::PixelLayout::rgba8 || !bitmap.complete()) return {};
  return desktop::screen_labels(desktop::ocr_words(p, bitmap));
}

std::optional<std::string> describe_screen_for_replay(const platform::Platform&, const Services&, const std::string&) {
  return std::nullopt;
}

}  // namespace orvela::replay
