#include "desktop/machine.h"

#include <mutex>

#include "base/text.h"
#include "platform/platform.h"

namespace orvela::desktop {

namespace {

constexpr uint32_t kDefaultDpi = 96;
constexpr const char* kUnknownDevice = "unknown";

// The kept primary size: set once, by whichever first query succeeds.
struct PrimarySize {
  std::mutex mu;
  std::optional<std::pair<uint32_t, uint32_t>> size;
};

PrimarySize& primary_size() {
  static auto* const cell = new PrimarySize();  // never destroyed: detached threads may ask late
  return *cell;
}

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

std::optional<std::pair<uint32_t, uint32_t>> primary_screen_size(const platform::Platform& p) {
  PrimarySize& cell = primary_size();
  {
    std::lock_guard<std::mutex> lock(cell.mu);
    if (cell.size) return cell.size;
  }
  // Measured outside the lock: a capture may take a while, and racing first callers each measure.
  const std::shared_ptr<platform::ScreenCapture>& capture = p.capture;
  if (!capture) return std::nullopt;
  const std::optional<platform::Bitmap> shot = capture->capture_first_display().get();
  if (!shot) return std::nullopt;
  const std::pair<uint32_t, uint32_t> measured{shot->width, shot->height};
  std::lock_guard<std::mutex> lock(cell.mu);
  if (!cell.size) cell.size = measured;  // the first one stored stays
  return measured;
}

void reset_primary_screen_size_for_tests() {
  PrimarySize& cell = primary_size();
  std::lock_guard<std::mutex> lock(cell.mu);
  cell.size.reset();
}

}  // namespace orvela::desktop
