#include "desktop/machine.h"

#include "base/text.h"
#include "platform/platform.h"

namespace orvela::desktop {

namespace {

constexpr uint32_t kDefaultDpi = 96;
constexpr const char* kUnknownDevice = "unknown";

}  // namespace

uint32_t current_dpi(const platform::Platform& p) {
  const std::shared_ptr<platform::ScreenCapture>& capture = p.capture;
  if (!capture) return kDefaultDpi;
  const Result<int32_t> dpi = capture->dpi();
  if (!dpi.ok() || dpi.value() <= 0) return kDefaultDpi;
  return static_cast<uint32_t>(dpi.value());
}

std::string current_audio_device(const platform::Platform& p) {
  const std::shared_ptr<platform::System>& system = p.system;
  if (!system) return kUnknownDevice;
  const std::optional<std::string> name = system->sound_device().get();
  if (!name) return kUnknownDevice;
  std::string trimmed = text::trim(*name);
  if (trimmed.empty()) return kUnknownDevice;
  return trimmed;
}

std::optional<std::pair<uint32_t, uint32_t>> primary_screen_size(const platform::Platform& p, DesktopMemory& memory) {
  if (auto kept = memory.screen_size()) return kept;
  // Measured without holding the memory: a capture may take a while, and racing first callers each
  // measure.
  const std::shared_ptr<platform::ScreenCapture>& capture = p.capture;
  if (!capture) return std::nullopt;
  const std::optional<platform::Bitmap> shot = capture->capture_first_display().get();
  if (!shot) return std::nullopt;
  const std::pair<uint32_t, uint32_t> measured{shot->width, shot->height};
  memory.keep_screen_size(measured);  // the first one kept stays
  return measured;
}

}  // namespace orvela::desktop
